#include "mesh/adaptive_mesher.h"
#include "mesh/cell_triangulation.h"
#include "mesh/edge_split.h"
#include "mesh/vertex_normals.h"
#include "least_memory.h"
#include "mesh_checks.h"
#include "recording_bridge.h"
#include "serial_smoothing.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

MeshRecord adaptive(const std::vector<float>& heights, const mesh_port::Parameters& p,
                    const InteropBridge& bridge = default_bridge) {
    return own(shm::heightmap_to_mesh_adaptive_subdivision(heights.data(), p, bridge));
}

MeshRecord adaptive_within(const std::vector<float>& heights, const mesh_port::Parameters& p, uint64_t available,
                           const InteropBridge& bridge = default_bridge) {
    return own(shm::heightmap_to_mesh_adaptive_subdivision(heights.data(), p, bridge, available));
}

double length3(float3 a, float3 b) {
    const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// The edge from grid point `start` to `end` split on its own, its points appended to
// `inserted` and numbered after the grid points: the serial reference for the mesher, which
// splits all edges at once.
SubdividedEdge split_edge(const std::vector<float3>& grid_points, std::vector<float3>& inserted, uint32_t start,
                          uint32_t end, float threshold) {
    const SubdividedEdge edge{start, end, uint32_t(grid_points.size() + inserted.size()),
                              split_count(grid_points[start], grid_points[end], threshold)};
    for (uint64_t k = 1; k <= edge.inserted_count; ++k)
        inserted.push_back(split_point(grid_points[start], grid_points[end], k, edge.inserted_count));
    return edge;
}

}  // namespace

TEST(AdaptiveMesher, FlatTwoByTwoIsTwoTrianglesWithoutGrid) {
    RecordingBridge rec;
    MeshRecord m = adaptive({0, 0, 0, 0}, mesh_parameters(2, 2), *rec.table());
    ASSERT_EQ(m->vertex_count, 4u);
    ASSERT_EQ(m->triangle_count, 2u);
    const interopmesh::Face* f = m->triangles;
    EXPECT_TRUE(f[0].a == 1 && f[0].b == 0 && f[0].c == 3);
    EXPECT_TRUE(f[1].a == 0 && f[1].b == 2 && f[1].c == 3);
    EXPECT_EQ(m->grid, (Resolution{-1, -1}));
    EXPECT_EQ(rec.sequence(), std::vector<std::string>{"reserved 136"});
}

TEST(AdaptiveMesher, FlatFieldsInsertNothing) {
    for (uint32_t w : {2u, 3u, 7u, 16u})
        for (uint32_t h : {2u, 5u}) {
            MeshRecord m = adaptive(std::vector<float>(size_t(w) * h, 0.25f), mesh_parameters(w, h));
            EXPECT_EQ(m->vertex_count, w * h);
            EXPECT_EQ(m->triangle_count, 2 * (w - 1) * (h - 1));
        }
}

TEST(AdaptiveMesher, CellsAreSquare) {
    MeshRecord m = adaptive(std::vector<float>(6, 0.0f), mesh_parameters(3, 2));
    EXPECT_EQ(vertex(*m, 4), (float3{0.5f, 0.5f, 0.0f}));
    EXPECT_EQ(vertex(*m, 5), (float3{1.0f, 0.5f, 0.0f}));
}

TEST(AdaptiveMesher, EdgesAreCutIntoEqualPiecesNoLongerThanTheThreshold) {
    // On a 2 x 2 grid the threshold is 1: the two edges from the raised corner (length
    // sqrt(10)) get three points each, at quarters; the two flat edges (length exactly 1) none.
    MeshRecord m = adaptive({0, 3, 0, 0}, mesh_parameters(2, 2));
    ASSERT_EQ(m->vertex_count, 10u);
    const std::vector<float3> inserted{{0.25f, 0, 0.75f}, {0.5f, 0, 1.5f}, {0.75f, 0, 2.25f},   // 0 -> 1
                                       {1, 0.25f, 2.25f}, {1, 0.5f, 1.5f}, {1, 0.75f, 0.75f}};  // 1 -> 3
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(vertex(*m, 4 + k), inserted[k]) << k;
}

TEST(AdaptiveMesher, InfiniteAndNaNEdgesInsertNothing) {
    for (float steep : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        MeshRecord m = adaptive({0, steep, 0, 0}, mesh_parameters(2, 2));
        ASSERT_TRUE(m) << steep;
        EXPECT_EQ(m->vertex_count, 4u) << steep;
    }
}

