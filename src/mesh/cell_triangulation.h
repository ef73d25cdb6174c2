// Triangulation of one grid cell of the adaptive mesher: a quadrilateral whose four edges may
// carry inserted points, so that its boundary is a ring of 4 + k vertices.
#pragma once

#include "mesh/float3.h"
#include "mesh/mesh_record.h"

#include <tellus/tellus.h>

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

// A grid edge and the points inserted on it. The inserted points are consecutive in the point
// list and run from start_vertex towards end_vertex; first_inserted is meaningful only when
// inserted_count is nonzero.
struct SubdividedEdge {
    uint32_t start_vertex;
    uint32_t end_vertex;
    uint32_t first_inserted;
    uint32_t inserted_count;
};
static_assert(sizeof(SubdividedEdge) == 16);

// The shape of a triangle from its side lengths, la = |V - U|, lb = |W - V|, lc = |U - W| for
// corners U, V, W: (h - a)(h - b)(h - c) / (a b c) for the half-perimeter h, 0.125 for an
// equilateral triangle, 0 for a degenerate one (and 0 when a side has length zero).
inline float quality_of_sides(float la, float lb, float lc) {
    const float product = (lb * la) * lc;
    if (product == 0.0f) return 0.0f;
    const float sp = ((lb + la) + lc) * 0.5f;
    return ((sp - lb) * (sp - la)) * (sp - lc) / product;
}

// Where a cell's triangles go: entries [size, capacity) of a face array, written whole.
class FaceWriter {
public:
    FaceWriter(interopmesh::Face* faces, uint64_t capacity) : faces_(faces), capacity_(capacity) {}

    // Throws std::length_error rather than write beyond the capacity.
    void push(uint32_t a, uint32_t b, uint32_t c) {
        if (size_ == capacity_) throw std::length_error("cell triangulation beyond the room given");
        store_face(faces_[size_++], a, b, c);
    }
    uint64_t size() const { return size_; }

private:
    interopmesh::Face* faces_;
    uint64_t capacity_;
    uint64_t size_ = 0;
};

// Appends the triangles of one cell to `output`; the positions are those of `points`. `edges` are the cell's edges in ring order:
// bottom, left, top, right; the ring then runs clockwise seen from +z and every triangle keeps
// that winding. The cell is opened at a corner of its longer diagonal and closed by two cursors
// walking towards the opposite corner, each step taking the better-shaped of the two candidate
// triangles. A cell with k inserted points yields k + 2 triangles unless no candidate of
// positive quality remains, in which case the rest of the cell stays open. k + 2 is therefore
// the most a cell can yield.
void triangulate_cell(std::span<const interopmesh::Vec3> points, const std::array<SubdividedEdge, 4>& edges,
                      FaceWriter& output);
