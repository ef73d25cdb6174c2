#include "mesh/cell_triangulation.h"

namespace {

constexpr uint32_t invalid_vertex = 0xFFFFFFFFu;

// The boundary ring of a cell: slot e holds positions 0 .. n(e) + 1, position 0 being the corner
// it shares with slot e - 1. A cursor never holds position n(e) + 1; that corner is position 0
// of the next slot.
class CellRing {
public:
    explicit CellRing(const std::array<SubdividedEdge, 4>& edges) : edges_(edges) {
        for (int e = 0; e < 4; ++e) {
            const SubdividedEdge& next = edges[(e + 1) & 3];
            // Walked from start to end when its end is a corner of the next slot.
            forward_[e] = edges[e].end_vertex == next.start_vertex || edges[e].end_vertex == next.end_vertex;
        }
    }

    uint32_t inserted(int slot) const { return edges_[slot].inserted_count; }

    uint32_t vertex(int slot, uint32_t position) const {
        const SubdividedEdge& e = edges_[slot];
        const uint64_t n = e.inserted_count;
        const uint64_t k = forward_[slot] ? uint64_t{position} : n + 1 - position;
        if (k == 0) return e.start_vertex;
        if (k <= n) return static_cast<uint32_t>(e.first_inserted + (k - 1));
        if (k == n + 1) return e.end_vertex;
        return invalid_vertex;
    }

private:
    const std::array<SubdividedEdge, 4>& edges_;
    bool forward_[4];
};

struct RingCursor {
    int slot;
    uint32_t position;
    bool forward;
};

RingCursor step(const CellRing& ring, RingCursor c) {
    if (c.forward) {
        if (c.position + uint64_t{1} > ring.inserted(c.slot)) return {(c.slot + 1) & 3, 0, true};
        return {c.slot, c.position + 1, true};
    }
    if (c.position > 0) return {c.slot, c.position - 1, false};
    const int slot = (c.slot + 3) & 3;
    return {slot, ring.inserted(slot), false};
}

uint32_t vertex_of(const CellRing& ring, RingCursor c) { return ring.vertex(c.slot, c.position); }

}  // namespace

float triangle_quality(float3 u, float3 v, float3 w) {
    const float la = length(v - u);
    const float lb = length(w - v);
    const float lc = length(u - w);
    const float product = (lb * la) * lc;
    if (product == 0.0f) return 0.0f;
    const float sp = ((lb + la) + lc) * 0.5f;
    return ((sp - lb) * (sp - la)) * (sp - lc) / product;
}

void triangulate_cell(std::span<const interopmesh::Vec3> vertices, const std::array<SubdividedEdge, 4>& edges,
                      FaceWriter& output) {
    auto points = [&](uint32_t k) { return float3{vertices[k].x, vertices[k].y, vertices[k].z}; };
    const CellRing ring(edges);
    uint32_t corner[4];
    for (int e = 0; e < 4; ++e) corner[e] = ring.vertex(e, 0);

    // Open the cell at a corner of the longer diagonal (K0 when equal; K1 when unordered).
    const float d02 = length(points(corner[0]) - points(corner[2]));
    const float d13 = length(points(corner[1]) - points(corner[3]));
    const int s = d02 >= d13 ? 0 : 1;
    const uint32_t start = corner[s];
    const uint32_t far = corner[s + 2];

    RingCursor b = step(ring, RingCursor{s, 0, true});
    const int before = (s + 3) & 3;
    RingCursor a{before, ring.inserted(before), false};
    output.push(start, vertex_of(ring, b), vertex_of(ring, a));

    for (;;) {
        const uint32_t vb = vertex_of(ring, b), va = vertex_of(ring, a);
        const RingCursor next_b = step(ring, b), next_a = step(ring, a);
        const uint32_t nb = vertex_of(ring, next_b), na = vertex_of(ring, next_a);
        if (nb == na) {
            output.push(vb, nb, va);
            return;
        }
        // A cursor whose next vertex is the far corner waits for the other one.
        const float qb = nb != far ? triangle_quality(points(vb), points(nb), points(va)) : -1.0f;
        const float qa = na != far ? triangle_quality(points(vb), points(va), points(na)) : -1.0f;
        if (qb >= qa && qb > 0.0f) {
            output.push(vb, nb, va);
            b = next_b;
        } else if (qa > 0.0f) {
            output.push(na, va, vb);
            a = next_a;
        } else {
            return;
        }
    }
}
