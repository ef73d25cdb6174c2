/*
 * Tests for build_export_scene, which turns a mesh record into a scene with one mesh and one
 * material in output space, and for export_scene, which writes such a scene with the exporter
 * picked by the lower-cased extension. A failure raised by an exporter is reported as one message
 * through the stored bridge, while a refused name or a failed write gives false with no message.
 * point_cloud builds a record that has vertices but no triangles, and slope builds row-major
 * heights that rise by 0.01 per sample. SlopedGridExport builds a 4 x 3 sloped grid scene with
 * normals and texture coordinates while a RecordingBridge is installed.
 */
#include "file_test_support.h"
#include "recording_bridge.h"

#include "mesh/scene_export.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// No triangles are allocated, so the scene builder treats this record as a point cloud.
MeshRecord point_cloud(uint32_t n) {
    MeshRecord m = create_mesh_record();
    allocate_vertices(*m, n);
    for (uint32_t k = 0; k < n; ++k) m->vertices[k] = {0.1f * float(k), 0.05f * float(k), 0.3f};
    return m;
}

// Sample i gets 0.01 i, so a 4 x 3 grid rises from 0 to 0.11, by 0.01 per column and 0.04 per row.
std::vector<float> slope(uint32_t w, uint32_t h) {
    std::vector<float> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = 0.01f * float(i);
    return v;
}

// A sloped 4 x 3 grid mesh as a scene with normals and texture coordinates, a scratch folder,
// and a recorder in both stored tables.
class SlopedGridExport : public ::testing::Test {
protected:
    // Static, so that the initialiser of s can call it.
    static ExportSettings normals_and_uvs() {
        ExportSettings s = unit_settings();
        s.write_normals = s.write_uvs = 1;
        return s;
    }

    ScratchDir dir;
    MeshRecord mesh = grid_mesh(4, 3, slope(4, 3));  // the mesher stores its own table in mesh_bridge
    RecordingBridge rec;
    // Declared after mesh so that this scope installs the recorder after grid_mesh has stored its
    // own table; members are initialised in declaration order.
    BridgeScope scope{*rec.table()};
    const ExportSettings s = normals_and_uvs();
    // Relies on mesh and s being declared, and so built, before it.
    const ExportScene scene = build_export_scene(*mesh, s);
};

}  // namespace

TEST(SceneExport, BuildsOneMeshOneMaterialSceneInOutputSpace) {
    MeshRecord mesh = grid_mesh(3, 2, slope(3, 2));
    ExportSettings s{10, 20, 12, 24, 0.5f, 0, 1, 0, 1, 0, 0, {}};
    const ExportScene scene = build_export_scene(*mesh, s);
    EXPECT_STREQ(scene->mRootNode->mName.C_Str(), "RootNode");
    ASSERT_EQ(scene->mRootNode->mNumMeshes, 1u);
    EXPECT_EQ(scene->mRootNode->mMeshes[0], 0u);
    ASSERT_NE(scene->mMetaData, nullptr);
    ASSERT_EQ(scene->mNumMaterials, 1u);
    aiString name;
    ASSERT_EQ(scene->mMaterials[0]->Get(AI_MATKEY_NAME, name), aiReturn_SUCCESS);
    EXPECT_STREQ(name.C_Str(), "DefaultMaterial");
    aiColor4D diffuse;
    ASSERT_EQ(scene->mMaterials[0]->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse), aiReturn_SUCCESS);
    EXPECT_EQ(diffuse, aiColor4D(1, 1, 1, 1));

    ASSERT_EQ(scene->mNumMeshes, 1u);
    const aiMesh& m = *scene->mMeshes[0];
    EXPECT_STREQ(m.mName.C_Str(), "Mesh");
    EXPECT_EQ(m.mPrimitiveTypes, unsigned(aiPrimitiveType_TRIANGLE));
    ASSERT_EQ(m.mNumVertices, 6u);
    ASSERT_EQ(m.mNumFaces, 4u);
    EXPECT_EQ(m.mFaces[0].mNumIndices, 3u);
    // The first face is the grid's first triangle (0, 3, 1), so its middle corner is vertex 3.
    EXPECT_EQ(m.mFaces[0].mIndices[1], 3u);
    EXPECT_EQ(m.mNormals, nullptr);
    // Vertex 4 = (0.5, 1, 0.04): X = (-0.5 + (2 * 0.5 + 10)) * 0.5, H = (2 * 0.5) * 0.04, Z = (-0.5 + 24) * 0.5.
    EXPECT_EQ(m.mVertices[4], aiVector3D((-0.5f + (2.0f * 0.5f + 10.0f)) * 0.5f, 1.0f * 0.04f, (-0.5f + 24.0f) * 0.5f));
    ASSERT_NE(m.mTextureCoords[0], nullptr);
    EXPECT_EQ(m.mNumUVComponents[0], 2u);
    // Texel centres: u = x (w - 1) / w + 0.5 / w with w = 3, and v = y (h - 1) / h + 0.5 / h with
    // h = 2, so vertex (0.5, 1) gets (0.5, 0.75).
    EXPECT_EQ(m.mTextureCoords[0][4], aiVector3D(0.5f * (2.0f / 3.0f) + 0.5f / 3.0f, 1.0f * 0.5f + 0.25f, 0.0f));
}

