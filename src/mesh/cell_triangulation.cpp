#include "mesh/cell_triangulation.h"

#include <memory>

namespace {

// Rings of up to this many vertices live on the stack; longer ones (very steep cells) on the
// heap.
constexpr uint64_t stack_ring = 128;

}  // namespace

// The ring is laid out once: entry p holds the vertex at ring position p, counted from K0 in
// ring order (slot e occupies entries offset[e] .. offset[e] + n(e), its position 0 being the
// corner it shares with slot e - 1), with its position. The cursors are then ring indices: the
// forward one moves up, the backward one down, both modulo the ring size. A distance is a
// function of its two ends only (|v - u| and |u - v| are the same float), so the side the two
// candidates share and the sides that stay when a cursor moves are kept, not measured again.
void triangulate_cell(std::span<const interopmesh::Vec3> vertices, const std::array<SubdividedEdge, 4>& edges,
                      FaceWriter& output) {
    uint64_t offset[5] = {0, 0, 0, 0, 0};
    for (int e = 0; e < 4; ++e) offset[e + 1] = offset[e] + uint64_t{edges[e].inserted_count} + 1;
    const uint64_t m = offset[4];

    uint32_t stack_vertex[stack_ring];
    float3 stack_position[stack_ring];
    std::unique_ptr<uint32_t[]> heap_vertex;
    std::unique_ptr<float3[]> heap_position;
    uint32_t* vertex = stack_vertex;
    float3* point = stack_position;
    if (m > stack_ring) {
        heap_vertex.reset(new uint32_t[m]);
        heap_position.reset(new float3[m]);
        vertex = heap_vertex.get();
        point = heap_position.get();
    }
    for (int e = 0; e < 4; ++e) {
        const SubdividedEdge& edge = edges[e];
        const SubdividedEdge& next = edges[(e + 1) & 3];
        // Walked from start to end when its end is a corner of the next slot.
        const bool forward = edge.end_vertex == next.start_vertex || edge.end_vertex == next.end_vertex;
        const uint64_t n = edge.inserted_count;
        for (uint64_t p = 0; p <= n; ++p) {
            const uint64_t k = forward ? p : n + 1 - p;
            const uint32_t v = k == 0 ? edge.start_vertex
                               : k <= n ? static_cast<uint32_t>(edge.first_inserted + (k - 1))
                                        : edge.end_vertex;
            vertex[offset[e] + p] = v;
            point[offset[e] + p] = position(vertices[v]);
        }
    }
    auto distance = [&](uint64_t p, uint64_t q) { return length(point[q] - point[p]); };
    auto up = [m](uint64_t p) { return p + 1 == m ? 0 : p + 1; };
    auto down = [m](uint64_t p) { return p == 0 ? m - 1 : p - 1; };

    // Open the cell at a corner of the longer diagonal (K0 when equal; K1 when unordered).
    const float d02 = distance(offset[2], offset[0]);
    const float d13 = distance(offset[3], offset[1]);
    const int s = d02 >= d13 ? 0 : 1;
    const uint32_t far = vertex[offset[s + 2]];

    uint64_t b = up(offset[s]), a = down(offset[s]);
    output.push(vertex[offset[s]], vertex[b], vertex[a]);

    float across = 0.0f, b_side = 0.0f, a_side = 0.0f;  // |a - b|, |nb - b|, |na - a|
    bool have_across = false, have_b_side = false, have_a_side = false;
    for (;;) {
        const uint64_t nb = up(b), na = down(a);
        const uint32_t vb = vertex[b], va = vertex[a], vnb = vertex[nb], vna = vertex[na];
        if (vnb == vna) {
            output.push(vb, vnb, va);
            return;
        }
        // A cursor whose next vertex is the far corner waits for the other one. At least one
        // candidate is measured here (both next vertices being the far corner closes the cell).
        if (!have_across) across = distance(a, b);
        have_across = true;
        float qb = -1.0f, qa = -1.0f, nb_to_a = 0.0f, na_to_b = 0.0f;
        if (vnb != far) {
            if (!have_b_side) b_side = distance(b, nb);
            have_b_side = true;
            nb_to_a = distance(nb, a);
            qb = quality_of_sides(b_side, nb_to_a, across);  // triangle (b, nb, a)
        }
        if (vna != far) {
            if (!have_a_side) a_side = distance(a, na);
            have_a_side = true;
            na_to_b = distance(b, na);
            qa = quality_of_sides(across, a_side, na_to_b);  // triangle (b, a, na)
        }
        if (qb >= qa && qb > 0.0f) {
            output.push(vb, vnb, va);
            b = nb;
            across = nb_to_a;
            have_b_side = false;
        } else if (qa > 0.0f) {
            output.push(vna, va, vb);
            a = na;
            across = na_to_b;
            have_a_side = false;
        } else {
            return;
        }
    }
}
