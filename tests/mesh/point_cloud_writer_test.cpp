/*
 * Tests for save_point_cloud, which writes points as ASCII PLY, binary PLY or XYZ text, picked by
 * an exact lower-case extension, and returns false when a file cannot be written. Each point is
 * read as x, y, height and written as x, height, y after the export settings scale it. ASCII
 * output ends lines with CRLF, while binary PLY has an LF header. Assimp reads both PLY forms back
 * as a check.
 */
#include "file_test_support.h"

#include "mesh/point_cloud_writer.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Two points, (0, 0, 0) and (1, 1, 2), each given as x, y, height.
const std::vector<float> two_points{0, 0, 0, 1, 1, 2};

// Unit settings scaled by 2; a nonzero binary byte selects binary PLY.
ExportSettings scale_2(uint8_t binary = 0) {
    ExportSettings s = unit_settings();
    s.scale = 2.0f;
    s.binary = binary;
    return s;
}

// The property lines and header end shared by the ASCII PLY headers below.
const std::string ply_lines = "property float x\r\nproperty float y\r\nproperty float z\r\nend_header\r\n";

}  // namespace

TEST(PointCloudWriter, WritesAsciiPlyAndXyzWithCrLf) {
    ScratchDir dir;
    const ExportSettings s = scale_2();
    ASSERT_TRUE(save_point_cloud(dir.file("c.ply"), two_points.data(), 2, &s));
    EXPECT_EQ(read_file(dir.file("c.ply")),
              "ply\r\nformat ascii 1.0\r\nelement vertex 2\r\n" + ply_lines + "0 0 0\r\n2 4 2\r\n");
    ASSERT_TRUE(save_point_cloud(dir.file("c.xyz"), two_points.data(), 2, &s));
    EXPECT_EQ(read_file(dir.file("c.xyz")), "0 0 0\r\n2 4 2\r\n");
}

TEST(PointCloudWriter, WritesBinaryPlyAfterAnLfHeader) {
    ScratchDir dir;
    const ExportSettings s = scale_2(1);
    ASSERT_TRUE(save_point_cloud(dir.file("c.ply"), two_points.data(), 2, &s));
    const std::string header =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nend_header\n";
    const std::string text = read_file(dir.file("c.ply"));
    // 24 bytes of body: 2 points times 3 floats times 4 bytes, with nothing after them.
    ASSERT_EQ(text.size(), header.size() + 24);
    EXPECT_EQ(text.substr(0, header.size()), header);
    float values[6];
    // memcpy copies the floats out of the string buffer without reading them through a float
    // pointer.
    std::memcpy(values, text.data() + header.size(), 24);
    EXPECT_EQ(std::vector<float>(values, values + 6), (std::vector<float>{0, 0, 0, 2, 4, 2}));
}

TEST(PointCloudWriter, CentresAndKeepsEqualExtents) {
    ScratchDir dir;
    ExportSettings s = scale_2();
    s.centre = 1;
    // Only the first point is written; with centre set, x and y both come out at -1 after the
    // scale of 2, while the height stays 0.
    ASSERT_TRUE(save_point_cloud(dir.file("c.xyz"), two_points.data(), 1, &s));
    EXPECT_EQ(read_file(dir.file("c.xyz")), "-1 0 -1\r\n");
    // x0 = x1 and y0 = y1 are not widened: every point lands on (x0, 0, y0) scaled.
    ExportSettings flat{3, 4, 3, 4, 1, 0, 0, 0, 0, 0, 0, {}};
    ASSERT_TRUE(save_point_cloud(dir.file("d.xyz"), two_points.data(), 2, &flat));
    EXPECT_EQ(read_file(dir.file("d.xyz")), "3 0 4\r\n3 0 4\r\n");
}

TEST(PointCloudWriter, ZeroPointsGiveAHeaderOnly) {
    ScratchDir dir;
    const ExportSettings s = scale_2();
    // A null pointer is accepted when the count is 0.
    ASSERT_TRUE(save_point_cloud(dir.file("c.ply"), nullptr, 0, &s));
    EXPECT_EQ(read_file(dir.file("c.ply")), "ply\r\nformat ascii 1.0\r\nelement vertex 0\r\n" + ply_lines);
}

TEST(PointCloudWriter, RejectsOtherExtensionsAndFailedWrites) {
    ScratchDir dir;
    const ExportSettings s = scale_2();
    // Upper or mixed case, another extension, no extension and a trailing suffix are all refused,
    // and no file is left behind.
    for (const char* name : {"c.PLY", "c.Xyz", "c.obj", "c", "c.ply.txt"}) {
        EXPECT_FALSE(save_point_cloud(dir.file(name), two_points.data(), 2, &s)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
    // A missing directory makes the open fail.
    EXPECT_FALSE(save_point_cloud(dir.file("missing/c.ply"), two_points.data(), 2, &s));
    // A full device behind the name: the write fails, whether the bytes leave while writing
    // (many points) or only when the file is closed (a few).
    std::filesystem::create_symlink("/dev/full", dir.file("full.ply"));
    std::filesystem::create_symlink("/dev/full", dir.file("full.xyz"));
    std::vector<float> many(3 * 100000, 0.5f);
    // 100000 points are enough for the device's failure to show during the writes rather than at
    // close.
    EXPECT_FALSE(save_point_cloud(dir.file("full.ply"), many.data(), 100000, &s));
    for (uint8_t binary : {uint8_t{0}, uint8_t{1}})
        for (const char* name : {"full.ply", "full.xyz"}) {
            const ExportSettings b = scale_2(binary);
            EXPECT_FALSE(save_point_cloud(dir.file(name), two_points.data(), 2, &b)) << name << " binary " << int(binary);
        }
    // A null pointer with a nonzero count throws instead of returning false.
    EXPECT_THROW(save_point_cloud(dir.file("c.ply"), nullptr, 2, &s), std::invalid_argument);
}

TEST(PointCloudWriter, AssimpReadsBothPlyForms) {
    ScratchDir dir;
    std::vector<float> points;
    for (int i = 0; i < 10; ++i) points.insert(points.end(), {0.1f * i, 0.05f * i, 0.01f * i * i});
    for (uint8_t binary : {uint8_t{0}, uint8_t{1}}) {
        const ExportSettings s = scale_2(binary);
        const std::string path = dir.file(binary ? "b.ply" : "a.ply");
        ASSERT_TRUE(save_point_cloud(path, points.data(), 10, &s));
        Assimp::Importer importer;
        // Flags 0: the file is read without post-processing, so vertices keep the order they were
        // written in.
        const aiScene* scene = importer.ReadFile(path, 0);
        ASSERT_NE(scene, nullptr) << importer.GetErrorString();
        ASSERT_EQ(scene->mNumMeshes, 1u);
        const aiMesh& m = *scene->mMeshes[0];
        ASSERT_EQ(m.mNumVertices, 10u);
        for (unsigned k = 0; k < 10; ++k) {
            EXPECT_NEAR(m.mVertices[k].x, 2 * points[3 * k], 1e-5);
            EXPECT_NEAR(m.mVertices[k].y, 2 * points[3 * k + 2], 1e-5);  // height second, times extent * scale
            EXPECT_NEAR(m.mVertices[k].z, 2 * points[3 * k + 1], 1e-5);
        }
    }
}
