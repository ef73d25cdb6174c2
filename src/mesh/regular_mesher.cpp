#include "mesh/regular_mesher.h"

#include "mesh/block_parallel_for.h"
#include "mesh/grid_normals.h"
#include "mesh/mesh_record.h"
#include "mesh/mesher_memory.h"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace mesh_port {

namespace {

// What one tile keeps while it walks up the grid: the positions of two vertex rows and the
// normal terms of two cell rows across its columns, each indexed by row parity.
struct RowWindow {
    std::vector<float3> positions[2];
    std::vector<TriangleTerms> terms[2];
};

// The columns a tile's window covers at the most: the tile's and one on each side.
uint64_t widest_window(uint64_t width) { return std::min(width, grid_tile_columns + 2); }

// The most bytes one call holds at once: the record and the mesh's arrays; with normals and
// smoothing, the second normals array the passes alternate with (smoothing_passes.h); and one
// row window per thread (the window and its four lists), taken at the widest tile's size and
// kept until the call ends. Each allocation is counted with the allocator's overhead.
uint64_t peak_bytes(uint64_t width, uint64_t height, bool normals, unsigned int smoothing, uint64_t threads) {
    const uint64_t vertices = width * height, triangles = 2 * (width - 1) * (height - 1);
    const uint64_t columns = widest_window(width);
    const uint64_t window = sizeof(RowWindow) + 2 * columns * sizeof(float3) +
                            (normals ? 2 * 2 * (columns - 1) * sizeof(TriangleTerms) : 0) + 5 * allocation_overhead;
    const uint64_t smoothing_copy = normals && smoothing > 0 ? vertices * sizeof(interopmesh::Vec3) : 0;
    return sizeof(interopmesh::Mesh) + mesh_array_bytes(vertices, triangles, normals) + smoothing_copy +
           5 * allocation_overhead + threads * window;
}

}  // namespace

// One pass over tiles of the grid writes everything: each tile computes its rows' positions
// once, writes the vertices, the triangles of its cells and, with normals, the terms of each
// cell row and then the normals of each vertex row from the two cell rows around it. A tile
// recomputes the cell row before its first row and the cell column on each side; the arrays
// are first written by the threads that fill them.
interopmesh::Mesh* heightmap_to_mesh(const float* heights, Parameters params, InteropBridge bridge,
                                     uint64_t available_bytes, SmoothingRun* run, uint32_t most_passes) {
    mesh_bridge.replace(bridge);

    constexpr uint64_t max_count = std::numeric_limits<uint32_t>::max();
    const uint64_t width = params.width, height = params.height;
    if (!heights || width < 2 || height < 2) return nullptr;
    const uint64_t vertices = width * height;
    const uint64_t triangles = (height - 1) * (width - 1) * 2;
    if (vertices > max_count || triangles > max_count) return nullptr;
    const bool normals = params.generate_normals != 0;
    if (peak_bytes(width, height, normals, params.smoothing_iterations, mesher_threads()) > available_bytes)
        return nullptr;

    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, static_cast<uint32_t>(vertices));
    allocate_triangles(*mesh, static_cast<uint32_t>(triangles));
    if (normals) allocate_normals(*mesh);
    // Both sides fit: width * height < 2^32 with both at least 2.
    mesh->grid = Resolution{static_cast<int32_t>(width), static_cast<int32_t>(height)};

    const float scale = params.height_multiplier / params.height_divisor;
    const float x_step = float(width - 1), y_step = float(height - 1);
    interopmesh::Vec3* v = mesh->vertices;
    interopmesh::Face* f = mesh->triangles;
    interopmesh::Vec3* n = mesh->normals;
    oneapi::tbb::enumerable_thread_specific<RowWindow> windows;

    for_grid_tiles(width, height, 64, [&](uint64_t x0, uint64_t x1, uint64_t first, uint64_t end) {
        // The tile's vertex columns [x0, x1) need the cells on both sides, [c0, c1 - 1), and
        // their corners, [c0, c1).
        const uint64_t c0 = x0 > 0 ? x0 - 1 : 0, c1 = std::min(width, x1 + 1);
        RowWindow& window = windows.local();
        // Each list is taken once at the widest tile's size, so that it never grows (by up to
        // twice) past what the memory check counted.
        const uint64_t widest = widest_window(width);
        for (int k = 0; k < 2; ++k) {
            if (window.positions[k].capacity() < widest) window.positions[k].reserve(widest);
            window.positions[k].resize(c1 - c0);
            if (!normals) continue;
            if (window.terms[k].capacity() < 2 * (widest - 1)) window.terms[k].reserve(2 * (widest - 1));
            window.terms[k].resize(2 * (c1 - c0 - 1));
        }
        auto positions = [&](uint64_t r) {
            float3* p = window.positions[r & 1].data();
            const float y = float(r) / y_step;
            for (uint64_t i = c0; i < c1; ++i) p[i - c0] = {float(i) / x_step, y, heights[r * width + i] * scale};
        };
        auto terms = [&](uint64_t r) {
            cell_row_terms(window.positions[r & 1].data(), window.positions[(r + 1) & 1].data(), c1 - c0 - 1,
                           window.terms[r & 1].data());
        };

        if (first > 0 && normals) positions(first - 1);
        positions(first);
        if (first > 0 && normals) terms(first - 1);
        const uint32_t w = static_cast<uint32_t>(width);
        for (uint64_t r = first; r < end; ++r) {
            const float3* p = window.positions[r & 1].data();
            for (uint64_t i = x0; i < x1; ++i) store_vec3(v[r * width + i], p[i - c0].x, p[i - c0].y, p[i - c0].z);
            if (r + 1 < height) {
                positions(r + 1);
                for (uint64_t i = x0; i < x1 && i + 1 < width; ++i) {
                    const uint32_t d = static_cast<uint32_t>(i + r * width);
                    const uint64_t t = 2 * (i + r * (width - 1));
                    store_face(f[t], d, d + w, d + 1);
                    store_face(f[t + 1], d + 1, d + w, d + w + 1);
                }
                if (normals) terms(r);
            }
            if (normals) {
                const TriangleTerms* previous = r > 0 ? window.terms[(r - 1) & 1].data() : nullptr;
                const TriangleTerms* next = r + 1 < height ? window.terms[r & 1].data() : nullptr;
                vertex_row_normals(previous, next, c0, x0, x1, width, n + r * width);
            }
        }
    });

    if (normals) {
        const SmoothingRun smoothing = smooth_grid_normals(*mesh, width, height, params.smoothing_iterations, most_passes);
        if (run) *run = smoothing;
        if (smoothing.end == SmoothingRun::End::unsettled) {
            bridge.on_message(unsettled_smoothing_message(params.smoothing_iterations, most_passes).c_str());
            return nullptr;
        }
    }
    bridge.on_memory_reserved(mesh_report_bytes(*mesh));
    return mesh.release();
}

}  // namespace mesh_port
