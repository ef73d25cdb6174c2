// Transposing square grids of 32-bit cells (floats or integers), in parallel tiles: the sweeps
// march the directions that step along x on transposed copies, so that every front crosses
// rows.
#pragma once

#include <cstdint>

namespace ispc_lighting {

// dst(x, y) = src(y, x) for a side x side grid; dst and src do not overlap.
void transpose_square(const float* src, float* dst, int32_t side);

// grid(x, y) and grid(y, x) swapped for every pair of cells.
void transpose_square_in_place(int32_t* grid, int32_t side);
void transpose_square_in_place(float* grid, int32_t side);

}  // namespace ispc_lighting
