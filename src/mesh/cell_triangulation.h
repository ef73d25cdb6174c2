// Triangulation of one grid cell of the adaptive mesher: a quadrilateral whose four edges may
// carry inserted points, so that its boundary is a ring of 4 + k vertices.
#pragma once

#include "mesh/float3.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace shm {

// Three vertex indices of an output triangle.
struct Triangle {
    uint32_t a;
    uint32_t b;
    uint32_t c;

    constexpr bool operator==(const Triangle&) const = default;
};
static_assert(sizeof(Triangle) == 12);

}  // namespace shm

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

// (h - a)(h - b)(h - c) / (a b c) for the side lengths a, b, c and half-perimeter h: 0.125 for
// an equilateral triangle, 0 for a degenerate one (and 0 when a side has length zero).
float triangle_quality(float3 u, float3 v, float3 w);

// Appends the triangles of one cell to `output`. `edges` are the cell's edges in ring order:
// bottom, left, top, right; the ring then runs clockwise seen from +z and every triangle keeps
// that winding. The cell is opened at a corner of its longer diagonal and closed by two cursors
// walking towards the opposite corner, each step taking the better-shaped of the two candidate
// triangles. A cell with k inserted points yields k + 2 triangles unless no candidate of
// positive quality remains, in which case the rest of the cell stays open.
void triangulate_cell(std::span<const float3> points, const std::array<SubdividedEdge, 4>& edges,
                      std::vector<shm::Triangle>& output);
