#include "file_test_support.h"
#include "recording_bridge.h"

#include "mesh/mesh_loader.h"

#include <gtest/gtest.h>

#include <tiny_obj_loader.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Loaded {
    MeshRecord mesh;
    std::vector<std::string> calls;
};

Loaded load(const std::string& path) {
    RecordingBridge rec;
    MeshRecord mesh(load_mesh(path, *rec.table()));
    mesh_bridge.replace(default_bridge);  // the loader stored the recorder's table
    return {std::move(mesh), rec.sequence()};
}

std::vector<float> positions(const interopmesh::Mesh& m) {
    std::vector<float> out;
    for (uint32_t k = 0; k < m.vertex_count; ++k) out.insert(out.end(), {m.vertices[k].x, m.vertices[k].y, m.vertices[k].z});
    return out;
}

std::vector<uint32_t> indices(const interopmesh::Mesh& m) {
    std::vector<uint32_t> out;
    for (uint32_t k = 0; k < m.triangle_count; ++k) out.insert(out.end(), {m.triangles[k].a, m.triangles[k].b, m.triangles[k].c});
    return out;
}

// Four vertex lines, the last used by no face: the OBJ reader keeps it, the mesh library
// (which joins and keeps only what faces use) does not.
const std::string obj_with_unused_vertex = "v 1 2 3\nv 4 5 6\nv 7 8 9\nv 0 0 0\nf 1 2 3\n";

const std::string two_object_ply =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n1 2 3\n4 5 6\n7 8 9\n3 0 1 2\n";

}  // namespace

// The extension in any case: the OBJ reader, which keeps the unused vertex (the mesh library
// would leave it out).
TEST(MeshLoader, ObjFilesGoThroughTheObjReaderWithAxesSwapped) {
    ScratchDir dir;
    for (const char* name : {"m.obj", "m.OBJ", "m.Obj", "m.oBj"}) {
        write_file(dir.file(name), obj_with_unused_vertex);
        const Loaded r = load(dir.file(name));
        ASSERT_NE(r.mesh, nullptr) << name;
        EXPECT_EQ(positions(*r.mesh), (std::vector<float>{1, 3, 2, 4, 6, 5, 7, 9, 8, 0, 0, 0})) << name;
        EXPECT_EQ(indices(*r.mesh), (std::vector<uint32_t>{0, 1, 2})) << name;
        EXPECT_EQ(r.mesh->normals, nullptr) << name;
        EXPECT_EQ(r.mesh->grid, (Resolution{-1, -1})) << name;
        EXPECT_EQ(r.calls, (std::vector<std::string>{"reserved " + std::to_string(4 * 16 + 32 + 8)})) << name;
    }
}

TEST(MeshLoader, OtherExtensionsGoThroughTheMeshLibrary) {
    ScratchDir dir;
    // A '.' in a folder name makes the extension "ver2/mesh": the mesh library reads it.
    std::filesystem::create_directories(dir.file("data.ver2"));
    write_file(dir.file("data.ver2/mesh"), two_object_ply);
    const Loaded r = load(dir.file("data.ver2/mesh"));
    ASSERT_NE(r.mesh, nullptr);
    EXPECT_EQ(positions(*r.mesh), (std::vector<float>{1, 3, 2, 4, 6, 5, 7, 9, 8}));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"reserved " + std::to_string(3 * 16 + 32 + 8)}));
}

