/*
 * Copies each point into the mesh's vertices, and its (x, y) as doubles into a flat array. That
 * array is triangulated, and the corner list becomes triangles three indices at a time. Normals
 * are computed only once the triangles exist, and the size is reported after all arrays are
 * allocated.
 */
#include "mesh/point_cloud_mesher.h"

#include "mesh/mesh_record.h"
#include "mesh/vertex_normals.h"
#include "platform/delaunay.h"
#include "platform/large_array.h"

#include <stdexcept>

interopmesh::Mesh* point_cloud_to_mesh(const float* points, uint32_t count, bool normals, InteropBridge bridge) {
    if (count != 0 && !points) throw std::invalid_argument("null point array");
    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, count);
    // The doubled count is computed in size_t, so it cannot overflow 32 bits.
    platform::LargeArray<double> coords(2 * size_t{count});
    for (size_t i = 0; i < count; ++i) {
        const float x = points[3 * i], y = points[3 * i + 1], z = points[3 * i + 2];
        coords[2 * i] = x;
        coords[2 * i + 1] = y;
        mesh->vertices[i] = {x, y, z};
    }
    const platform::TriangleList corners = platform::delaunay_triangulate({coords.data(), coords.size()});
    allocate_triangles(*mesh, static_cast<uint32_t>(corners.size() / 3));
    for (size_t k = 0; k < mesh->triangle_count; ++k)
        mesh->triangles[k] = {corners[3 * k], corners[3 * k + 1], corners[3 * k + 2]};
    if (normals) compute_vertex_normals(*mesh);
    bridge.on_memory_reserved(mesh_report_bytes(*mesh));
    return mesh.release();
}
