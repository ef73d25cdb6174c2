#include "mesh/regular_mesher.h"

#include "mesh/mesh_record.h"
#include "mesh/vertex_normals.h"
#include "platform/parallel.h"

#include <cstdint>
#include <limits>

namespace mesh_port {

interopmesh::Mesh* heightmap_to_mesh(const float* heights, Parameters params, InteropBridge bridge) {
    mesh_bridge.replace(bridge);

    constexpr uint64_t max_count = std::numeric_limits<uint32_t>::max();
    const uint64_t width = params.width, height = params.height;
    if (!heights || width < 2 || height < 2) return nullptr;
    const uint64_t vertices = width * height;
    const uint64_t triangles = (height - 1) * (width - 1) * 2;
    if (vertices > max_count || triangles > max_count) return nullptr;

    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, static_cast<uint32_t>(vertices));
    allocate_triangles(*mesh, static_cast<uint32_t>(triangles));
    // Both sides fit: width * height < 2^32 with both at least 2.
    mesh->grid = Resolution{static_cast<int32_t>(width), static_cast<int32_t>(height)};

    const float scale = params.height_multiplier / params.height_divisor;
    const float x_step = float(width - 1), y_step = float(height - 1);
    interopmesh::Vec3* v = mesh->vertices;
    platform::parallel_for(0, int64_t(height), [&](int64_t r) {
        const uint64_t row = uint64_t(r) * width;
        const float y = float(uint64_t(r)) / y_step;
        for (uint64_t i = 0; i < width; ++i) v[row + i] = {float(i) / x_step, y, heights[row + i] * scale};
    });

    interopmesh::Face* f = mesh->triangles;
    platform::parallel_for(0, int64_t(height - 1), [&](int64_t r) {
        for (uint64_t i = 0; i + 1 < width; ++i) {
            const uint32_t d = static_cast<uint32_t>(i + uint64_t(r) * width);
            const uint32_t w = static_cast<uint32_t>(width);
            const uint64_t t = 2 * (i + uint64_t(r) * (width - 1));
            f[t] = {d, d + w, d + 1};
            f[t + 1] = {d + 1, d + w, d + w + 1};
        }
    });

    if (params.generate_normals != 0) {
        compute_grid_smoothed_normals(*mesh, params.width, params.height, params.smoothing_iterations);
    }
    bridge.on_memory_reserved(mesh_report_bytes(*mesh));
    return mesh.release();
}

}  // namespace mesh_port