TEST(AdaptiveMesher, SteepTerrainKeepsEveryInvariant) {
    // Random noise under growing multipliers: edges receive from none to hundreds of points.
    const uint32_t w = 24, h = 19;
    const double threshold = 2.0 / w, cell_area = 1.0 / (double(w - 1) * double(w - 1));
    for (float multiplier : {0.01f, 0.5f, 4.0f, 30.0f}) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "multiplier " << multiplier << " seed " << seed);
            const std::vector<float> heights = random_heights(w, h, seed);
            MeshRecord m = adaptive(heights, mesh_parameters(w, h, multiplier));
            const interopmesh::Mesh& mesh = *m;
            // Grid points stay where they are.
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t i = 0; i < w; ++i)
                    ASSERT_EQ(vertex(mesh, i + r * w), (float3{float(i) / float(w - 1), float(r) / float(w - 1),
                                                               heights[i + r * w] * multiplier}));
            // The inserted points are exactly those of split_edge over all horizontal edges row
            // by row, then all vertical edges column by column.
            std::vector<float3> grid_points, serial;
            for (uint32_t k = 0; k < w * h; ++k) grid_points.push_back(vertex(mesh, k));
            const float t = 2.0f / float(w);
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t i = 0; i + 1 < w; ++i) split_edge(grid_points, serial, i + r * w, i + 1 + r * w, t);
            for (uint32_t c = 0; c < w; ++c)
                for (uint32_t r = 0; r + 1 < h; ++r) split_edge(grid_points, serial, c + r * w, c + (r + 1) * w, t);
            ASSERT_EQ(serial.size(), mesh.vertex_count - w * h);
            for (size_t k = 0; k < serial.size(); ++k) ASSERT_EQ(vertex(mesh, uint32_t(w * h + k)), serial[k]) << k;
            // The inserted points follow in edge order, evenly along each edge.
            uint32_t next = w * h;
            auto walk_edge = [&](uint32_t a, uint32_t b) {
                const float3 p = vertex(mesh, a), q = vertex(mesh, b);
                const double len = length3(p, q);
                const uint32_t n = len > threshold ? uint32_t(float(len) / float(threshold)) : 0;
                float3 prev = p;
                for (uint32_t k = 0; k < n; ++k) {
                    const float3 v = vertex(mesh, next++);
                    EXPECT_LE(length3(prev, v), threshold + 1e-5);
                    prev = v;
                }
                EXPECT_LE(length3(prev, q), threshold + 1e-5);
                return n;
            };
            std::vector<uint32_t> across((w - 1) * h), down(w * (h - 1));
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t i = 0; i + 1 < w; ++i) across[i + r * (w - 1)] = walk_edge(i + r * w, i + 1 + r * w);
            for (uint32_t c = 0; c < w; ++c)
                for (uint32_t r = 0; r + 1 < h; ++r) down[c * (h - 1) + r] = walk_edge(c + r * w, c + (r + 1) * w);
            ASSERT_EQ(next, mesh.vertex_count);
            const uint32_t inserted = mesh.vertex_count - w * h;
            if (multiplier == 0.01f) {
                EXPECT_EQ(inserted, 0u);
            }
            if (multiplier == 30.0f) {
                EXPECT_GT(inserted, 20u * w * h);
            }

            // Every triangle is clockwise with positive projected area and lies in one cell.
            std::vector<double> area((w - 1) * (h - 1), 0.0);
            std::vector<uint32_t> count(area.size(), 0);
            for (uint32_t t = 0; t < mesh.triangle_count; ++t) {
                const interopmesh::Face f = mesh.triangles[t];
                const double a2 = clockwise_area2(mesh, f);
                ASSERT_GT(a2, 0.0) << "triangle " << t;
                const float3 p0 = vertex(mesh, f.a), p1 = vertex(mesh, f.b), p2 = vertex(mesh, f.c);
                const double cx = (double(p0.x) + p1.x + p2.x) / 3 * (w - 1), cy = (double(p0.y) + p1.y + p2.y) / 3 * (w - 1);
                const size_t cell = size_t(cx) + size_t(cy) * (w - 1);
                area[cell] += 0.5 * a2;
                count[cell]++;
            }
            // A cell with k points on its edges yields k + 2 triangles and covers itself, unless
            // its triangulation stopped early (no candidate of positive float quality left).
            uint32_t complete = 0;
            for (uint32_t r = 0; r + 1 < h; ++r)
                for (uint32_t i = 0; i + 1 < w; ++i) {
                    const size_t cell = i + r * (w - 1);
                    const uint32_t k = across[i + r * (w - 1)] + across[i + (r + 1) * (w - 1)] + down[i * (h - 1) + r] +
                                       down[(i + 1) * (h - 1) + r];
                    ASSERT_LE(count[cell], k + 2) << "cell " << i << ", " << r;
                    if (count[cell] == k + 2) {
                        EXPECT_NEAR(area[cell], cell_area, cell_area * 1e-4) << "cell " << i << ", " << r;
                        ++complete;
                    } else {
                        EXPECT_LT(area[cell], cell_area) << "cell " << i << ", " << r;
                    }
                }
            if (multiplier < 1.0f) {
                EXPECT_EQ(complete, area.size());
            }
            EXPECT_GT(complete, 0u);
        }
    }
}

