// The mesh port's block loops: indices in blocks of a fixed size, and grid rows in bands, the
// blocks or bands in parallel.
#pragma once

#include "platform/parallel.h"

#include <algorithm>
#include <cstdint>

namespace mesh_port {

// Calls f(i) once for every first <= i < last. Block k covers first + k * step up to (but
// excluding) min(last, first + (k + 1) * step) in increasing order; blocks run in parallel.
// One block runs directly on the calling thread; an empty range calls nothing.
template <class F>
void parallel_for(int64_t first, int64_t last, int64_t step, const F& f) {
    if (step <= 0 || last <= first) return;
    const int64_t blocks = (last - first + step - 1) / step;
    auto block = [&](int64_t k) {
        const int64_t begin = first + k * step;
        const int64_t end = std::min(last, begin + step);
        for (int64_t i = begin; i < end; ++i) f(i);
    };
    if (blocks == 1) {
        block(0);
        return;
    }
    platform::parallel_for(0, blocks, block);
}

// The rows of each band of for_row_bands (the last may hold fewer).
constexpr uint64_t row_band_size(uint64_t rows, uint64_t most = 32) { return std::clamp<uint64_t>(rows / 64, 1, most); }

// Calls f(first_row, end_row) for consecutive bands of rows covering [0, rows), the bands in
// parallel. For passes in which a band also reads (and recomputes) the row before it: bands of
// up to `most` rows keep that extra row a small part of the work, and at least 64 bands (when
// there are that many rows) keep every thread busy.
template <class F>
void for_row_bands(uint64_t rows, const F& f, uint64_t most = 32) {
    const uint64_t band = row_band_size(rows, most);
    platform::parallel_for(0, int64_t((rows + band - 1) / band), [&](int64_t b) {
        const uint64_t first = uint64_t(b) * band;
        f(first, std::min(rows, first + band));
    });
}

// The most columns of one tile of for_grid_tiles.
constexpr uint64_t grid_tile_columns = 4096;

// Calls f(x0, x1, first_row, end_row) for tiles of a width x height grid: bands of rows as in
// for_row_bands (up to `most` rows), each cut into runs of at most grid_tile_columns columns, so
// that what a tile keeps for its columns stays small however wide the grid. The tiles run in
// parallel.
template <class F>
void for_grid_tiles(uint64_t width, uint64_t height, uint64_t most, const F& f) {
    constexpr uint64_t columns = grid_tile_columns;
    const uint64_t band = row_band_size(height, most);
    const uint64_t across = (width + columns - 1) / columns, bands = (height + band - 1) / band;
    platform::parallel_for(0, int64_t(across * bands), [&](int64_t k) {
        const uint64_t x0 = uint64_t(k) % across * columns, first = uint64_t(k) / across * band;
        f(x0, std::min(width, x0 + columns), first, std::min(height, first + band));
    });
}

}  // namespace mesh_port
