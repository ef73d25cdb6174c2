#include "mesh/adaptive_mesher.h"

#include "mesh/adaptive_layout.h"
#include "mesh/adaptive_normals.h"
#include "mesh/block_parallel_for.h"
#include "mesh/cell_triangulation.h"
#include "mesh/edge_split.h"
#include "mesh/mesh_record.h"
#include "mesh/mesher_memory.h"
#include "platform/parallel.h"

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace {

constexpr uint64_t max_count = std::numeric_limits<uint32_t>::max();

// How many cells ahead a row's triangulation asks for the points of a vertical edge.
constexpr uint64_t cell_prefetch = 4;

// Columns walked side by side down the rows, so that column passes read rows of memory.
constexpr uint64_t column_block = 16;

template <class Body>
void for_column_blocks(uint64_t columns, const Body& body) {
    platform::parallel_for(0, int64_t((columns + column_block - 1) / column_block), [&](int64_t b) {
        const uint64_t first = uint64_t(b) * column_block;
        body(first, std::min(columns, first + column_block));
    });
}

// The most triangles close_row_gaps moves at once through its buffer.
constexpr uint64_t row_gap_window = uint64_t{1} << 20;

// Moves the triangles of every cell row from where it was written (at the most a cell row
// can yield, `from`) to its place in the final order (`to`), for rows that ended some cell
// early. A row only ever moves down, onto room that rows before it left, so windows of rows
// are moved in order, each through a buffer of at most row_gap_window triangles and in
// parallel. A row larger than the buffer moves alone, in place: it ends at or before where the
// next row starts (to[k + 1] <= from[k + 1]).
void close_row_gaps(interopmesh::Face* faces, const std::vector<uint64_t>& from, const std::vector<uint64_t>& to) {
    const uint64_t rows = to.size() - 1;
    uint64_t r = 0;
    while (r < rows && from[r] == to[r]) ++r;
    if (r == rows) return;
    const uint64_t buffer_size = std::min(row_gap_window, to[rows] - to[r]);
    std::unique_ptr<interopmesh::Face[]> buffer(new interopmesh::Face[buffer_size]);
    constexpr uint64_t block = 65536;
    while (r < rows) {
        if (to[r + 1] - to[r] > buffer_size) {
            std::memmove(faces + to[r], faces + from[r], (to[r + 1] - to[r]) * sizeof(interopmesh::Face));
            ++r;
            continue;
        }
        uint64_t end = r + 1;
        while (end < rows && to[end + 1] - to[r] <= buffer_size) ++end;
        platform::parallel_for(int64_t(r), int64_t(end), [&](int64_t k) {
            std::memcpy(buffer.get() + (to[k] - to[r]), faces + from[k], (to[k + 1] - to[k]) * sizeof(interopmesh::Face));
        });
        const uint64_t size = to[end] - to[r];
        platform::parallel_for(0, int64_t((size + block - 1) / block), [&](int64_t b) {
            const uint64_t first = uint64_t(b) * block, n = std::min(block, size - first);
            std::memcpy(faces + to[r] + first, buffer.get() + first, n * sizeof(interopmesh::Face));
        });
        r = end;
    }
}

// What the mesher knows of a mesh's size before it allocates the mesh.
struct MeshSize {
    uint64_t points;          // vertices
    uint64_t most_triangles;  // entries of the face array: the most triangles the cells can yield
    uint64_t listed_faces;    // with normals: the faces the threads' single-cell lists hold, summed
    uint64_t ring_points;     // the cell rings the threads hold at once while they triangulate
};

// One entry of a cell's ring while it is triangulated: a vertex and its position.
constexpr uint64_t ring_entry_bytes = sizeof(uint32_t) + sizeof(float3);

// The most bytes one call holds at once. Held from the edge counts to the end: the edge records
// of both directions and the sums and offsets per row and column (at most w + 1 + 5 h numbers at
// any time); from the allocation on, the vertex and face arrays; with normals, the normals and
// the threads' single-cell lists. On top of these, at different times, the largest of: while
// the cells are triangulated, the threads' cell rings and, with normals, the angle sums (4
// bytes a point); the buffer that closes up the rows (at most row_gap_window triangles, counted
// whether or not a row ends early); with smoothing, the second normals array (taken after the
// horizontal edge records are freed) and, smoothed twice or more, the list of changed normals
// that finds a cycle of two passes (adaptive_normals.h). Each of the at most 19 arrays and 4
// lists per thread is counted with the allocator's overhead.
uint64_t peak_bytes(uint64_t width, uint64_t height, const MeshSize& size, bool normals, unsigned int smoothing,
                    uint64_t threads) {
    const uint64_t across = (width - 1) * height * sizeof(EdgePoints), down = width * (height - 1) * sizeof(EdgePoints);
    const uint64_t sums = (width + 1 + 5 * height) * sizeof(uint64_t);
    const uint64_t vec3 = sizeof(interopmesh::Vec3), face = sizeof(interopmesh::Face);
    const uint64_t overhead = (18 + 4 * threads) * mesh_port::allocation_overhead;
    uint64_t held = sizeof(interopmesh::Mesh) + across + down + sums + size.points * vec3 +
                    size.most_triangles * face + overhead;
    uint64_t triangulating = size.ring_points * ring_entry_bytes;
    uint64_t smoothing_copy = 0;
    if (normals) {
        held += size.points * vec3 + size.listed_faces * face;
        triangulating += size.points * sizeof(float);
        if (smoothing > 0) smoothing_copy = size.points * vec3 - std::min(size.points * vec3, across);
        if (smoothing > 1) smoothing_copy += smoothing_change_capacity * sizeof(SmoothingChange) + mesh_port::allocation_overhead;
    }
    const uint64_t gap_buffer = std::min(row_gap_window, size.most_triangles) * face;
    return held + std::max({triangulating, gap_buffer, smoothing_copy});
}

// The sum of the `count` largest values.
uint64_t sum_of_largest(std::vector<uint64_t> values, uint64_t count) {
    const auto kept = values.begin() + ptrdiff_t(std::min<uint64_t>(count, values.size()));
    std::nth_element(values.begin(), kept, values.end(), std::greater<>());
    uint64_t sum = 0;
    for (auto v = values.begin(); v != kept; ++v) sum += *v;
    return sum;
}

// What the threads take per cell while they triangulate. Each band of rows runs on one thread,
// which triangulates the band's cell rows and, with normals, the cell row before it once more,
// a cell at a time, into the thread's own list of faces; that list grows to the largest such
// cell (2 triangles plus the points on its edges) and is kept until the call ends. Triangulating
// a cell takes its ring of corners and edge points, one cell at a time per thread (short rings
// live on the stack, long ones on the heap; every ring is counted). A thread may take several
// bands, and distinct threads distinct bands, so the `threads` largest bands bound both.
struct CellMemory {
    uint64_t listed_faces;  // faces in the threads' lists, summed
    uint64_t ring_points;   // ring entries (a vertex and its position) the threads hold at once
};

CellMemory cell_memory(const AdaptiveLayout& layout, bool normals, uint64_t threads) {
    const uint64_t width = layout.width, height = layout.height;
    // The largest ring of each cell row: corners and edge points.
    std::vector<uint64_t> ring(height - 1);
    platform::parallel_for(0, int64_t(height - 1), [&](int64_t row) {
        const uint64_t r = uint64_t(row);
        uint64_t most = 0;
        for (uint64_t i = 0; i + 1 < width; ++i) {
            const uint64_t cell = 4 + uint64_t{layout.across_edge(i, r).count} + layout.across_edge(i, r + 1).count +
                                  layout.down_edge(i, r).count + layout.down_edge(i + 1, r).count;
            most = std::max(most, cell);
        }
        ring[uint64_t(row)] = most;
    });
    const uint64_t band = mesh_port::row_band_size(height);
    std::vector<uint64_t> band_ring, band_list;
    for (uint64_t first = 0; first < height; first += band) {
        const uint64_t end = std::min(height - 1, first + band);
        uint64_t most = first < end ? *std::max_element(ring.begin() + ptrdiff_t(first), ring.begin() + ptrdiff_t(end)) : 0;
        if (normals && first > 0) {
            most = std::max(most, ring[first - 1]);
            band_list.push_back(ring[first - 1] - 2);
        }
        band_ring.push_back(most);
    }
    return {sum_of_largest(std::move(band_list), threads), sum_of_largest(std::move(band_ring), threads)};
}

}  // namespace