TEST(AdaptiveMesher, NormalsAreSmoothedUnitVectorsPointingUp) {
    const uint32_t w = 12, h = 10;
    MeshRecord m = adaptive(random_heights(w, h, 5), mesh_parameters(w, h, 2.0f, 1, 2));
    ASSERT_NE(m->normals, nullptr);
    for (uint32_t k = 0; k < m->vertex_count; ++k) {
        const interopmesh::Vec3 n = m->normals[k];
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5);
        EXPECT_GT(n.z, 0.0f);
    }
}

TEST(AdaptiveMesher, RejectsSmallAndOversizedGridsWithoutReporting) {
    RecordingBridge rec;
    const float cell = 0;
    EXPECT_EQ(shm::heightmap_to_mesh_adaptive_subdivision(&cell, mesh_parameters(1, 4), *rec.table()), nullptr);
    EXPECT_EQ(shm::heightmap_to_mesh_adaptive_subdivision(&cell, mesh_parameters(4, 1), *rec.table()), nullptr);
    EXPECT_EQ(shm::heightmap_to_mesh_adaptive_subdivision(&cell, mesh_parameters(65536, 65536), *rec.table()), nullptr);
    EXPECT_EQ(shm::heightmap_to_mesh_adaptive_subdivision(nullptr, mesh_parameters(2, 2), *rec.table()), nullptr);
    EXPECT_TRUE(rec.events().empty());
}

TEST(AdaptiveMesher, SameMeshWithOneThreadAndWithAll) {
    const uint32_t w = 90, h = 70;
    const std::vector<float> heights = random_heights(w, h, 9);
    expect_same_with_one_and_all_threads(
        [&] { return mesh_values(*adaptive(heights, mesh_parameters(w, h, 0.7f, 1, 2))); });
}

namespace {

struct Terrain {
    uint32_t w, h;
    float multiplier;
    bool holes;  // NaN and infinite cells
};

// Sizes from the smallest grid to several bands of rows (bands hold 1 to 32 rows), flat to
// steep enough that cells end their triangulation early.
const Terrain terrains[] = {{2, 2, 3.0f, false},   {2, 9, 5.0f, false},   {9, 2, 5.0f, false},  {24, 19, 0.5f, false},
                            {24, 19, 30.0f, false}, {24, 19, 4.0f, true}, {13, 150, 2.0f, true}, {70, 130, 3.0f, false},
                            {150, 7, 6.0f, false}};

std::vector<float> terrain_heights(const Terrain& t, uint32_t seed) {
    return t.holes ? noise_with_holes(t.w, t.h, seed) : random_heights(t.w, t.h, seed);
}

}  // namespace