TEST(SceneExport, QuadsArePolygonsAndUnpairedTrianglesStay) {
    MeshRecord mesh = grid_mesh(3, 2);
    // Three triangles of a 3 x 2 grid: the first two share a cell and pair into a quad, and the
    // third has no partner.
    mesh->triangle_count = 3;
    ExportSettings s = unit_settings();
    s.quads = 1;
    const ExportScene scene = build_export_scene(*mesh, s);
    const aiMesh& m = *scene->mMeshes[0];
    ASSERT_EQ(m.mNumFaces, 2u);
    ASSERT_EQ(m.mFaces[0].mNumIndices, 4u);
    // Triangles (0, 3, 1) and (1, 3, 4) merge into the quad 0, 3, 4, 1, which keeps the clockwise
    // order.
    EXPECT_EQ(std::vector<unsigned>(m.mFaces[0].mIndices, m.mFaces[0].mIndices + 4), (std::vector<unsigned>{0, 3, 4, 1}));
    EXPECT_EQ(m.mFaces[1].mNumIndices, 3u);
    // Both primitive types are flagged because polygons and triangles are mixed.
    EXPECT_EQ(m.mPrimitiveTypes, unsigned(aiPrimitiveType_TRIANGLE | aiPrimitiveType_POLYGON));
}

TEST(SceneExport, PointCloudsHavePointsOnly) {
    MeshRecord cloud = point_cloud(5);
    ExportSettings s = unit_settings();
    // Every option is turned on, yet a point cloud gets no faces, normals or texture coordinates.
    s.write_normals = s.write_uvs = s.quads = 1;
    const ExportScene scene = build_export_scene(*cloud, s);
    const aiMesh& m = *scene->mMeshes[0];
    EXPECT_STREQ(m.mName.C_Str(), "PointCloud");
    EXPECT_EQ(m.mPrimitiveTypes, unsigned(aiPrimitiveType_POINT));
    EXPECT_EQ(m.mNumVertices, 5u);
    EXPECT_EQ(m.mNumFaces, 0u);
    EXPECT_EQ(m.mNormals, nullptr);
    EXPECT_EQ(m.mTextureCoords[0], nullptr);
}

