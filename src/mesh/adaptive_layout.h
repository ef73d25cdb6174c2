// Where the points and triangles of an adaptive heightfield mesh lie. Points: the grid points
// first (point i + r width for grid point (i, r)), then the points inserted on the horizontal
// edges, row by row, then those on the vertical edges, column by column; the points of one
// edge are consecutive. Triangles: cell row by cell row, each cell's after the previous cell's.
#pragma once

#include "mesh/cell_triangulation.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The points inserted on one grid edge: `count` points from index `first` on (first is
// meaningful only when count is nonzero).
struct EdgePoints {
    uint32_t first;
    uint32_t count;
};
static_assert(sizeof(EdgePoints) == 8);

struct AdaptiveLayout {
    uint64_t width = 0;
    uint64_t height = 0;
    // Edge from grid point (i, r) to (i + 1, r), at i + r (width - 1).
    std::unique_ptr<EdgePoints[]> across;
    // Edge from grid point (c, r) to (c, r + 1), at c + r width: stored row by row, so a row
    // of cells finds its edges side by side.
    std::unique_ptr<EdgePoints[]> down;
    // row_points[r] .. row_points[r + 1]: the points inserted on the horizontal edges of grid
    // row r (height + 1 entries; row_points[height] is the first point of a vertical edge).
    std::vector<uint64_t> row_points;
    // row_triangles[r] .. row_triangles[r + 1]: the triangles of cell row r (height entries).
    std::vector<uint64_t> row_triangles;

    const EdgePoints& across_edge(uint64_t i, uint64_t r) const { return across[i + r * (width - 1)]; }
    const EdgePoints& down_edge(uint64_t c, uint64_t r) const { return down[c + r * width]; }

    // The four edges of cell (i, r) in ring order (bottom, left, top, right), as the cell
    // triangulation takes them.
    std::array<SubdividedEdge, 4> cell_edges(uint64_t i, uint64_t r) const {
        const uint32_t k00 = static_cast<uint32_t>(i + r * width), k01 = static_cast<uint32_t>(k00 + width);
        const EdgePoints bottom = across_edge(i, r), left = down_edge(i, r);
        const EdgePoints top = across_edge(i, r + 1), right = down_edge(i + 1, r);
        return {SubdividedEdge{k00, k00 + 1, bottom.first, bottom.count}, SubdividedEdge{k00, k01, left.first, left.count},
                SubdividedEdge{k01, k01 + 1, top.first, top.count},
                SubdividedEdge{k00 + 1, k01 + 1, right.first, right.count}};
    }

    // True when vertex v lies on grid row r: one of its grid points or a point inserted on one
    // of its horizontal edges. Every other vertex of cell row r's triangles lies on grid row
    // r + 1 or on a vertical edge of the cell row, which no other cell row touches.
    bool on_grid_row(uint64_t v, uint64_t r) const {
        return v - r * width < width || v - row_points[r] < row_points[r + 1] - row_points[r];
    }

    // Calls f(begin, end) for ranges of vertices that together are those of grid rows
    // [first_row, end_row) (as on_grid_row counts them) and those inserted on the vertical
    // edges of cell rows [first_row, min(end_row, height - 1)). Bands of rows that cover
    // [0, height) visit every vertex exactly once.
    template <class F>
    void for_band_vertices(uint64_t first_row, uint64_t end_row, const F& f) const {
        f(first_row * width, end_row * width);
        f(row_points[first_row], row_points[end_row]);
        for (uint64_t r = first_row; r < end_row && r + 1 < height; ++r)
            for (uint64_t c = 0; c < width; ++c) {
                const EdgePoints& e = down_edge(c, r);
                if (e.count) f(uint64_t{e.first}, uint64_t{e.first} + e.count);
            }
    }
};
