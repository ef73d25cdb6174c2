// Factor-two resampling of float grids: magic-kernel halving ([1 3 3 1] / 8 per axis), its
// sharpened variant ([-1/4 3/2 -1/4] per axis after halving) and the cell-centred doubling
// tap (3/4, 1/4 per axis). Every index that could leave the grid is clamped to its edge.
#pragma once

#include <algorithm>
#include <memory>

#include "grid/map.h"
#include "platform/parallel.h"

class resampling {
public:
    // Half-size map, (W >> 1) x (H >> 1), each cell from downsample_magic_at.
    template <class T>
    static std::unique_ptr<Map<T>> downsample_map_magic(Map<T>* fine) {
        auto coarse = std::make_unique<Map<T>>(fine->resolution >> 1);
        Map<T>* out = coarse.get();
        // Columns 1 .. last_inner need no clamping: their taps 2x - 1 .. 2x + 2 lie inside.
        const int last_inner = std::min((fine->resolution.width - 3) / 2, out->width - 1);
        platform::parallel_for(0, out->height, [&](int64_t row) {
            const int y = static_cast<int>(row);
            T* dst = &out->at(0, y);
            int x = 0;
            for (; x < std::min(1, out->width); ++x) dst[x] = downsample_magic_at(fine, int2(x, y));
            if (x <= last_inner) {
                const int h = fine->resolution.height;
                const int cy = 2 * y;
                const T* r0 = &fine->at(0, std::max(cy - 1, 0));
                const T* r1 = &fine->at(0, cy);
                const T* r2 = &fine->at(0, std::min(cy + 1, h - 1));
                const T* r3 = &fine->at(0, std::min(cy + 2, h - 1));
                for (; x <= last_inner; ++x) dst[x] = inner_tap(r0, r1, r2, r3, 2 * x - 1);
            }
            for (; x < out->width; ++x) dst[x] = downsample_magic_at(fine, int2(x, y));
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
    // downsample_magic_at for a cell whose four columns c .. c + 3 lie inside the rows given;
    // the same terms in the same order.
    template <class T>
    static T inner_tap(const T* r0, const T* r1, const T* r2, const T* r3, int c) {
        T sum = r0[c];
        sum += T(3) * r0[c + 1];
        sum += T(3) * r0[c + 2];
        sum += T(1) * r0[c + 3];
        sum += T(3) * r1[c];
        sum += T(9) * r1[c + 1];
        sum += T(9) * r1[c + 2];
        sum += T(3) * r1[c + 3];
        sum += T(3) * r2[c];
        sum += T(9) * r2[c + 1];
        sum += T(9) * r2[c + 2];
        sum += T(3) * r2[c + 3];
        sum += T(1) * r3[c];
        sum += T(3) * r3[c + 1];
        sum += T(3) * r3[c + 2];
        sum += T(1) * r3[c + 3];
        return sum * T(0.015625);
    }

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
            const T* up = &src->at(0, std::max(y - 1, 0));
            const T* mid = &src->at(0, y);
            const T* down = &src->at(0, std::min(y + 1, h - 1));
            T* out_row = &dst->at(0, y);
            auto cell = [&](int x, int xl, int xr) {
                const T corners = ((up[xr] + up[xl]) + down[xl]) + down[xr];
                const T edges = ((mid[xr] + up[x]) + mid[xl]) + down[x];
                out_row[x] = (corners * T(0.0625) - edges * T(0.375)) + T(2.25) * mid[x];
            };
            if (w == 0) return;
            cell(0, 0, std::min(1, w - 1));
            for (int x = 1; x < w - 1; ++x) cell(x, x - 1, x + 1);
            if (w > 1) cell(w - 1, w - 2, w - 1);
        });
        return out;
    }
};
