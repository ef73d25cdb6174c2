// A mesh file read the way the loader read every non-OBJ file before it used a helper
// process: the mesh library in this process with the same post-processing, every mesh
// appended in order, (x, y, z) stored as (x, z, y), faces of three indices kept as triangles
// (an index beyond its mesh's vertices made out of range), other faces skipped. The reference
// for tests and benchmarks of the loader.
#pragma once

#include <tellus/tellus.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

struct InProcessMesh {
    std::vector<interopmesh::Vec3> positions;
    std::vector<interopmesh::Face> triangles;
};

inline std::optional<InProcessMesh> read_in_this_process(const std::string& path) {
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType);
    if (!scene) return std::nullopt;
    size_t vertex_total = 0, face_total = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        vertex_total += scene->mMeshes[m]->mNumVertices;
        face_total += scene->mMeshes[m]->mNumFaces;
    }
    InProcessMesh out;
    out.positions.reserve(vertex_total);
    out.triangles.reserve(face_total);
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh& mesh = *scene->mMeshes[m];
        const uint32_t base = static_cast<uint32_t>(out.positions.size());
        for (unsigned k = 0; k < mesh.mNumVertices; ++k)
            out.positions.push_back({mesh.mVertices[k].x, mesh.mVertices[k].z, mesh.mVertices[k].y});
        const auto index = [&](unsigned i) {
            return i < mesh.mNumVertices ? base + i : std::numeric_limits<uint32_t>::max();
        };
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices == 3)
                out.triangles.push_back({index(face.mIndices[0]), index(face.mIndices[1]), index(face.mIndices[2])});
        }
    }
    return out;
}

// True when the record holds exactly these positions and triangles, in this order.
inline bool same_geometry(const interopmesh::Mesh& mesh, const InProcessMesh& read) {
    if (mesh.vertex_count != read.positions.size() || mesh.triangle_count != read.triangles.size()) return false;
    for (size_t k = 0; k < read.positions.size(); ++k) {
        const interopmesh::Vec3 &a = mesh.vertices[k], &b = read.positions[k];
        if (a.x != b.x || a.y != b.y || a.z != b.z) return false;
    }
    for (size_t k = 0; k < read.triangles.size(); ++k) {
        const interopmesh::Face &a = mesh.triangles[k], &b = read.triangles[k];
        if (a.a != b.a || a.b != b.b || a.c != b.c) return false;
    }
    return true;
}
