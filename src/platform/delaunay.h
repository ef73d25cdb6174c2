// 2-D Delaunay triangulation of double positions by a radial sweep: the points are inserted
// in order of their distance from a seed triangle's circumcentre, each one joined to the hull
// edges it sees, and the triangulation is made Delaunay again by edge flips after every
// insertion. Orientation and in-circle decisions use exact predicates, so collinear,
// co-circular and nearly coincident points are handled without zero-area or wrongly wound
// triangles.
#pragma once

#include "platform/large_array.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace platform {

// Thrown when no triangle can be formed: fewer than three distinct positions, or all of
// them on one line. Also thrown for a non-finite coordinate.
class DelaunayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Positions whose x and y both differ by at most this from a position already placed are
// left out of the triangulation.
constexpr double delaunay_duplicate_tolerance = 0x1p-52;

// Three point indices per triangle. It reuses the triangulation's working memory, so no fresh
// memory is written for the result.
using TriangleList = LargeArray<uint32_t>;

// Half-edges are indexed with 32 bits: at most this many points.
constexpr size_t max_delaunay_points = 0xFFFFFFFEu / 8;

// Triangulates the points (coords[2i], coords[2i + 1]). Returns three point indices per
// triangle, every triangle wound clockwise seen from +z: for corners p0, p1, p2,
// (y1 - y0)(x2 - x1) - (x1 - x0)(y2 - y1) > 0. The triangles cover the convex hull of the
// points, and no point lies strictly inside the circumcircle of any triangle. A point that
// repeats an earlier one (within the tolerance above) belongs to no triangle. Throws
// DelaunayError (see above), and std::length_error beyond max_delaunay_points.
TriangleList delaunay_triangulate(std::span<const double> coords);

// The same triangulation with the points inserted in the given order (each index at most
// once; repeated positions are left out wherever they come). The first three must form a
// triangle. The sweep order of delaunay_triangulate is what keeps it fast; this entry lets
// tests drive every insertion case (outside the hull, inside a triangle, on an edge).
TriangleList delaunay_triangulate_in_order(std::span<const double> coords, std::span<const uint32_t> order);

}  // namespace platform
