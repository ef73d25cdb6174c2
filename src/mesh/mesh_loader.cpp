#include "mesh/mesh_loader.h"

#include "mesh/file_extension.h"
#include "mesh/mesh_record.h"
#include "mesh/obj_input.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <tiny_obj_loader.h>

#include <istream>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

// Hands a finished record to the host after checking every index: null, reporting nothing,
// when a triangle names a vertex that does not exist.
interopmesh::Mesh* hand_over(MeshRecord mesh, const InteropBridge& bridge) {
    const uint32_t vertex_count = mesh->vertex_count;
    for (const interopmesh::Face& f : std::span(mesh->triangles, mesh->triangle_count))
        if (f.a >= vertex_count || f.b >= vertex_count || f.c >= vertex_count) return nullptr;
    bridge.on_memory_reserved(mesh_report_bytes(*mesh));
    return mesh.release();
}

// A tinyobjloader index as a vertex number; negative (unresolved) values become out of range.
uint32_t vertex_index(const tinyobj::index_t& index) {
    return index.vertex_index >= 0 ? static_cast<uint32_t>(index.vertex_index) : std::numeric_limits<uint32_t>::max();
}

}  // namespace

interopmesh::Mesh* load_obj(const std::string& path, InteropBridge bridge) {
    ObjFileBuffer file(path);
    if (!file.is_open()) return nullptr;
    std::istream stream(&file);
    tinyobj::MaterialFileReader materials_beside_cwd("");
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warnings, errors;
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warnings, &errors, &stream, &materials_beside_cwd, true,
                          true) ||
        file.unusable())
        return nullptr;

    const size_t vertex_count = attrib.vertices.size() / 3;
    size_t triangle_count = 0;
    for (const tinyobj::shape_t& shape : shapes)
        for (unsigned char corners : shape.mesh.num_face_vertices)
            triangle_count += corners == 3 ? 1 : corners == 4 ? 2 : 0;
    if (vertex_count > std::numeric_limits<uint32_t>::max() || triangle_count > std::numeric_limits<uint32_t>::max())
        throw std::length_error("mesh too large");

    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, static_cast<uint32_t>(vertex_count));
    for (size_t k = 0; k < vertex_count; ++k)
        mesh->vertices[k] = {attrib.vertices[3 * k], attrib.vertices[3 * k + 2], attrib.vertices[3 * k + 1]};
    allocate_triangles(*mesh, static_cast<uint32_t>(triangle_count));
    interopmesh::Face* out = mesh->triangles;
    for (const tinyobj::shape_t& shape : shapes) {
        const std::vector<tinyobj::index_t>& idx = shape.mesh.indices;
        size_t offset = 0;
        for (unsigned char corners : shape.mesh.num_face_vertices) {
            if (offset + corners > idx.size()) break;
            if (corners == 3 || corners == 4) {
                const uint32_t i0 = vertex_index(idx[offset]), i1 = vertex_index(idx[offset + 1]),
                               i2 = vertex_index(idx[offset + 2]);
                *out++ = {i0, i1, i2};
                if (corners == 4) *out++ = {i0, i2, vertex_index(idx[offset + 3])};
            }
            offset += corners;
        }
    }
    mesh->triangle_count = static_cast<uint32_t>(out - mesh->triangles);
    return hand_over(std::move(mesh), bridge);
}

interopmesh::Mesh* load_mesh(const std::string& path, InteropBridge bridge) {
    mesh_bridge.replace(bridge);
    if (file_extension(path) == "obj") return load_obj(path, bridge);

    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType);
    if (!scene) return nullptr;

    size_t vertex_total = 0, face_total = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        vertex_total += scene->mMeshes[m]->mNumVertices;
        face_total += scene->mMeshes[m]->mNumFaces;
    }
    std::vector<interopmesh::Vec3> positions;
    std::vector<interopmesh::Face> triangles;
    positions.reserve(vertex_total);
    triangles.reserve(face_total);
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh& mesh = *scene->mMeshes[m];
        const uint32_t base = static_cast<uint32_t>(positions.size());
        for (unsigned k = 0; k < mesh.mNumVertices; ++k) {
            const aiVector3D& v = mesh.mVertices[k];
            positions.push_back({v.x, v.z, v.y});
        }
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3) continue;
            // Indices beyond this mesh's vertices would name another mesh's: keep them out of
            // range instead.
            const auto index = [&](unsigned i) {
                return i < mesh.mNumVertices ? base + i : std::numeric_limits<uint32_t>::max();
            };
            triangles.push_back({index(face.mIndices[0]), index(face.mIndices[1]), index(face.mIndices[2])});
        }
    }
    if (positions.size() > std::numeric_limits<uint32_t>::max() ||
        triangles.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("mesh too large");
    MeshRecord record = create_mesh_record();
    allocate_vertices(*record, static_cast<uint32_t>(positions.size()));
    std::copy(positions.begin(), positions.end(), record->vertices);
    allocate_triangles(*record, static_cast<uint32_t>(triangles.size()));
    std::copy(triangles.begin(), triangles.end(), record->triangles);
    return hand_over(std::move(record), bridge);
}