namespace shm {

// The edges are split as if one after another in the order: all horizontal edges row by row,
// then all vertical edges column by column, each appending its points to one list. The count
// of an edge depends only on its two ends, so the counts come first, in parallel; their
// running sums in that order give every edge its first point and the exact vertex count, and
// the sum of 4 + k - 2 over the cells (k points on a cell's edges) the most triangles the cells
// can yield. Only then are the arrays allocated, at their final size, and written in parallel:
// points straight into the vertex array, the triangles of each cell row straight into the face
// array at the row's offset.
interopmesh::Mesh* heightmap_to_mesh_adaptive_subdivision(const float* heights, mesh_port::Parameters params,
                                                          InteropBridge bridge, uint64_t available_bytes,
                                                          SmoothingRun* run, uint32_t most_passes) {
    const uint64_t width = params.width, height = params.height;
    if (!heights || width < 2 || height < 2 || width * height > max_count) return nullptr;
    const uint64_t grid_count = width * height;
    const bool normals = params.generate_normals != 0;

    // The edge records and the sums per row and column are the only memory taken before the
    // mesh's size is known: take them only if the call could fit with the smallest mesh this
    // grid can give (its grid points, two triangles per cell).
    const uint64_t across_count = (width - 1) * height, down_count = width * (height - 1);
    const unsigned int smoothing = params.smoothing_iterations;
    const MeshSize smallest{grid_count, 2 * (width - 1) * (height - 1), 0, 0};
    const uint64_t threads = mesh_port::mesher_threads();
    if (peak_bytes(width, height, smallest, normals, smoothing, threads) > available_bytes) return nullptr;

    const float scale = params.height_multiplier / params.height_divisor;
    const float step = float(width - 1);
    auto position = [&](uint64_t i, uint64_t r) {
        return float3{float(i) / step, float(r) / step, scale * heights[i + r * width]};
    };
    const float threshold = 2.0f / float(width);

    AdaptiveLayout layout;
    layout.width = width;
    layout.height = height;
    layout.across.reset(new EdgePoints[across_count]);
    layout.down.reset(new EdgePoints[down_count]);
    EdgePoints* across = layout.across.get();
    EdgePoints* down = layout.down.get();

    // Counts, with the points per grid row (horizontal edges) and per cell row (vertical edges).
    std::unique_ptr<uint64_t[]> across_sums(new uint64_t[height]), down_sums(new uint64_t[height - 1]);
    platform::parallel_for(0, int64_t(height), [&](int64_t row) {
        const uint64_t r = uint64_t(row);
        uint64_t sum = 0;
        for (uint64_t i = 0; i + 1 < width; ++i) {
            const uint32_t n = split_count(position(i, r), position(i + 1, r), threshold);
            across[i + r * (width - 1)] = {0, n};
            sum += n;
        }
        across_sums[r] = sum;
        if (r + 1 == height) return;
        sum = 0;
        for (uint64_t c = 0; c < width; ++c) {
            const uint32_t n = split_count(position(c, r), position(c, r + 1), threshold);
            down[c + r * width] = {0, n};
            sum += n;
        }
        down_sums[r] = sum;
    });
    std::vector<uint64_t> column_start(width + 1);
    for_column_blocks(width, [&](uint64_t first, uint64_t end) {
        uint64_t sums[column_block] = {};
        for (uint64_t r = 0; r + 1 < height; ++r)
            for (uint64_t c = first; c < end; ++c) sums[c - first] += down[c + r * width].count;
        for (uint64_t c = first; c < end; ++c) column_start[c + 1] = sums[c - first];
    });
    layout.row_points.reserve(height + 1);
    layout.row_points.push_back(grid_count);
    for (uint64_t r = 0; r < height; ++r) layout.row_points.push_back(layout.row_points[r] + across_sums[r]);
    column_start[0] = layout.row_points[height];
    for (uint64_t c = 0; c < width; ++c) column_start[c + 1] += column_start[c];
    const uint64_t point_count = column_start[width];
    if (point_count > max_count) return nullptr;

    // The most triangles each cell row can yield, and where each row's triangles start.
    std::vector<uint64_t> room;
    room.reserve(height);
    room.push_back(0);
    for (uint64_t r = 0; r + 1 < height; ++r) {
        const uint64_t edge_points = across_sums[r] + across_sums[r + 1] + 2 * down_sums[r] - down[r * width].count -
                                     down[width - 1 + r * width].count;
        room.push_back(room[r] + edge_points + 2 * (width - 1));
    }
    across_sums.reset();
    down_sums.reset();
    const uint64_t most_triangles = room[height - 1];
    if (most_triangles > max_count) return nullptr;
    const CellMemory cells = cell_memory(layout, normals, threads);
    const MeshSize size{point_count, most_triangles, cells.listed_faces, cells.ring_points};
    if (peak_bytes(width, height, size, normals, smoothing, threads) > available_bytes) return nullptr;

    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, static_cast<uint32_t>(point_count));
    allocate_triangles(*mesh, static_cast<uint32_t>(most_triangles));
    interopmesh::Vec3* v = mesh->vertices;

