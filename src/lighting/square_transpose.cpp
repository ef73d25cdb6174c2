#include "lighting/square_transpose.h"

#include "platform/parallel.h"

#include <algorithm>
#include <cstring>

namespace ispc_lighting {

namespace {

// Tiles of 16 x 16 cells: a tile row of the source is one cache line, and the tile goes
// through a small buffer so that each destination line is written whole, once (a column of a
// grid whose side is a power of two falls into one cache set).
constexpr int64_t kTile = 16;

// Copies n cells; whole tile lines with a fixed size, so the copy is inlined.
template <class T>
void copy_cells(T* dst, const T* src, int64_t n) {
    if (n == kTile)
        std::memcpy(dst, src, sizeof(T) * kTile);
    else
        std::memcpy(dst, src, sizeof(T) * static_cast<size_t>(n));
}

template <class T>
struct Tile {
    T cells[kTile][kTile];
    int64_t rows = 0, columns = 0;

    // Rows y0 .. of columns x0 .. of a grid with row stride n.
    void read(const T* grid, int64_t n, int64_t y0, int64_t x0) {
        for (int64_t y = 0; y < rows; ++y) copy_cells(cells[y], grid + (y0 + y) * n + x0, columns);
    }
    // The tile transposed, into rows x0 .. of columns y0 ..
    void write_transposed(T* grid, int64_t n, int64_t y0, int64_t x0) const {
        for (int64_t x = 0; x < columns; ++x) {
            T line[kTile];
            for (int64_t y = 0; y < kTile; ++y) line[y] = cells[y][x];
            copy_cells(grid + (x0 + x) * n + y0, line, rows);
        }
    }
};

// Tasks take blocks of 128 x 128 cells, so the pages a task reads and writes stay few.
constexpr int64_t kBlock = 128;

int64_t block_count(int64_t n) { return (n + kBlock - 1) / kBlock; }

// Calls tile(y0, x0, rows, columns) for every tile of the block at (by, bx).
template <class Tiles>
void for_each_tile(int64_t n, int64_t by, int64_t bx, Tiles&& tile) {
    const int64_t y_end = std::min(n, (by + 1) * kBlock), x_end = std::min(n, (bx + 1) * kBlock);
    for (int64_t y0 = by * kBlock; y0 < y_end; y0 += kTile)
        for (int64_t x0 = bx * kBlock; x0 < x_end; x0 += kTile)
            tile(y0, x0, std::min(kTile, y_end - y0), std::min(kTile, x_end - x0));
}

template <class T>
void transpose_in_place(T* grid, int32_t side) {
    const int64_t n = side, blocks = block_count(n);
    // Each block on or above the diagonal swaps its tiles with the mirror tiles; a tile on the
    // diagonal (mirror of itself) only with the tiles after it.
    platform::parallel_for(0, blocks * blocks, [&](int64_t b) {
        const int64_t by = b / blocks, bx = b % blocks;
        if (bx < by) return;
        Tile<T> a, m;
        for_each_tile(n, by, bx, [&](int64_t y0, int64_t x0, int64_t rows, int64_t columns) {
            if (x0 < y0) return;
            a.rows = m.columns = rows;
            a.columns = m.rows = columns;
            a.read(grid, n, y0, x0);
            m.read(grid, n, x0, y0);
            a.write_transposed(grid, n, y0, x0);
            m.write_transposed(grid, n, x0, y0);
        });
    });
}

}  // namespace

void transpose_square(const float* src, float* dst, int32_t side) {
    const int64_t n = side, blocks = block_count(n);
    platform::parallel_for(0, blocks * blocks, [&](int64_t b) {
        Tile<float> t;
        for_each_tile(n, b / blocks, b % blocks, [&](int64_t y0, int64_t x0, int64_t rows, int64_t columns) {
            t.rows = rows;
            t.columns = columns;
            t.read(src, n, y0, x0);
            t.write_transposed(dst, n, y0, x0);
        });
    });
}

void transpose_square_in_place(int32_t* grid, int32_t side) { transpose_in_place(grid, side); }

void transpose_square_in_place(float* grid, int32_t side) { transpose_in_place(grid, side); }

}  // namespace ispc_lighting
