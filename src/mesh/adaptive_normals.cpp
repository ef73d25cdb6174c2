#include "mesh/adaptive_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/mesh_record.h"
#include "mesh/normal_terms.h"

#include <memory>

namespace {

float3 position(const interopmesh::Vec3& v) { return {v.x, v.y, v.z}; }

// Walks the triangles whose corners a band of rows [first, end) owns, in triangle order, and
// calls visit(face, owned) with owned[k] telling whether corner k belongs to the band. The
// cell row before the band contributes only its corners on grid row `first`; the band's last
// cell row, when the band does not reach the top, leaves out its corners on grid row `end`.
template <class Visit>
void walk_band(const interopmesh::Mesh& mesh, const AdaptiveLayout& layout, uint64_t first, uint64_t end,
               const Visit& visit) {
    const uint64_t rows = layout.height - 1;
    for (uint64_t r = first > 0 ? first - 1 : 0; r < end && r < rows; ++r) {
        const bool before = r + 1 == first;  // the cell row before the band
        const bool last = r + 1 == end;      // its top grid row belongs to the next band
        for (uint64_t t = layout.row_triangles[r]; t < layout.row_triangles[r + 1]; ++t) {
            const interopmesh::Face f = mesh.triangles[t];
            bool owned[3] = {true, true, true};
            if (before || last) {
                const uint64_t shared = before ? first : end;
                const uint32_t corner[3] = {f.a, f.b, f.c};
                for (int k = 0; k < 3; ++k) owned[k] = layout.on_grid_row(corner[k], shared) == before;
                if (!owned[0] && !owned[1] && !owned[2]) continue;
            }
            visit(f, owned);
        }
    }
}

}  // namespace

void compute_adaptive_normals(interopmesh::Mesh& mesh, const AdaptiveLayout& layout, unsigned int iterations) {
    const interopmesh::Vec3* v = mesh.vertices;
    allocate_normals(mesh);
    interopmesh::Vec3* n = mesh.normals;
    std::unique_ptr<float[]> angles(new float[mesh.vertex_count]);

    // Sums in the normals array (x, y, z) and the angle array, finished in place.
    mesh_port::for_row_bands(layout.height, [&](uint64_t first, uint64_t end) {
        layout.for_band_vertices(first, end, [&](uint64_t begin, uint64_t stop) {
            for (uint64_t k = begin; k < stop; ++k) {
                store_vec3(n[k], 0.0f, 0.0f, 0.0f);
                angles[k] = 0.0f;
            }
        });
        walk_band(mesh, layout, first, end, [&](const interopmesh::Face& f, const bool* owned) {
            const TriangleTerms terms = triangle_terms(position(v[f.a]), position(v[f.b]), position(v[f.c]));
            const uint32_t corner[3] = {f.a, f.b, f.c};
            for (int k = 0; k < 3; ++k) {
                if (!owned[k]) continue;
                interopmesh::Vec3& out = n[corner[k]];
                NormalSum s{position(out), angles[corner[k]]};
                s.add(terms, k);
                out.x = s.sum.x;
                out.y = s.sum.y;
                out.z = s.sum.z;
                angles[corner[k]] = s.angles;
            }
        });
        layout.for_band_vertices(first, end, [&](uint64_t begin, uint64_t stop) {
            for (uint64_t k = begin; k < stop; ++k) {
                const float3 u = NormalSum{position(n[k]), angles[k]}.normal();
                store_vec3(n[k], u.x, u.y, u.z);
            }
        });
    });
    angles.reset();
    if (iterations == 0) return;

    // Each pass sums the neighbours into the other array and finishes there; both come from
    // array new, so whichever holds the last pass can stay in the mesh.
    std::unique_ptr<interopmesh::Vec3[]> scratch(new interopmesh::Vec3[mesh.vertex_count]);
    for (unsigned int pass = 0; pass < iterations; ++pass) {
        const interopmesh::Vec3* current = mesh.normals;
        interopmesh::Vec3* out = scratch.get();
        mesh_port::for_row_bands(layout.height, [&](uint64_t first, uint64_t end) {
            layout.for_band_vertices(first, end, [&](uint64_t begin, uint64_t stop) {
                for (uint64_t k = begin; k < stop; ++k) store_vec3(out[k], 0.0f, 0.0f, 0.0f);
            });
            walk_band(mesh, layout, first, end, [&](const interopmesh::Face& f, const bool* owned) {
                // Each corner gathers the other two, in corner order.
                auto gather = [&](uint32_t to, uint32_t first_neighbour, uint32_t second_neighbour) {
                    const float3 s = position(out[to]) + position(current[first_neighbour]) + position(current[second_neighbour]);
                    out[to].x = s.x;
                    out[to].y = s.y;
                    out[to].z = s.z;
                };
                if (owned[0]) gather(f.a, f.b, f.c);
                if (owned[1]) gather(f.b, f.a, f.c);
                if (owned[2]) gather(f.c, f.a, f.b);
            });
            layout.for_band_vertices(first, end, [&](uint64_t begin, uint64_t stop) {
                for (uint64_t k = begin; k < stop; ++k) {
                    const float3 u = smoothed_normal(position(current[k]), position(out[k]));
                    store_vec3(out[k], u.x, u.y, u.z);
                }
            });
        });
        interopmesh::Vec3* previous = mesh.normals;
        mesh.normals = scratch.release();
        scratch.reset(previous);
    }
}