    // Grid points and the points of the horizontal edges, row by row; then the points of the
    // vertical edges, a block of columns at a time.
    platform::parallel_for(0, int64_t(height), [&](int64_t row) {
        const uint64_t r = uint64_t(row);
        for (uint64_t i = 0; i < width; ++i) {
            const float3 p = position(i, r);
            store_vec3(v[i + r * width], p.x, p.y, p.z);
        }
        uint64_t next = layout.row_points[r];
        for (uint64_t i = 0; i + 1 < width; ++i) {
            EdgePoints& e = across[i + r * (width - 1)];
            e.first = static_cast<uint32_t>(next);
            const float3 p0 = position(i, r), p1 = position(i + 1, r);
            for (uint64_t k = 1; k <= e.count; ++k) {
                const float3 p = split_point(p0, p1, k, e.count);
                store_vec3(v[next + k - 1], p.x, p.y, p.z);
            }
            next += e.count;
        }
    });
    for_column_blocks(width, [&](uint64_t first, uint64_t end) {
        uint64_t next[column_block];
        for (uint64_t c = first; c < end; ++c) next[c - first] = column_start[c];
        for (uint64_t r = 0; r + 1 < height; ++r)
            for (uint64_t c = first; c < end; ++c) {
                EdgePoints& e = down[c + r * width];
                uint64_t& n = next[c - first];
                e.first = static_cast<uint32_t>(n);
                if (e.count == 0) continue;
                const float3 p0 = position(c, r), p1 = position(c, r + 1);
                for (uint64_t k = 1; k <= e.count; ++k) {
                    const float3 p = split_point(p0, p1, k, e.count);
                    store_vec3(v[n + k - 1], p.x, p.y, p.z);
                }
                n += e.count;
            }
    });

