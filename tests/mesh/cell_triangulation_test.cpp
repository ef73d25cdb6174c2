/*
 * Checks that triangulate_cell fills one grid cell whose edges may carry inserted points, and
 * checks quality_of_sides. Helpers describe the cell of a 2 x 2 grid as four SubdividedEdge
 * records, copy float3 points into the vertex type the triangulation reads, and run it into a
 * bounded FaceWriter. The tests then examine the triangles that come back: their order, their
 * winding, the area they cover, and the vertices they use. Further tests cover a cell whose points
 * all coincide and a writer with too little room.
 */
#include "mesh/cell_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The cell of a 2 x 2 grid: bottom 0 -> 1, left 0 -> 2, top 2 -> 3, right 1 -> 3.
std::array<SubdividedEdge, 4> unit_cell() { return {{{0, 1, 0, 0}, {0, 2, 0, 0}, {2, 3, 0, 0}, {1, 3, 0, 0}}}; }

struct Triangle {
    uint32_t a, b, c;
    bool operator==(const Triangle&) const = default;
};

std::vector<interopmesh::Vec3> vertices_of(const std::vector<float3>& points) {
    std::vector<interopmesh::Vec3> v;
    for (const float3& p : points) v.push_back({p.x, p.y, p.z});
    return v;
}

// Room for 64 faces covers every case here (at most 22 triangles); only the first out.size()
// entries are read back.
std::vector<Triangle> triangulate(const std::vector<float3>& points, const std::array<SubdividedEdge, 4>& edges) {
    std::vector<interopmesh::Face> faces(64);
    FaceWriter out(faces.data(), faces.size());
    triangulate_cell(vertices_of(points), edges, out);
    std::vector<Triangle> made;
    for (uint64_t k = 0; k < out.size(); ++k) made.push_back({faces[k].a, faces[k].b, faces[k].c});
    return made;
}

// The z component of (c - a) x (b - a), which is twice the triangle's area projected on the xy
// plane; it is positive when a, b, c run clockwise. For a = (0,0), b = (0,1), c = (1,0) it gives
// 1.
double clockwise_area2(const std::vector<float3>& p, const Triangle& t) {
    const float3 u = p[t.c] - p[t.a], v = p[t.b] - p[t.a];
    return double(u.x) * v.y - double(u.y) * v.x;
}

}  // namespace

TEST(TriangleQuality, MeasuresShapeFromTheSides) {
    const float root2 = std::sqrt(2.0f);
    // A right isosceles triangle scores about 0.1036, below the equilateral's 0.125.
    EXPECT_NEAR(quality_of_sides(1, root2, 1), (std::sqrt(2.0) - 1.0) / 4.0, 1e-7);  // right isosceles
    EXPECT_NEAR(quality_of_sides(1, 1, 1), 0.125, 1e-7);                            // equilateral
    // A zero side gives exactly zero, not merely near it.
    EXPECT_EQ(quality_of_sides(0, root2, root2), 0.0f);                              // two corners in one place
    EXPECT_NEAR(quality_of_sides(1, 1, 2), 0.0, 1e-7);                               // collinear
}

