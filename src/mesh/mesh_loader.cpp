#include "mesh/mesh_loader.h"

#include "mesh/file_extension.h"
#include "mesh/mesh_reader_process.h"
#include "mesh/mesh_record.h"

#include <span>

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

}  // namespace

interopmesh::Mesh* load_mesh(const std::string& path, InteropBridge bridge) {
    mesh_bridge.replace(bridge);
    // "x.OBJ" is as much an OBJ file as "x.obj": the mesh library would read its material library.
    const MeshFileParser parser =
        extension_is_ignoring_case(path, "obj") ? MeshFileParser::obj_reader : MeshFileParser::mesh_library;
    MeshReaderResult read =
        read_in_mesh_reader(mesh_reader_beside_library(), path, parser, default_mesh_reader_limits());
    if (!read.reason.empty()) bridge.on_message(read.reason.c_str());  // not started, or no memory for the mesh
    if (read.outcome != MeshReaderOutcome::mesh) return nullptr;
    return hand_over(std::move(read.mesh), bridge);
}