    // Bands of grid rows triangulate their cell rows, each row writing its triangles at its
    // room's offset. With normals, a band adds each cell's triangles to the normal sums of the
    // vertices it owns while they are at hand, and triangulates the cell row before it once more,
    // a cell at a time into a scratch list, for the sums of its first grid row; a band's
    // vertices are finished when it ends. Rows in which a cell ended early are then closed up.
    const std::span<const interopmesh::Vec3> points(v, point_count);
    std::unique_ptr<float[]> angles;
    if (normals) {
        allocate_normals(*mesh);
        angles.reset(new float[point_count]);
    }
    std::unique_ptr<uint64_t[]> made(new uint64_t[height - 1]);
    oneapi::tbb::enumerable_thread_specific<std::vector<interopmesh::Face>> scratch_cells;
    mesh_port::for_row_bands(height, [&](uint64_t first, uint64_t end) {
        BandNormalSums sums(*mesh, layout, angles.get(), first, end);
        if (normals) {
            sums.start();
            if (first > 0) {
                std::vector<interopmesh::Face>& scratch = scratch_cells.local();
                for (uint64_t i = 0; i + 1 < width; ++i) {
                    const std::array<SubdividedEdge, 4> cell = layout.cell_edges(i, first - 1);
                    uint64_t room_of_cell = 2;
                    for (const SubdividedEdge& e : cell) room_of_cell += e.inserted_count;
                    if (scratch.size() < room_of_cell) {
                        // Freed before the larger list is taken, at exactly its size: the
                        // memory check counts no more.
                        std::vector<interopmesh::Face>().swap(scratch);
                        scratch.resize(room_of_cell);
                    }
                    FaceWriter out(scratch.data(), room_of_cell);
                    triangulate_cell(points, cell, out);
                    sums.add(first - 1, scratch.data(), out.size());
                }
            }
        }
        for (uint64_t r = first; r < end && r + 1 < height; ++r) {
            interopmesh::Face* faces = mesh->triangles + room[r];
            FaceWriter out(faces, room[r + 1] - room[r]);
            for (uint64_t i = 0; i + 1 < width; ++i) {
                // The points of a vertical edge lie with the rest of their column, far from the
                // row's: ask for those of the edge a few cells on.
                if (i + cell_prefetch < width) {
                    const EdgePoints& ahead = layout.down_edge(i + cell_prefetch, r);
                    if (ahead.count) __builtin_prefetch(&v[ahead.first]);
                }
                const uint64_t before = out.size();
                triangulate_cell(points, layout.cell_edges(i, r), out);
                if (normals) sums.add(r, faces + before, out.size() - before);
            }
            made[r] = out.size();
        }
        if (normals) sums.finish();
    });
    angles.reset();
    layout.row_triangles.reserve(height);
    layout.row_triangles.push_back(0);
    for (uint64_t r = 0; r + 1 < height; ++r) layout.row_triangles.push_back(layout.row_triangles[r] + made[r]);
    made.reset();
    close_row_gaps(mesh->triangles, room, layout.row_triangles);
    // The face array keeps its allocated size; only the triangles made count.
    mesh->triangle_count = static_cast<uint32_t>(layout.row_triangles[height - 1]);
    layout.across.reset();

    if (normals) {
        const SmoothingRun passes = smooth_adaptive_normals(*mesh, layout, smoothing, most_passes);
        if (run) *run = passes;
        if (passes.end == SmoothingRun::End::unsettled) {
            bridge.on_message(unsettled_smoothing_message(smoothing, most_passes).c_str());
            return nullptr;
        }
    }
    bridge.on_memory_reserved(mesh_report_bytes(*mesh));
    return mesh.release();
}

}  // namespace shm
