/*
 * Tests for point_cloud_to_mesh, which triangulates a cloud by x and y alone, winds each triangle
 * clockwise, gives per-vertex normals when asked and reports its memory through the bridge it is
 * given. mesh_points runs one cloud through a RecordingBridge and can copy out the calls that
 * bridge saw. triangle_set lets two meshes be compared without regard to the order of their
 * triangles.
 */
#include "mesh_checks.h"
#include "recording_bridge.h"

#include "mesh/point_cloud_mesher.h"
#include "platform/delaunay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The point count is the float count divided by 3, so leftover floats after the last full triple
// are ignored; the call sequence is copied before rec is destroyed on return.
MeshRecord mesh_points(const std::vector<float>& pts, bool normals, std::vector<std::string>* calls = nullptr) {
    RecordingBridge rec;
    MeshRecord m(point_cloud_to_mesh(pts.data(), uint32_t(pts.size() / 3), normals, *rec.table()));
    if (calls) *calls = rec.sequence();
    return m;
}

// Each triangle keeps its corners in stored order, so the set ignores the order of triangles but
// not a rotation of corners.
std::set<std::vector<uint32_t>> triangle_set(const interopmesh::Mesh& m) {
    std::set<std::vector<uint32_t>> out;
    for (uint32_t k = 0; k < m.triangle_count; ++k) out.insert({m.triangles[k].a, m.triangles[k].b, m.triangles[k].c});
    return out;
}

}  // namespace

TEST(PointCloudMesher, ThreePointsGiveOneClockwiseTriangle) {
    std::vector<std::string> calls;
    // All three points lie at height 5, so the plane is level and every normal must be exactly (0,
    // 0, 1).
    const MeshRecord m = mesh_points({0, 0, 5, 1, 0, 5, 0, 1, 5}, true, &calls);
    ASSERT_EQ(m->vertex_count, 3u);
    ASSERT_EQ(m->triangle_count, 1u);
    EXPECT_GT(clockwise_area2(*m, m->triangles[0]), 0.0);
    EXPECT_EQ(m->grid, (Resolution{-1, -1}));
    EXPECT_EQ(m->vertices[1].x, 1.0f);
    EXPECT_EQ(m->vertices[1].z, 5.0f);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(m->normals[k].x, 0.0f);
        EXPECT_EQ(m->normals[k].y, 0.0f);
        EXPECT_EQ(m->normals[k].z, 1.0f);
    }
    // Exactly one memory report and no other call.
    EXPECT_EQ(calls, (std::vector<std::string>{"reserved 88"}));
}

TEST(PointCloudMesher, HeightsDoNotChooseTheTriangles) {
    const MeshRecord low = mesh_points({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, false);
    // The same four (x, y) positions as low, with heights scattered in both directions.
    const MeshRecord high = mesh_points({0, 0, 9, 1, 0, -3, 0, 1, 7, 1, 1, 100}, false);
    ASSERT_EQ(low->triangle_count, 2u);
    EXPECT_EQ(low->normals, nullptr);
    EXPECT_EQ(triangle_set(*low), triangle_set(*high));
}

TEST(PointCloudMesher, RepeatedPositionsBelongToNoTriangle) {
    // Point 4 repeats point 1's (x, y) with another height.
    const MeshRecord m = mesh_points({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 7}, true);
    // The repeated position still counts as a vertex and keeps its own height.
    EXPECT_EQ(m->vertex_count, 5u);
    EXPECT_EQ(m->vertices[4].z, 7.0f);
    for (uint32_t k = 0; k < m->triangle_count; ++k) {
        EXPECT_NE(m->triangles[k].a, 4u);
        EXPECT_NE(m->triangles[k].b, 4u);
        EXPECT_NE(m->triangles[k].c, 4u);
    }
    EXPECT_TRUE(std::isnan(m->normals[4].x));
}

TEST(PointCloudMesher, RandomCloudsAreWoundClockwiseWithUpwardNormals) {
    // A fixed seed keeps the cloud, and so the triangle count, the same on every run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<float> pts;
    // Heights span at most ±1 while x and y span ±20, so the surface is shallow and upward normals
    // are expected everywhere.
    for (int i = 0; i < 500; ++i) pts.insert(pts.end(), {u(rng), u(rng), 0.1f * u(rng)});
    const MeshRecord m = mesh_points(pts, true);
    // A triangulation of n points with k on the hull has 2n - 2 - k triangles, so 500 points give
    // at most 998 and more than 900 means fewer than 98 hull points.
    EXPECT_GT(m->triangle_count, 900u);
    for (uint32_t k = 0; k < m->triangle_count; ++k) ASSERT_GT(clockwise_area2(*m, m->triangles[k]), 0.0) << k;
    for (uint32_t k = 0; k < m->vertex_count; ++k) ASSERT_GT(m->normals[k].z, 0.0f) << k;
}

TEST(PointCloudMesher, CloudsWithoutATriangleFailAndReportNothing) {
    const float nan = std::nanf("");
    // In order: no points, one point, two points, four collinear points, a NaN x and an infinite
    // y.
    const std::vector<std::vector<float>> clouds{
        {}, {1, 2, 3}, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 5, 2, 2, 1, 3, 3, 0}, {0, 0, 0, 1, 0, 0, nan, 1, 0},
        {0, 0, 0, 1, 0, 0, 0, INFINITY, 0},
    };
    for (size_t i = 0; i < clouds.size(); ++i) {
        RecordingBridge rec;
        // An empty cloud is passed as a null pointer with a count of 0.
        const float* data = clouds[i].empty() ? nullptr : clouds[i].data();
        EXPECT_THROW(point_cloud_to_mesh(data, uint32_t(clouds[i].size() / 3), false, *rec.table()), platform::DelaunayError)
            << "cloud " << i;
        // The throw comes before any memory is reported.
        EXPECT_TRUE(rec.events().empty()) << "cloud " << i;
    }
    // A non-finite height is no obstacle.
    const MeshRecord m = mesh_points({0, 0, nan, 1, 0, 0, 0, 1, 0}, false);
    EXPECT_EQ(m->triangle_count, 1u);
}