TEST(SceneExport, NormalsOfAFlatGridPointUpInOutputSpace) {
    MeshRecord flat = grid_mesh(4, 3);
    ExportSettings s = unit_settings();
    s.write_normals = 1;
    const ExportScene scene = build_export_scene(*flat, s);
    const aiMesh& m = *scene->mMeshes[0];
    ASSERT_NE(m.mNormals, nullptr);
    // Height is the output y, so a level grid's normals are exactly (0, 1, 0).
    for (unsigned k = 0; k < m.mNumVertices; ++k) EXPECT_EQ(m.mNormals[k], aiVector3D(0, 1, 0)) << k;

    // A sloped grid: every normal is a unit vector leaning away from the rise, still upward.
    MeshRecord sloped = grid_mesh(4, 3, slope(4, 3));
    const ExportScene scene2 = build_export_scene(*sloped, s);
    for (unsigned k = 0; k < 12; ++k) {
        const aiVector3D n = scene2->mMeshes[0]->mNormals[k];
        EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
        EXPECT_GT(n.y, 0.9f);
        EXPECT_LT(n.x, 0.0f);
    }
    // A position no face uses gets NaN.
    MeshRecord with_unused = grid_mesh(2, 2);
    with_unused->triangle_count = 1;  // vertex 3 unused
    const ExportScene scene3 = build_export_scene(*with_unused, s);
    EXPECT_TRUE(std::isnan(scene3->mMeshes[0]->mNormals[3].x));
}

TEST_F(SlopedGridExport, GltfAndGlbReadBack) {
    // The upper-case GLB checks that the extension is lower-cased before the exporter is chosen.
    for (const char* name : {"m.gltf", "m.glb", "m.GLB"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(export_scene(scene.get(), path, s)) << name;
        Assimp::Importer importer;
        const aiScene* back = importer.ReadFile(path, 0);
        ASSERT_NE(back, nullptr) << name << ": " << importer.GetErrorString();
        ASSERT_EQ(back->mNumMeshes, 1u);
        const aiMesh& m = *back->mMeshes[0];
        ASSERT_EQ(m.mNumVertices, 12u) << name;
        // A 4 x 3 grid has 2 x 3 x 2 = 12 triangles.
        EXPECT_EQ(m.mNumFaces, 12u) << name;
        for (unsigned k = 0; k < 12; ++k) EXPECT_EQ(m.mVertices[k], scene->mMeshes[0]->mVertices[k]) << name;
        EXPECT_NE(m.mNormals, nullptr);
        EXPECT_NE(m.mTextureCoords[0], nullptr);
    }
    // The binary glTF file starts with its magic bytes.
    EXPECT_EQ(read_file(dir.file("m.glb")).substr(0, 4), "glTF");
    // Successful exports send no message.
    EXPECT_TRUE(rec.events().empty());
}

TEST(SceneExport, ChoosesTheExporterByTheLowerCasedExtension) {
    ScratchDir dir;
    MeshRecord mesh = grid_mesh(3, 3);
    RecordingBridge rec;
    BridgeScope scope(*rec.table());
    const ExportSettings s = unit_settings();
    const ExportScene scene = build_export_scene(*mesh, s);

    ASSERT_TRUE(export_scene(scene.get(), dir.file("m.FBX"), s));
    // Each exporter is recognised by the start of its file: the FBX binary magic, the OBJ comment
    // line and the PLY header.
    EXPECT_EQ(read_file(dir.file("m.FBX")).substr(0, 18), "Kaydara FBX Binary");
    ASSERT_TRUE(export_scene(scene.get(), dir.file("m.Obj"), s));
    EXPECT_EQ(read_file(dir.file("m.Obj")).rfind("# File produced by Open Asset Import Library", 0), 0u);
    ASSERT_TRUE(export_scene(scene.get(), dir.file("m.Ply"), s));
    EXPECT_EQ(read_file(dir.file("m.Ply")).substr(0, 4), "ply\n");

    // No exporter, no extension, or an exporter that would write no vertex: false, no message.
    for (const char* name : {"m.xyz", "m.", "noextension", "m.3mf"}) {
        EXPECT_FALSE(export_scene(scene.get(), dir.file(name), s)) << name;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
    }
    EXPECT_TRUE(rec.events().empty());

    // An exporter failure: exactly one message with the exporter's text after the prefix.
    EXPECT_FALSE(export_scene(scene.get(), dir.file("missing/m.ply"), s));
    // A missing directory is an exporter failure, unlike a full device.
    const auto messages = rec.events_of(CallbackEvent::message);
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 tests for a prefix: the message must start with the prefix and carry
    // more text after it.
    EXPECT_EQ(messages[0].text.rfind("Mesh export error: ", 0), 0u);
    EXPECT_GT(messages[0].text.size(), std::string("Mesh export error: ").size());
}

TEST(SceneExport, PointCloudsReadBackFromPlyAndGltf) {
    ScratchDir dir;
    // Installs the default bridge for this test.
    BridgeScope scope(default_bridge);
    MeshRecord cloud = point_cloud(7);
    const ExportSettings s = unit_settings();
    const ExportScene scene = build_export_scene(*cloud, s);
    for (const char* name : {"c.ply", "c.gltf"}) {
        ASSERT_TRUE(export_scene(scene.get(), dir.file(name), s)) << name;
        Assimp::Importer importer;
        const aiScene* back = importer.ReadFile(dir.file(name), 0);
        ASSERT_NE(back, nullptr) << name << ": " << importer.GetErrorString();
        ASSERT_GE(back->mNumMeshes, 1u);
        EXPECT_EQ(back->mMeshes[0]->mNumVertices, 7u) << name;
    }
    // The OBJ exporter writes only vertices of faces: refused rather than written empty.
    EXPECT_FALSE(export_scene(scene.get(), dir.file("c.OBJ"), s));
    MeshRecord empty = create_mesh_record();
    // A record with no vertices has nothing to write, so even glTF is refused.
    EXPECT_FALSE(export_scene(build_export_scene(*empty, s).get(), dir.file("e.gltf"), s));
}

TEST_F(SlopedGridExport, FailsWhenAnyFileItWritesCannotBeWritten) {
    // The path saved to, and the file of that save that is a full device: the main file of
    // every format, and the second file of the two-file formats (the buffer of a .gltf, the
    // materials of an OBJ written by the mesh library).
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a.ply", "a.ply"},   {"a.stl", "a.stl"},       {"a.gltf", "a.gltf"}, {"b.gltf", "b.bin"},
        {"a.glb", "a.glb"},   {"a.fbx", "a.fbx"},       {"a.Obj", "a.Obj"},   {"b.Obj", "b.mtl"},
        {"a.dae", "a.dae"},   {"a.x", "a.x"},           {"a.x3d", "a.x3d"},   {"a.3ds", "a.3ds"},
        {"a.stp", "a.stp"},   {"a.assbin", "a.assbin"}, {"a.json", "a.json"}, {"a.assxml", "a.assxml"}};
    // Each case uses its own file names, so the links made for earlier cases stay in place and do
    // not clash with later ones.
    for (const auto& [name, full] : cases) {
        std::filesystem::create_symlink("/dev/full", dir.file(full));
        EXPECT_FALSE(export_scene(scene.get(), dir.file(name), s)) << name << " with " << full << " full";
    }
    // A write that fails is not an exporter failure: no message.
    EXPECT_TRUE(rec.events().empty());
}