TEST(MeshLoader, MeshesOfAFileFollowEachOther) {
    ScratchDir dir;
    write_file(dir.file("two.OBJ"), "o a\nv 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 3\no b\nv 5 0 0\nv 6 0 0\nv 5 0 1\nf 4 5 6\n");
    const Loaded r = load(dir.file("two.OBJ"));
    ASSERT_NE(r.mesh, nullptr);
    EXPECT_EQ(r.mesh->vertex_count, 6u);
    EXPECT_EQ(indices(*r.mesh), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

TEST(MeshLoader, QuadsOfAnObjFileBecomeTwoTriangles) {
    ScratchDir dir;
    write_file(dir.file("q.obj"), "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nf 1 2 3 4\n");
    const Loaded r = load(dir.file("q.obj"));
    ASSERT_NE(r.mesh, nullptr);
    EXPECT_EQ(r.mesh->triangle_count, 2u);
    for (uint32_t i : indices(*r.mesh)) EXPECT_LT(i, 4u);
}

TEST(MeshLoader, UnreadableFilesAndBadIndicesGiveNullAndReportNothing) {
    ScratchDir dir;
    write_file(dir.file("bad.obj"), "v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 9\n");
    write_file(dir.file("garbage.ply"), "this is not a mesh\n");
    for (const char* name : {"missing.obj", "missing.ply", "bad.obj", "garbage.ply", "."}) {
        const Loaded r = load(dir.file(name));
        EXPECT_EQ(r.mesh, nullptr) << name;
        EXPECT_TRUE(r.calls.empty()) << name;
    }
}

// The OBJ reader parses face indices into 32-bit ints, so a larger number wraps into one that
// looks valid (4294967297 becomes 1). Such a file, and a folder named like an OBJ file, give
// null; a large number outside face lines is left to the reader.
TEST(MeshLoader, ObjFaceIndicesBeyond32BitsAndFoldersGiveNull) {
    ScratchDir dir;
    const std::string vertices = "v 0 0 0\nv 1 0 0\nv 0 0 1\n";
    const struct {
        const char* face_line;
        bool loads;
    } cases[] = {
        {"f 1 2 4294967297\n", false},
        {"f 1 2 -4294967295\n", false},
        {"\tf 4294967298 2 3\r\n", false},
        {"f 1/4294967297 2/1 3/1\nvt 0 0\n", false},
        {"f 1 2 3\n# 4294967297\ng 4294967297\n", true},
        {"f 1 2 3 \n", true},
    };
    for (const auto& c : cases) {
        write_file(dir.file("m.obj"), vertices + c.face_line);
        const Loaded r = load(dir.file("m.obj"));
        EXPECT_EQ(r.mesh != nullptr, c.loads) << c.face_line;
        if (r.mesh) {
            EXPECT_EQ(indices(*r.mesh), (std::vector<uint32_t>{0, 1, 2})) << c.face_line;
        } else {
            EXPECT_TRUE(r.calls.empty()) << c.face_line;
        }
    }

    std::filesystem::create_directories(dir.file("folder.obj"));
    const Loaded r = load(dir.file("folder.obj"));
    EXPECT_EQ(r.mesh, nullptr);
    EXPECT_TRUE(r.calls.empty());
}

// A vertex index that names no vertex gives null whatever the face's corner count, positive
// (beyond the file's vertex lines) or relative (reaching back past the first vertex line
// before the face); the OBJ reader drops such faces of four or more corners when it
// triangulates them. Normal and texture lines are no vertices. Texture and normal indices are
// not checked (meshes carry neither), and a vertex named before its line loads as it did.
TEST(MeshLoader, ObjFacesNamingNoVertexGiveNullWhateverTheirCorners) {
    ScratchDir dir;
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nvn 0 1 0\nvt 0 0\n";
    const struct {
        const char* faces;
        uint32_t triangles;  // 0: null
    } cases[] = {
        {"f 1 2 9\n", 0},
        {"f 1 2 3 9\n", 0},
        {"f 1 2 3 4\nf 1 2 3 5\n", 0},
        {"f 1 2 3 -5\n", 0},
        {"f -5 -4 -3 -2\n", 0},
        {"f 1 2 3 4 9\n", 0},
        {"f -6 1 2 3 4\n", 0},
        {"f 1 2 3 4 2 -9\n", 0},
        {"f 1/1 2/1 3/1 9/1\n", 0},
        {"f 1//1 2//1 3//1 -5//1\n", 0},
        {"f\t1\t2\t3\t+9\r\n", 0},
        {"f 1 2 3 5\no second\nv 2 0 2\nf 1 2 3\n", 0},  // a quad whose vertex comes after its group
        {"f 1 2 3 4\n", 2},
        {"f -4 -3 -2 -1\n", 2},
        {"f 1 2 3 4 2\n", 3},
        {"f 1/-9 2/-9 3/-9\n", 1},
        {"f 1//9 2//9 3//9 4//9\n", 2},
        {"f 1 2 5\nv 2 0 2\n", 1},
        {"f 1 2 3 5\nv 2 0 2\n", 2},
        {"f 1 2 3 4\n# f 1 2 9\nvp 1 2 3\ng -9\n", 2},
    };
    for (const auto& c : cases) {
        write_file(dir.file("m.obj"), square + c.faces);
        const Loaded r = load(dir.file("m.obj"));
        if (c.triangles == 0) {
            EXPECT_EQ(r.mesh, nullptr) << c.faces;
            EXPECT_TRUE(r.calls.empty()) << c.faces;
        } else {
            ASSERT_NE(r.mesh, nullptr) << c.faces;
            EXPECT_EQ(r.mesh->triangle_count, c.triangles) << c.faces;
        }
    }
}

TEST(MeshLoader, StoresItsTableInMeshBridge) {
    ScratchDir dir;
    write_file(dir.file("m.obj"), obj_with_unused_vertex);
    RecordingBridge rec;
    MeshRecord mesh(load_mesh(dir.file("m.obj"), *rec.table()));
    EXPECT_EQ(mesh_bridge.get().on_memory_reserved, rec.table()->on_memory_reserved);
    mesh_bridge.replace(default_bridge);
}

// OBJ files are read in the helper process without their material library. Materials never
// change the OBJ reader's positions or faces: a file that switches materials inside an object,
// with quads, a pentagon, relative indices, texture and normal indices, a nameless usemtl and
// groups, loads exactly as the reader gives it in this process with its material library read
// (as the loader once called it).
TEST(MeshLoader, ObjFilesLoadAsTheObjReaderGivesThemWithTheirMaterials) {
    ScratchDir dir;
    write_file(dir.file("m.mtl"), "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n");
    write_file(dir.file("m.obj"), "mtllib " + dir.file("m.mtl") +
                                      "\nv 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nv 2 1 0\nv 3 1 0\nv 3.5 1 1\n"
                                      "v 2 1 2\nvt 0 0\nvn 0 1 0\no first\nusemtl red\nf 1 2 3\nf 1/1/1 3/1/1 4/1/1\n"
                                      "usemtl blue\nf 5 6 7 8\ng second\nusemtl red\nf -3 -2 -1\nf 1 2 6 7 3\n"
                                      "usemtl\nf 2 3 4\no third\nusemtl blue\nf 8 7 6\n");

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warnings, errors;
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, dir.file("m.obj").c_str(), "",
                                 true, true));
    ASSERT_EQ(materials.size(), 2u);  // the material library was read
    std::vector<float> expected_positions;
    for (size_t k = 0; k + 2 < attrib.vertices.size(); k += 3)
        expected_positions.insert(expected_positions.end(),
                                  {attrib.vertices[k], attrib.vertices[k + 2], attrib.vertices[k + 1]});
    std::vector<uint32_t> expected_indices;
    for (const tinyobj::shape_t& shape : shapes) {
        size_t offset = 0;
        for (unsigned char corners : shape.mesh.num_face_vertices) {
            ASSERT_EQ(corners, 3);  // triangulated
            for (size_t c = 0; c < 3; ++c)
                expected_indices.push_back(uint32_t(shape.mesh.indices[offset + c].vertex_index));
            offset += corners;
        }
    }

    const Loaded r = load(dir.file("m.obj"));
    ASSERT_NE(r.mesh, nullptr);
    EXPECT_EQ(positions(*r.mesh), expected_positions);
    EXPECT_EQ(indices(*r.mesh), expected_indices);
    EXPECT_EQ(r.mesh->triangle_count, 10u);  // 1 + 1 + 2 (quad) + 1 + 3 (pentagon) + 1 + 1
}
