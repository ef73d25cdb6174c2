// The meshing exports through the shared library: size reports, rejections, and the layout a
// host reads.
#include "recording_bridge.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const std::vector<float> square{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
const std::vector<uint32_t> two_triangles{0, 2, 1, 1, 2, 3};

using Sequence = std::vector<std::string>;

mesh_port::Parameters parameters(uint32_t w, uint32_t h, uint8_t normals = 0, uint32_t smoothing = 0) {
    mesh_port::Parameters p{};
    p.width = w;
    p.height = h;
    p.height_divisor = 1.0f;
    p.height_multiplier = 2.0f;
    p.smoothing_iterations = smoothing;
    p.generate_normals = normals;
    return p;
}

}  // namespace

TEST(MeshExports, TrianglesToMeshReportsItsSizeAndDestroyReleasesTheSame) {
    for (uint8_t normals : {uint8_t{0}, uint8_t{1}}) {
        RecordingBridge rec;
        interopmesh::Mesh* m = MeshPort_TrianglesToMesh(square.data(), 4, two_triangles.data(), 2, Resolution{-1, -1},
                                                        normals, rec.table());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->vertex_count, 4u);
        EXPECT_EQ(m->triangle_count, 2u);
        EXPECT_EQ(m->reserved0, 0u);
        EXPECT_EQ(m->reserved1, 0u);
        EXPECT_EQ(m->vertices[3].x, 1.0f);
        EXPECT_EQ(m->vertices[3].y, 1.0f);
        EXPECT_EQ(m->triangles[1].a, 1u);
        EXPECT_EQ(m->triangles[1].c, 3u);
        EXPECT_EQ(m->grid, (Resolution{-1, -1}));
        if (normals) {
            ASSERT_NE(m->normals, nullptr);
            for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(m->normals[k].z, 1.0f);
        } else {
            EXPECT_EQ(m->normals, nullptr);
        }
        MeshPort_Destroy(m, rec.table());
        EXPECT_EQ(rec.sequence(), (Sequence{"reserved 136", "released 136"}));
    }
}

TEST(MeshExports, TrianglesToMeshKeepsTheGridAndAcceptsAnEmptyMesh) {
    RecordingBridge rec;
    interopmesh::Mesh* m =
        MeshPort_TrianglesToMesh(square.data(), 4, two_triangles.data(), 2, Resolution{8, 8}, 0, rec.table());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->grid, (Resolution{8, 8}));
    MeshPort_Destroy(m, rec.table());

    rec.clear();
    interopmesh::Mesh* empty = MeshPort_TrianglesToMesh(nullptr, 0, nullptr, 0, Resolution{-1, -1}, 1, rec.table());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->vertex_count, 0u);
    MeshPort_Destroy(empty, rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 8", "released 8"}));
}

TEST(MeshExports, TrianglesToMeshRejectsBadIndicesAndMissingArraysSilently) {
    RecordingBridge rec;
    const std::vector<uint32_t> out_of_range{0, 2, 1, 1, 2, 4};
    EXPECT_EQ(MeshPort_TrianglesToMesh(square.data(), 4, out_of_range.data(), 2, Resolution{-1, -1}, 0, rec.table()),
              nullptr);
    EXPECT_EQ(MeshPort_TrianglesToMesh(nullptr, 4, two_triangles.data(), 2, Resolution{-1, -1}, 0, rec.table()), nullptr);
    EXPECT_EQ(MeshPort_TrianglesToMesh(square.data(), 4, nullptr, 2, Resolution{-1, -1}, 0, rec.table()), nullptr);
    EXPECT_TRUE(rec.events().empty());
}

TEST(MeshExports, NullTableMeansTheDefaultsAndNullMeshIsIgnored) {
    interopmesh::Mesh* m = MeshPort_TrianglesToMesh(square.data(), 4, two_triangles.data(), 2, Resolution{-1, -1}, 0, nullptr);
    ASSERT_NE(m, nullptr);
    MeshPort_Destroy(m, nullptr);
    MeshPort_Destroy(nullptr, nullptr);
    const std::vector<float> heights{0, 1, 2, 3};
    const mesh_port::Parameters p = parameters(2, 2, 1, 2);
    for (auto make : {&MeshPort_HeightmapToMesh, &MeshPort_HeightmapToMeshWithAdaptiveSubdivision}) {
        interopmesh::Mesh* h = make(heights.data(), &p, nullptr);
        ASSERT_NE(h, nullptr);
        MeshPort_Destroy(h, nullptr);
    }
}

TEST(MeshExports, HeightmapToMeshBuildsTheGridMesh) {
    RecordingBridge rec;
    const std::vector<float> heights{0, 1, 2, 3};
    const mesh_port::Parameters p = parameters(2, 2);
    interopmesh::Mesh* m = MeshPort_HeightmapToMesh(heights.data(), &p, rec.table());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->grid, (Resolution{2, 2}));
    EXPECT_EQ(m->vertices[3].z, 6.0f);
    EXPECT_EQ(m->triangles[0].b, 2u);
    EXPECT_EQ(m->normals, nullptr);
    MeshPort_Destroy(m, rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 136", "released 136"}));
}

TEST(MeshExports, AdaptiveMeshHasNoGridAndUnitNormals) {
    RecordingBridge rec;
    std::vector<float> heights(5 * 3);
    for (size_t k = 0; k < heights.size(); ++k) heights[k] = float(k % 4) * 0.3f;
    const mesh_port::Parameters p = parameters(5, 3, 7, 2);  // any nonzero byte asks for normals
    interopmesh::Mesh* m = MeshPort_HeightmapToMeshWithAdaptiveSubdivision(heights.data(), &p, rec.table());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->grid, (Resolution{-1, -1}));
    EXPECT_GT(m->vertex_count, 15u);
    ASSERT_NE(m->normals, nullptr);
    for (uint32_t k = 0; k < m->vertex_count; ++k) {
        const interopmesh::Vec3 n = m->normals[k];
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0, 1e-5);
    }
    const std::string bytes = std::to_string(uint64_t{m->vertex_count} * 16 + uint64_t{m->triangle_count} * 32 + 8);
    MeshPort_Destroy(m, rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved " + bytes, "released " + bytes}));
}

TEST(MeshExports, HeightfieldMeshersRejectWithoutAnyCallback) {
    RecordingBridge rec;
    const std::vector<float> heights(16, 0.0f);
    const mesh_port::Parameters bad[] = {parameters(1, 16), parameters(16, 1), parameters(70000, 70000)};
    for (auto make : {&MeshPort_HeightmapToMesh, &MeshPort_HeightmapToMeshWithAdaptiveSubdivision}) {
        EXPECT_EQ(make(heights.data(), nullptr, rec.table()), nullptr);
        const mesh_port::Parameters good = parameters(4, 4);
        EXPECT_EQ(make(nullptr, &good, rec.table()), nullptr);
        for (const mesh_port::Parameters& p : bad) EXPECT_EQ(make(heights.data(), &p, rec.table()), nullptr);
    }
    EXPECT_TRUE(rec.events().empty());
}
