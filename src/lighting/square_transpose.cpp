#include "lighting/square_transpose.h"

#include <algorithm>
#include <utility>

#include "platform/parallel.h"

namespace ispc_lighting {

namespace {

constexpr int32_t kTile = 32;

int32_t tiles(int32_t side) { return (side + kTile - 1) / kTile; }

}  // namespace

void transpose_square(const float* src, float* dst, int32_t side) {
    const int64_t n = side;
    platform::parallel_for(0, tiles(side), [&](int64_t ty) {
        const int64_t y0 = ty * kTile, y1 = std::min<int64_t>(y0 + kTile, n);
        for (int64_t x0 = 0; x0 < n; x0 += kTile) {
            const int64_t x1 = std::min<int64_t>(x0 + kTile, n);
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = x0; x < x1; ++x) dst[x * n + y] = src[y * n + x];
        }
    });
}

void transpose_square_in_place(int32_t* grid, int32_t side) {
    const int64_t n = side;
    // Row of tiles ty swaps its tiles right of the diagonal with their mirror images.
    platform::parallel_for(0, tiles(side), [&](int64_t ty) {
        const int64_t y0 = ty * kTile, y1 = std::min<int64_t>(y0 + kTile, n);
        for (int64_t x0 = y0; x0 < n; x0 += kTile) {
            const int64_t x1 = std::min<int64_t>(x0 + kTile, n);
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = std::max(x0, y + 1); x < x1; ++x) std::swap(grid[y * n + x], grid[x * n + y]);
        }
    });
}

}  // namespace ispc_lighting
