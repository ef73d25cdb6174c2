#include "mesh/adaptive_mesher.h"

#include "mesh/collect_and_merge.h"
#include "mesh/mesh_record.h"
#include "mesh/vertex_normals.h"
#include "platform/parallel.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

constexpr uint64_t max_count = std::numeric_limits<uint32_t>::max();

// Pieces of length at most `threshold`, less one: trunc(L / threshold), saturated.
uint64_t points_to_insert(float edge_length, float threshold) {
    const float q = edge_length / threshold;
    return q >= float(max_count) ? max_count : static_cast<uint64_t>(q);
}

}  // namespace

SubdividedEdge split_edge(SubdividedEdge& edge, const std::vector<float3>& grid_points, std::vector<float3>& inserted,
                          uint32_t start, uint32_t end, float threshold) {
    edge.start_vertex = start;
    edge.end_vertex = end;
    edge.inserted_count = 0;
    const float3 p0 = grid_points[start];
    const float3 d = grid_points[end] - p0;
    const float len = std::sqrt(d.y * d.y + d.x * d.x + d.z * d.z);
    if (!(len > threshold) || !std::isfinite(len)) return edge;

    const uint64_t n = points_to_insert(len, threshold);
    const uint64_t first = grid_points.size() + inserted.size();
    if (first + n > max_count) throw std::length_error("adaptive mesh exceeds 2^32 - 1 vertices");
    edge.inserted_count = static_cast<uint32_t>(n);
    edge.first_inserted = static_cast<uint32_t>(first);
    const float pieces = float(n + 1);
    for (uint64_t k = 1; k <= n; ++k) {
        const float m = float(k) / pieces;
        inserted.push_back({d.x * m + p0.x, d.y * m + p0.y, d.z * m + p0.z});
    }
    return edge;
}

namespace shm {

interopmesh::Mesh* heightmap_to_mesh_adaptive_subdivision(const float* heights, mesh_port::Parameters params,
                                                          InteropBridge bridge) {
    const uint64_t width = params.width, height = params.height;
    if (!heights || width < 2 || height < 2 || width * height > max_count) return nullptr;

    const float scale = params.height_multiplier / params.height_divisor;
    std::vector<float3> points(width * height, float3{0.0f, 0.0f, 0.0f});
    const uint64_t horizontal = height * (width - 1);
    const uint64_t edge_total = horizontal + width * (height - 1);
    std::vector<SubdividedEdge> edges;
    edges.reserve(edge_total);
    std::vector<float3> inserted;
    inserted.reserve(static_cast<uint32_t>(4u * params.width * params.height));  // a hint only

    const float step = float(width - 1);
    platform::parallel_for(0, int64_t(height), [&](int64_t r) {
        const uint64_t row = uint64_t(r) * width;
        for (uint64_t i = 0; i < width; ++i)
            points[row + i] = {float(i) / step, float(uint64_t(r)) / step, scale * heights[row + i]};
    });

    // Serial: every split needs the running count of inserted points.
    const float threshold = 2.0f / float(width);
    SubdividedEdge edge{};
    for (uint64_t r = 0; r < height; ++r)
        for (uint64_t i = 0; i + 1 < width; ++i)
            edges.push_back(split_edge(edge, points, inserted, uint32_t(i + r * width), uint32_t(i + 1 + r * width),
                                       threshold));
    for (uint64_t c = 0; c < width; ++c)
        for (uint64_t r = 0; r + 1 < height; ++r)
            edges.push_back(split_edge(edge, points, inserted, uint32_t(c + r * width),
                                       uint32_t(c + (r + 1) * width), threshold));
    points.insert(points.end(), inserted.begin(), inserted.end());
    inserted = {};

    const std::function<std::vector<Triangle>(unsigned int)> row = [&](unsigned int r) {
        std::vector<Triangle> list;
        list.reserve(5 * width);
        for (uint64_t i = 0; i + 1 < width; ++i) {
            const std::array<SubdividedEdge, 4> cell{
                edges[i + r * (width - 1)],                       // bottom
                edges[horizontal + i * (height - 1) + r],         // left
                edges[i + (r + 1) * (width - 1)],                 // top
                edges[horizontal + (i + 1) * (height - 1) + r]};  // right
            triangulate_cell(points, cell, list);
        }
        return list;
    };
    const std::vector<Triangle> triangles = parallel_collect_and_merge(static_cast<unsigned int>(height - 1), row);
    if (triangles.size() > max_count) return nullptr;

    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, static_cast<uint32_t>(points.size()));
    allocate_triangles(*mesh, static_cast<uint32_t>(triangles.size()));
    interopmesh::Vec3* v = mesh->vertices;
    interopmesh::Face* f = mesh->triangles;
    constexpr int64_t block = 65536;
    platform::parallel_for(0, int64_t((points.size() + block - 1) / block), [&](int64_t b) {
        const size_t end = std::min(points.size(), size_t(b + 1) * block);
        for (size_t k = size_t(b) * block; k < end; ++k) v[k] = {points[k].x, points[k].y, points[k].z};
    });
    platform::parallel_for(0, int64_t((triangles.size() + block - 1) / block), [&](int64_t b) {
        const size_t end = std::min(triangles.size(), size_t(b + 1) * block);
        for (size_t k = size_t(b) * block; k < end; ++k) f[k] = {triangles[k].a, triangles[k].b, triangles[k].c};
    });

    if (params.generate_normals != 0) {
        compute_vertex_normals(*mesh);
        smoothen_normals_gather(*mesh, params.smoothing_iterations);
    }
    bridge.on_memory_reserved(mesh_report_bytes(*mesh));
    return mesh.release();
}

}  // namespace shm