TEST(SceneExport, GridsWithASideBelowOnePlaceTextureCoordinatesLikeNoGrid) {
    MeshRecord mesh = grid_mesh(3, 2, slope(3, 2));
    ExportSettings s = unit_settings();
    s.write_uvs = 1;
    // Sides of 0 or below make each vertex's x and y its texture coordinates unchanged.
    for (const Resolution grid : {Resolution{0, 0}, Resolution{3, 0}, Resolution{0, 2}, Resolution{-4, 2}}) {
        mesh->grid = grid;
        const ExportScene scene = build_export_scene(*mesh, s);
        const aiMesh& m = *scene->mMeshes[0];
        for (unsigned k = 0; k < m.mNumVertices; ++k)
            EXPECT_EQ(m.mTextureCoords[0][k], aiVector3D(mesh->vertices[k].x, mesh->vertices[k].y, 0.0f))
                << grid.width << " x " << grid.height << " vertex " << k;
    }
    // A side of 1 is a grid: its single texel column is centred at u = 0.5.
    mesh->grid = Resolution{1, 2};
    const ExportScene scene = build_export_scene(*mesh, s);
    // With w = 1 the texel-centre formula gives u = x · 0 + 0.5 = 0.5 for every vertex.
    for (unsigned k = 0; k < 6; ++k) EXPECT_EQ(scene->mMeshes[0]->mTextureCoords[0][k].x, 0.5f) << k;
}