TEST(AdaptiveMesher, TrianglesAreThoseOfEachCellInCellOrder) {
    // Every cell triangulated on its own, row by row, into one list: the mesh must hold exactly
    // that list, whatever rows stopped early and had to be closed up.
    for (const Terrain& t : terrains) {
        SCOPED_TRACE(testing::Message() << t.w << " x " << t.h << " x " << t.multiplier);
        const std::vector<float> heights = terrain_heights(t, t.w + t.h);
        MeshRecord m = adaptive(heights, mesh_parameters(t.w, t.h, t.multiplier));
        std::vector<float3> grid_points, inserted;
        for (uint32_t k = 0; k < t.w * t.h; ++k) grid_points.push_back(vertex(*m, k));
        std::vector<SubdividedEdge> across((t.w - 1) * t.h), down(t.w * (t.h - 1));
        const float threshold = 2.0f / float(t.w);
        for (uint32_t r = 0; r < t.h; ++r)
            for (uint32_t i = 0; i + 1 < t.w; ++i)
                across[i + r * (t.w - 1)] = split_edge(grid_points, inserted, i + r * t.w, i + 1 + r * t.w, threshold);
        for (uint32_t c = 0; c < t.w; ++c)
            for (uint32_t r = 0; r + 1 < t.h; ++r)
                down[c + r * t.w] = split_edge(grid_points, inserted, c + r * t.w, c + (r + 1) * t.w, threshold);
        ASSERT_EQ(m->vertex_count, grid_points.size() + inserted.size());

        std::vector<interopmesh::Face> expected(size_t(m->vertex_count) * 4 + 64);
        FaceWriter out(expected.data(), expected.size());
        for (uint32_t r = 0; r + 1 < t.h; ++r)
            for (uint32_t i = 0; i + 1 < t.w; ++i)
                triangulate_cell({m->vertices, m->vertex_count},
                                 {across[i + r * (t.w - 1)], down[i + r * t.w], across[i + (r + 1) * (t.w - 1)],
                                  down[i + 1 + r * t.w]},
                                 out);
        ASSERT_EQ(m->triangle_count, out.size());
        for (uint32_t k = 0; k < m->triangle_count; ++k) {
            const interopmesh::Face a = m->triangles[k], b = expected[k];
            ASSERT_TRUE(a.a == b.a && a.b == b.b && a.c == b.c) << "triangle " << k;
        }
    }
}

TEST(AdaptiveMesher, NormalsEqualTheGeneralComputation) {
    // The mesher sums normals band by band from its layout; the general path walks incidence
    // lists and smooths serially over neighbour lists. Same values, degenerate and NaN corners
    // included (NaN equal to NaN).
    for (const Terrain& t : terrains) {
        SCOPED_TRACE(testing::Message() << t.w << " x " << t.h << " x " << t.multiplier);
        const std::vector<float> heights = terrain_heights(t, 7 * t.w + t.h);
        MeshRecord general = copy_without_normals(*adaptive(heights, mesh_parameters(t.w, t.h, t.multiplier)));
        compute_vertex_normals(*general);
        EXPECT_TRUE(same_values(mesh_values(*adaptive(heights, mesh_parameters(t.w, t.h, t.multiplier, 1, 0))),
                                mesh_values(*general)));
        smooth_normals_serially(*general, 2);
        EXPECT_TRUE(same_values(mesh_values(*adaptive(heights, mesh_parameters(t.w, t.h, t.multiplier, 1, 2))),
                                mesh_values(*general)));
    }
}

TEST(AdaptiveMesher, RefusesAMeshLargerThanTheMemoryAvailable) {
    // The mesh's size is known from the edge counts before anything large is allocated: the least
    // memory the call accepts covers more than the mesh's arrays (what it holds beside them is
    // measured in tests/mesh/peak), gives the same mesh, and one byte less gives null and reports
    // nothing.
    const uint32_t w = 40, h = 30;
    const std::vector<float> heights = random_heights(w, h, 4);
    for (uint8_t normals : {uint8_t{0}, uint8_t{1}}) {
        const mesh_port::Parameters p = mesh_parameters(w, h, 0.8f, normals, 2);
        MeshRecord full = adaptive(heights, p);
        const uint64_t arrays = (uint64_t{full->vertex_count} * (normals ? 2 : 1) + full->triangle_count) * 16;
        ASSERT_GT(full->vertex_count, w * h);
        RecordingBridge rec;
        const auto make = [&](uint64_t available) { return adaptive_within(heights, p, available, *rec.table()); };
        const uint64_t least = least_accepted_memory(make);
        EXPECT_GT(least, arrays);
        MeshRecord fits = make(least);
        ASSERT_TRUE(fits);
        EXPECT_TRUE(same_bytes(mesh_values(*fits), mesh_values(*full)));
        rec.clear();
        EXPECT_FALSE(make(least - 1));
        EXPECT_TRUE(rec.events().empty());
    }
}

TEST(AdaptiveMesher, RefusesBeforeReadingAGridWhoseSmallestMeshCannotFit) {
    // 60000 x 60000 grid points need 57.6 GB as vertices alone: with 1 GB available the mesher
    // must stop before it reads a height (only one is there) or allocates its edge records.
    const float one = 0.0f;
    EXPECT_EQ(shm::heightmap_to_mesh_adaptive_subdivision(&one, mesh_parameters(60000, 60000), default_bridge,
                                                          uint64_t{1} << 30),
              nullptr);
}
