#include "mesh/grid_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/mesh_record.h"
#include "mesh/smoothing_passes.h"
#include "mesh/triangle_terms_batch.h"

#include <emmintrin.h>

#include <atomic>
#include <type_traits>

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

namespace {

// True when some lane of the first three of `bits` is not zero: some normal's value bytes
// differed.
bool value_bits_set(__m128i bits) {
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(bits, _mm_setzero_si128())) & 0x0FFF) != 0x0FFF;
}

}  // namespace

SmoothingRun smooth_grid_normals(interopmesh::Mesh& mesh, uint64_t width, uint64_t height, uint32_t iterations,
                                 uint32_t most) {
    const uint64_t w = width;
    // Each vertex is written once per pass: a comparing pass compares its new normal with the
    // one it reads (the pass before) and the one it overwrites (two passes before), each tile
    // gathering the differing bits of its vertices and raising a flag once at its end.
    auto pass = [&]<bool compare>(const interopmesh::Vec3* n, interopmesh::Vec3* out, std::bool_constant<compare>) {
        std::atomic<bool> changed{false}, changed_from_two{false};
        mesh_port::for_grid_tiles(w, height, 64, [&](uint64_t x0, uint64_t x1, uint64_t first, uint64_t end) {
            __m128i from_one = _mm_setzero_si128(), from_two = _mm_setzero_si128();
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
                    if constexpr (compare) {
                        // The entry as store_vec3 writes it: x, y, z and a zero.
                        const __m128i bits = _mm_castps_si128(_mm_setr_ps(u.x, u.y, u.z, 0.0f));
                        auto entry = [](const interopmesh::Vec3& e) {
                            return _mm_load_si128(reinterpret_cast<const __m128i*>(&e));
                        };
                        from_one = _mm_or_si128(from_one, _mm_xor_si128(bits, entry(n[v])));
                        from_two = _mm_or_si128(from_two, _mm_xor_si128(bits, entry(out[v])));
                        _mm_store_si128(reinterpret_cast<__m128i*>(&out[v]), bits);
                    } else {
                        store_vec3(out[v], u.x, u.y, u.z);
                    }
                }
            if (!compare) return;
            if (value_bits_set(from_one)) changed.store(true, std::memory_order_relaxed);
            if (value_bits_set(from_two)) changed_from_two.store(true, std::memory_order_relaxed);
        });
        return PassComparison{changed.load(), changed_from_two.load()};
    };
    return smoothen_normals_gather(
        mesh, iterations,
        [&](const interopmesh::Vec3* n, interopmesh::Vec3* out, PassChecks checks) {
            return checks.compare ? pass(n, out, std::true_type{}) : pass(n, out, std::false_type{});
        },
        most);
}
