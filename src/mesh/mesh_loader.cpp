#include "mesh/mesh_loader.h"

#include "mesh/file_extension.h"
#include "mesh/mesh_reader_process.h"
#include "mesh/mesh_record.h"
#include "mesh/obj_input.h"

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

    MeshReaderResult read = read_in_mesh_reader(mesh_reader_beside_library(), path, default_mesh_reader_limits());
    if (read.outcome == MeshReaderOutcome::unavailable) bridge.on_message(read.reason.c_str());
    if (read.outcome != MeshReaderOutcome::mesh) return nullptr;
    return hand_over(std::move(read.mesh), bridge);
}
