#include "mesh/grid_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/mesh_record.h"
#include "mesh/smoothing_passes.h"
#include "mesh/triangle_terms_batch.h"

#include <emmintrin.h>

void cell_row_terms(const float3* lower, const float3* upper, uint64_t cells, TriangleTerms* out) {
    TriangleTermsBatch batch;
    uint64_t done = 0;
    for (uint64_t i = 0; i < cells; ++i) {
        batch.add(lower[i], upper[i], lower[i + 1]);
        batch.add(lower[i + 1], upper[i], upper[i + 1]);
        if (batch.full()) {
            batch.compute(out + done);
            done += TriangleTermsBatch::capacity;
        }
    }
    batch.compute(out + done);
}

void vertex_row_normals(const TriangleTerms* previous, const TriangleTerms* next, uint64_t first_cell, uint64_t first,
                        uint64_t end, uint64_t width, interopmesh::Vec3* out) {
    for (uint64_t x = first; x < end; ++x) {
        // Vertex (x, y) is corner 2 of the second triangle of cell (x - 1, y - 1), corner 1 of
        // both triangles of cell (x, y - 1), corner 2 then 0 of the triangles of cell (x - 1, y)
        // and corner 0 of the first triangle of cell (x, y).
        const uint64_t t = 2 * (x - first_cell);  // the first triangle of cell x
        NormalSum s;
        if (previous) {
            if (x >= 1) s.add(previous[t - 1], 2);
            if (x + 1 < width) {
                s.add(previous[t], 1);
                s.add(previous[t + 1], 1);
            }
        }
        if (next) {
            if (x >= 1) {
                s.add(next[t - 2], 2);
                s.add(next[t - 1], 0);
            }
            if (x + 1 < width) s.add(next[t], 0);
        }
        const float3 n = s.normal();
        store_vec3(out[x], n.x, n.y, n.z);
    }
}

void smooth_grid_normals(interopmesh::Mesh& mesh, uint64_t width, uint64_t height, unsigned int iterations) {
    const uint64_t w = width;
    smoothen_normals_gather(mesh, iterations, [&](const interopmesh::Vec3* n, interopmesh::Vec3* out) {
        mesh_port::for_grid_tiles(w, height, 64, [&](uint64_t x0, uint64_t x1, uint64_t first, uint64_t end) {
            for (uint64_t y = first; y < end; ++y)
                for (uint64_t x = x0; x < x1; ++x) {
                    // The other two corners of each triangle of the vertex, in the order of
                    // vertex_row_normals, summed lane by lane (x, y, z and the zero after them).
                    const uint64_t v = x + y * w;
                    __m128 s = _mm_setzero_ps();
                    auto add = [&](uint64_t k) { s = _mm_add_ps(s, _mm_load_ps(&n[k].x)); };
                    if (y >= 1) {
                        if (x >= 1) {
                            add(v - w);
                            add(v - 1);
                        }
                        if (x + 1 < w) {
                            add(v - w);
                            add(v - w + 1);
                            add(v - w + 1);
                            add(v + 1);
                        }
                    }
                    if (y + 1 < height) {
                        if (x >= 1) {
                            add(v - 1);
                            add(v + w - 1);
                            add(v + w - 1);
                            add(v + w);
                        }
                        if (x + 1 < w) {
                            add(v + w);
                            add(v + 1);
                        }
                    }
                    alignas(16) float sum[4];
                    _mm_store_ps(sum, s);
                    const float3 u = smoothed_normal(position(n[v]), float3{sum[0], sum[1], sum[2]});
                    store_vec3(out[v], u.x, u.y, u.z);
                }
        });
    });
}