TEST(CellTriangulation, PlainCellsSplitAlongTheShorterDiagonal) {
    const std::vector<float3> flat{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // On a flat cell the two diagonals are equally long and the 0-3 diagonal is taken.
    EXPECT_EQ(triangulate(flat, unit_cell()), (std::vector<Triangle>{{1, 0, 3}, {0, 2, 3}}));
    // Raising point 3 makes the 0-3 diagonal the longer one: the cell opens at point 0.
    const std::vector<float3> raised{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
    // Point 3 at height 0.5 makes 0-3 of length 1.5 against about 1.414 for 1-2, so both triangles
    // share 1-2.
    EXPECT_EQ(triangulate(raised, unit_cell()), (std::vector<Triangle>{{0, 2, 1}, {2, 3, 1}}));
}

TEST(CellTriangulation, InsertedPointsAddOneTriangleEachAndKeepTheWinding) {
    // Points on the edges in the order the adaptive mesher numbers them (from start to end).
    struct Case {
        uint32_t bottom, left, top, right;
    };
    for (const Case c : {Case{1, 0, 0, 0}, Case{0, 2, 0, 0}, Case{0, 0, 3, 1}, Case{2, 1, 4, 3}, Case{5, 5, 5, 5}}) {
        std::vector<float3> p{{0, 0, 0}, {1, 0, 0.3f}, {0, 1, 0.7f}, {1, 1, 0.2f}};
        std::array<SubdividedEdge, 4> e = unit_cell();
        const uint32_t counts[4] = {c.bottom, c.left, c.top, c.right};
        for (int s = 0; s < 4; ++s) {
            // Inserted points are numbered after the four corners, edge by edge in the order
            // bottom, left, top, right.
            e[s].first_inserted = uint32_t(p.size());
            e[s].inserted_count = counts[s];
            const float3 a = p[e[s].start_vertex], b = p[e[s].end_vertex];
            // Points at k / (count + 1) along the edge: three points fall at quarters.
            for (uint32_t k = 1; k <= counts[s]; ++k) p.push_back(a + (b - a) * (float(k) / float(counts[s] + 1)));
        }
        const std::vector<Triangle> tris = triangulate(p, e);
        const uint32_t k = c.bottom + c.left + c.top + c.right;
        // Each inserted point adds one triangle to the two of a plain cell; 5 on each side gives
        // 22.
        ASSERT_EQ(tris.size(), k + 2) << k;
        double area = 0;
        std::vector<int> used(p.size(), 0);
        for (const Triangle& t : tris) {
            const double a2 = clockwise_area2(p, t);
            EXPECT_GT(a2, 0.0);
            area += 0.5 * a2;
            used[t.a] = used[t.b] = used[t.c] = 1;
        }
        // The projected areas must add up to the unit cell's area of 1.
        EXPECT_NEAR(area, 1.0, 1e-6);
        for (size_t v = 0; v < p.size(); ++v) EXPECT_TRUE(used[v]) << "ring vertex " << v << " left out";
    }
}

TEST(CellTriangulation, StopsWhenNoCandidateHasPositiveQuality) {
    // Every point at the same place: the opening triangle is emitted, then nothing has shape.
    const std::vector<float3> same(5, float3{0.5f, 0.5f, 0});
    std::array<SubdividedEdge, 4> e = unit_cell();
    e[0].first_inserted = 4;
    e[0].inserted_count = 1;
    // Only the opening triangle is written before the triangulation stops.
    EXPECT_EQ(triangulate(same, e).size(), 1u);
}

TEST(CellTriangulation, NeverWritesBeyondTheRoomGiven) {
    // Two inserted points make four triangles; room for three must stop the cell, not overrun.
    std::vector<float3> p{{0, 0, 0}, {1, 0, 0.3f}, {0, 1, 0.7f}, {1, 1, 0.2f}, {0.5f, 0, 0.1f}, {0.5f, 1, 0.4f}};
    std::array<SubdividedEdge, 4> e = unit_cell();
    e[0].first_inserted = 4;
    e[0].inserted_count = 1;
    e[2].first_inserted = 5;
    e[2].inserted_count = 1;
    // Faces are pre-filled with 7 so that any write past the room given would show.
    std::vector<interopmesh::Face> faces(4, interopmesh::Face{7, 7, 7});
    // The writer is told it has room for 3 of the 4 faces.
    FaceWriter out(faces.data(), 3);
    EXPECT_THROW(triangulate_cell(vertices_of(p), e, out), std::length_error);
    EXPECT_EQ(out.size(), 3u);
    // The fourth face still holds the pre-filled 7s.
    EXPECT_EQ(faces[3].a, 7u);
    // With enough room the same cell gives its full four triangles.
    EXPECT_EQ(triangulate(p, e).size(), 4u);
}
