// Factor-two resampling of float grids: magic-kernel halving ([1 3 3 1] / 8 per axis), its
// sharpened variant ([-1/4 3/2 -1/4] per axis after halving) and the cell-centred doubling
// tap (3/4, 1/4 per axis). Every index that could leave the grid is clamped to its edge.
#pragma once

#include "grid/map.h"
#include "platform/parallel.h"

#include <algorithm>
#include <memory>

class resampling {
public:
    // Half-size map, (W >> 1) x (H >> 1), each cell from downsample_magic_at.
    template <class T>
    static std::unique_ptr<Map<T>> downsample_map_magic(Map<T>* fine) {
        auto coarse = std::make_unique<Map<T>>(fine->resolution >> 1);
        Map<T>* out = coarse.get();
        platform::parallel_for(0, out->height, [&](int64_t row) {
            const int y = static_cast<int>(row);
            for (int x = 0; x < out->width; ++x) out->at(x, y) = downsample_magic_at(fine, int2(x, y));
        });
        return coarse;
    }

    // Halving followed by sharpening; the intermediate is freed before returning.
    template <class T>
    static std::unique_ptr<Map<T>> downsample_map_magic_sharp(Map<T>* fine) {
        auto halved = downsample_map_magic(fine);
        return sharpen_map_magic(halved.get());
    }

    // One coarse cell: the 4 x 4 fine cells around (2x, 2y) weighted by the outer product of
    // [1, 3, 3, 1], summed row by row in float, then scaled by 1/64.
    template <class T>
    static T downsample_magic_at(Map<T>* fine, int2 coarse_cell) {
        const int w = fine->resolution.width;
        const int h = fine->resolution.height;
        const int cx = 2 * coarse_cell.x;
        const int cy = 2 * coarse_cell.y;
        const int cols[4] = {std::max(cx - 1, 0), cx, std::min(cx + 1, w - 1), std::min(cx + 2, w - 1)};
        const int rows[4] = {std::max(cy - 1, 0), cy, std::min(cy + 1, h - 1), std::min(cy + 2, h - 1)};
        static constexpr T weight[4] = {T(1), T(3), T(3), T(1)};
        T sum = fine->at(cols[0], rows[0]);
        for (int j = 0; j < 4; ++j) {
            for (int i = (j == 0 ? 1 : 0); i < 4; ++i) {
                sum += (weight[i] * weight[j]) * fine->at(cols[i], rows[j]);
            }
        }
        return sum * T(0.015625);
    }

    // One fine cell from the coarse map: 9/16 of the nearest coarse cell, 3/16 of each of its
    // two neighbours towards the fine cell, 1/16 of the diagonal one.
    template <class T>
    static T upsample_magic_at(Map<T>* coarse, int2 fine_cell) {
        const int w = coarse->resolution.width;
        const int h = coarse->resolution.height;
        const int mx = fine_cell.x >> 1;
        const int my = fine_cell.y >> 1;
        const int x1 = clamp_index((fine_cell.x & 1) ? mx + 1 : mx - 1, w);
        const int y1 = clamp_index((fine_cell.y & 1) ? my + 1 : my - 1, h);
        const int x0 = clamp_index(mx, w);
        const int y0 = clamp_index(my, h);
        T r = T(9) * coarse->at(x0, y0);
        r += T(3) * coarse->at(x1, y0);
        r += T(3) * coarse->at(x0, y1);
        r += coarse->at(x1, y1);
        return r * T(0.0625);
    }

private:
    // Raised to 0 first, then lowered to n - 1.
    static int clamp_index(int i, int n) { return std::min(std::max(i, 0), n - 1); }

    template <class T>
    static std::unique_ptr<Map<T>> sharpen_map_magic(Map<T>* src) {
        auto out = std::make_unique<Map<T>>(src->resolution);
        Map<T>* dst = out.get();
        const int w = src->width;
        const int h = src->height;
        platform::parallel_for(0, h, [&](int64_t row) {
            const int y = static_cast<int>(row);
            const int yu = std::max(y - 1, 0);
            const int yd = std::min(y + 1, h - 1);
            for (int x = 0; x < w; ++x) {
                const int xl = std::max(x - 1, 0);
                const int xr = std::min(x + 1, w - 1);
                const T corners = ((src->at(xr, yu) + src->at(xl, yu)) + src->at(xl, yd)) + src->at(xr, yd);
                const T edges = ((src->at(xr, y) + src->at(x, yu)) + src->at(xl, y)) + src->at(x, yd);
                dst->at(x, y) = (corners * T(0.0625) - edges * T(0.375)) + T(2.25) * src->at(x, y);
            }
        });
        return out;
    }
};
