#include "mesh/adaptive_mesher.h"

#include "mesh/collect_and_merge.h"
#include "mesh/mesh_record.h"
#include "mesh/vertex_normals.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

constexpr uint64_t max_count = std::numeric_limits<uint32_t>::max();

// The number of points the edge from p0 to p1 receives: trunc(L / threshold) for a finite 3-D
// length L above the threshold (saturated to 32 bits), else 0.
uint32_t split_count(float3 p0, float3 p1, float threshold) {
    const float3 d = p1 - p0;
    const float len = std::sqrt(d.y * d.y + d.x * d.x + d.z * d.z);
    if (!(len > threshold) || !std::isfinite(len)) return 0;
    const float q = len / threshold;
    return q >= 4294967296.0f ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(q);
}

// Point k (1 .. n) of the n that cut the edge from p0 to p1 into n + 1 equal pieces.
float3 split_point(float3 p0, float3 p1, uint64_t k, uint64_t n) {
    const float3 d = p1 - p0;
    const float m = float(k) / float(n + 1);
    return {d.x * m + p0.x, d.y * m + p0.y, d.z * m + p0.z};
}

void check_vertex_count(uint64_t count) {
    if (count > max_count) throw std::length_error("adaptive mesh exceeds 2^32 - 1 vertices");
}

// Parallel loop over [0, count) in blocks, for flat copies.
template <class Body>
void for_blocks(uint64_t count, const Body& body) {
    constexpr uint64_t block = 65536;
    platform::parallel_for(0, int64_t((count + block - 1) / block), [&](int64_t b) {
        const uint64_t begin = uint64_t(b) * block, end = std::min(count, begin + block);
        for (uint64_t k = begin; k < end; ++k) body(k);
    });
}

}  // namespace

SubdividedEdge split_edge(SubdividedEdge& edge, const std::vector<float3>& grid_points, std::vector<float3>& inserted,
                          uint32_t start, uint32_t end, float threshold) {
    edge.start_vertex = start;
    edge.end_vertex = end;
    edge.inserted_count = split_count(grid_points[start], grid_points[end], threshold);
    if (edge.inserted_count == 0) return edge;
    const uint64_t first = grid_points.size() + inserted.size();
    check_vertex_count(first + edge.inserted_count);
    edge.first_inserted = static_cast<uint32_t>(first);
    for (uint64_t k = 1; k <= edge.inserted_count; ++k)
        inserted.push_back(split_point(grid_points[start], grid_points[end], k, edge.inserted_count));
    return edge;
}

