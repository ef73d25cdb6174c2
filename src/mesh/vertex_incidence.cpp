/*
 * Builds the triangles at each vertex as one flat list, in parallel passes over fixed-size blocks.
 * It counts corners per vertex, turns the counts into starts with a prefix sum, scatters triangle
 * indices, then sorts each vertex's range. Counting and scattering use relaxed atomic increments
 * because triangles in different blocks may share a vertex.
 */
#include "mesh/vertex_incidence.h"

#include "platform/parallel.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr int64_t block = 16384;

template <class Body>
void for_blocks(uint64_t count, const Body& body) {
    // Rounded-up block count: 40000 items give 3 blocks, the last covering 32768 to 39999.
    platform::parallel_for(0, int64_t((count + block - 1) / block), [&](int64_t b) {
        const uint64_t begin = uint64_t(b) * block, end = std::min(count, begin + block);
        for (uint64_t i = begin; i < end; ++i) body(i);
    });
}

}  // namespace

VertexIncidence build_vertex_incidence(const interopmesh::Mesh& mesh) {
    const uint64_t vertices = mesh.vertex_count, triangles = mesh.triangle_count;
    const interopmesh::Face* tri = mesh.triangles;
    VertexIncidence inc;
    inc.offsets.assign(vertices + 1, 0);

    // Count, then turn counts into starts.
    for_blocks(triangles, [&](uint64_t t) {
        // Counts go in offsets[v + 1], so the prefix sum leaves offsets[v] as the start of v and
        // offsets[vertices] as three times the triangle count.
        for (uint32_t v : {tri[t].a, tri[t].b, tri[t].c})
            std::atomic_ref<uint64_t>(inc.offsets[uint64_t{v} + 1]).fetch_add(1, std::memory_order_relaxed);
    });
    for (uint64_t i = 1; i <= vertices; ++i) inc.offsets[i] += inc.offsets[i - 1];

    // Fill in whatever order the threads run, then sort each list: the result is the same
    // for any schedule.
    inc.triangles.resize(inc.offsets[vertices]);
    // next[v] is v's fill cursor, starting at its start; fetch_add gives each corner a distinct
    // slot.
    std::vector<uint64_t> next(inc.offsets.begin(), inc.offsets.end() - 1);
    for_blocks(triangles, [&](uint64_t t) {
        for (uint32_t v : {tri[t].a, tri[t].b, tri[t].c}) {
            const uint64_t slot = std::atomic_ref<uint64_t>(next[v]).fetch_add(1, std::memory_order_relaxed);
            inc.triangles[slot] = static_cast<uint32_t>(t);
        }
    });
    for_blocks(vertices, [&](uint64_t v) {
        std::sort(inc.triangles.begin() + std::ptrdiff_t(inc.offsets[v]),
                  inc.triangles.begin() + std::ptrdiff_t(inc.offsets[v + 1]));
    });
    return inc;
}
