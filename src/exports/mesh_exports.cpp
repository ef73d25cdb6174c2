// Mesh exports that build and free meshes: host triangle arrays, regular and adaptive
// heightfield meshing, and destruction.
#include "host/bridge.h"
#include "mesh/adaptive_mesher.h"
#include "mesh/mesh_record.h"
#include "mesh/regular_mesher.h"
#include "mesh/vertex_normals.h"

#include <tellus/tellus.h>

#include <cstdint>

// Reports the mesh's byte count as released through the given table, then destroys the record; a
// null mesh does neither.
TELLUS_API void MeshPort_Destroy(interopmesh::Mesh* mesh, const InteropBridge* table) {
    if (!mesh) return;
    try {
        // A throwing host callback is caught here so destroy_mesh_record below still runs.
        sanitize_bridge(table).on_memory_released(mesh_report_bytes(*mesh));
    } catch (...) {
        // A throwing host callback does not keep the mesh alive.
    }
    destroy_mesh_record(mesh);
}

TELLUS_API interopmesh::Mesh* MeshPort_TrianglesToMesh(const float* vertices, uint32_t vertex_count,
                                                       const uint32_t* triangles, uint32_t triangle_count,
                                                       Resolution grid, uint8_t normals, const InteropBridge* table) {
    try {
        const InteropBridge bridge = sanitize_bridge(table);
        // A null array is accepted only when its count is zero, so an empty mesh can be built from
        // null pointers.
        if ((vertex_count != 0 && !vertices) || (triangle_count != 0 && !triangles)) return nullptr;
        // Counted in 64 bits so that three indices per triangle cannot wrap: 2147483648 triangles
        // give 6442450944 indices, beyond uint32_t.
        const uint64_t index_count = uint64_t{triangle_count} * 3;
        // Every index is checked against vertex_count before anything is allocated, so one
        // out-of-range index returns null without building a mesh.
        for (uint64_t k = 0; k < index_count; ++k)
            if (triangles[k] >= vertex_count) return nullptr;

        MeshRecord mesh = create_mesh_record();
        allocate_vertices(*mesh, vertex_count);
        for (uint64_t k = 0; k < vertex_count; ++k)
            mesh->vertices[k] = {vertices[3 * k], vertices[3 * k + 1], vertices[3 * k + 2]};
        allocate_triangles(*mesh, triangle_count);
        mesh->grid = grid;
        for (uint64_t k = 0; k < triangle_count; ++k)
            mesh->triangles[k] = {triangles[3 * k], triangles[3 * k + 1], triangles[3 * k + 2]};
        if (normals != 0) compute_vertex_normals(*mesh);
        // The bytes are reported only once the mesh is fully built, and ownership leaves the
        // record only at release() after that, so a throw anywhere before gives null without a
        // report.
        bridge.on_memory_reserved(mesh_report_bytes(*mesh));
        return mesh.release();
    } catch (...) {
        return nullptr;
    }
}

TELLUS_API interopmesh::Mesh* MeshPort_HeightmapToMesh(const float* heights, const mesh_port::Parameters* params,
                                                       const InteropBridge* table) {
    // A null record gives null; otherwise the regular mesher builds the mesh and reports through
    // the sanitized table.
    if (!params) return nullptr;
    try {
        return mesh_port::heightmap_to_mesh(heights, *params, sanitize_bridge(table));
    } catch (...) {
        return nullptr;
    }
}

TELLUS_API interopmesh::Mesh* MeshPort_HeightmapToMeshWithAdaptiveSubdivision(const float* heights,
                                                                               const mesh_port::Parameters* params,
                                                                               const InteropBridge* table) {
    // Same contract as the regular mesher, with the adaptive subdivision mesher doing the work.
    if (!params) return nullptr;
    try {
        return shm::heightmap_to_mesh_adaptive_subdivision(heights, *params, sanitize_bridge(table));
    } catch (...) {
        return nullptr;
    }
}