namespace shm {

// The edges are split as if one after another in the order: all horizontal edges row by row,
// then all vertical edges column by column, each appending its points to one list. The count
// of an edge depends only on its two ends, so the counts are found in parallel, their running
// sums in that order give every edge its first point, and the points are then written in
// parallel. Vertical edge records are stored row by row (c + r * width) so that a row of cells
// reads its edges from contiguous memory.
interopmesh::Mesh* heightmap_to_mesh_adaptive_subdivision(const float* heights, mesh_port::Parameters params,
                                                          InteropBridge bridge) {
    const uint64_t width = params.width, height = params.height;
    if (!heights || width < 2 || height < 2 || width * height > max_count) return nullptr;
    const uint64_t grid_count = width * height;

    const float scale = params.height_multiplier / params.height_divisor;
    std::vector<float3> grid(grid_count);
    const float step = float(width - 1);
    platform::parallel_for(0, int64_t(height), [&](int64_t r) {
        const uint64_t row = uint64_t(r) * width;
        for (uint64_t i = 0; i < width; ++i)
            grid[row + i] = {float(i) / step, float(uint64_t(r)) / step, scale * heights[row + i]};
    });

    const float threshold = 2.0f / float(width);
    std::vector<SubdividedEdge> across(height * (width - 1));  // edge i + r (width - 1)
    std::vector<SubdividedEdge> down((height - 1) * width);    // edge from (c, r) down, at c + r width
    platform::parallel_for(0, int64_t(height), [&](int64_t r) {
        for (uint64_t i = 0; i + 1 < width; ++i) {
            const uint32_t a = uint32_t(i + uint64_t(r) * width);
            across[i + uint64_t(r) * (width - 1)] = {a, a + 1, 0, split_count(grid[a], grid[a + 1], threshold)};
        }
        if (uint64_t(r) + 1 < height)
            for (uint64_t c = 0; c < width; ++c) {
                const uint32_t a = uint32_t(c + uint64_t(r) * width), b = uint32_t(a + width);
                down[c + uint64_t(r) * width] = {a, b, 0, split_count(grid[a], grid[b], threshold)};
            }
    });

    // Points inserted per row of horizontal edges and per column of vertical edges, then the
    // first point of each row and column in split order.
    std::vector<uint64_t> row_start(height + 1, 0), column_start(width + 1, 0);
    platform::parallel_for(0, int64_t(height), [&](int64_t r) {
        uint64_t sum = 0;
        for (uint64_t i = 0; i + 1 < width; ++i) sum += across[i + uint64_t(r) * (width - 1)].inserted_count;
        row_start[uint64_t(r) + 1] = sum;
    });
    platform::parallel_for(0, int64_t(width), [&](int64_t c) {
        uint64_t sum = 0;
        for (uint64_t r = 0; r + 1 < height; ++r) sum += down[uint64_t(c) + r * width].inserted_count;
        column_start[uint64_t(c) + 1] = sum;
    });
    row_start[0] = grid_count;
    for (uint64_t r = 0; r < height; ++r) row_start[r + 1] += row_start[r];
    column_start[0] = row_start[height];
    for (uint64_t c = 0; c < width; ++c) column_start[c + 1] += column_start[c];
    const uint64_t point_count = column_start[width];
    check_vertex_count(point_count);

    std::unique_ptr<float3[]> points(new float3[point_count]);
    std::copy(grid.begin(), grid.end(), points.get());
    grid = {};
    auto place = [&](SubdividedEdge& e, uint64_t first) {
        e.first_inserted = static_cast<uint32_t>(first);
        for (uint64_t k = 1; k <= e.inserted_count; ++k)
            points[first + k - 1] = split_point(points[e.start_vertex], points[e.end_vertex], k, e.inserted_count);
        return first + e.inserted_count;
    };
    platform::parallel_for(0, int64_t(height), [&](int64_t r) {
        uint64_t next = row_start[uint64_t(r)];
        for (uint64_t i = 0; i + 1 < width; ++i) next = place(across[i + uint64_t(r) * (width - 1)], next);
    });
    platform::parallel_for(0, int64_t(width), [&](int64_t c) {
        uint64_t next = column_start[uint64_t(c)];
        for (uint64_t r = 0; r + 1 < height; ++r) next = place(down[uint64_t(c) + r * width], next);
    });

    const std::span<const float3> all_points(points.get(), point_count);
    const std::function<std::vector<Triangle>(unsigned int)> row = [&](unsigned int r) {
        std::vector<Triangle> list;
        list.reserve(5 * width);
        for (uint64_t i = 0; i + 1 < width; ++i) {
            const std::array<SubdividedEdge, 4> cell{across[i + r * (width - 1)],        // bottom
                                                     down[i + r * width],                 // left
                                                     across[i + (r + 1) * (width - 1)],  // top
                                                     down[i + 1 + r * width]};            // right
            triangulate_cell(all_points, cell, list);
        }
        return list;
    };
    const std::vector<Triangle> triangles = parallel_collect_and_merge(static_cast<unsigned int>(height - 1), row);
    if (triangles.size() > max_count) return nullptr;

    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, static_cast<uint32_t>(point_count));
    allocate_triangles(*mesh, static_cast<uint32_t>(triangles.size()));
    interopmesh::Vec3* v = mesh->vertices;
    interopmesh::Face* f = mesh->triangles;
    for_blocks(point_count, [&](uint64_t k) { v[k] = {points[k].x, points[k].y, points[k].z}; });
    for_blocks(triangles.size(), [&](uint64_t k) { f[k] = {triangles[k].a, triangles[k].b, triangles[k].c}; });

    if (params.generate_normals != 0) compute_smoothed_normals(*mesh, params.smoothing_iterations);
    bridge.on_memory_reserved(mesh_report_bytes(*mesh));
    return mesh.release();
}

}  // namespace shm
