/*
 * Applies 3 x 3 filters to grid maps. Every filter builds its window with window_at, reads only
 * maps it does not write, and stores results either in a caller's dst map or in a freshly
 * allocated map that replaces the target once all rows are done. smooth_masked is one template
 * that serves both float and float2 maps, through the small weighted, sum_of and divided
 * overloads. min_smooth runs a clamped path on the edge columns and an unclamped fast path on the
 * interior, and both paths add the same terms in the same order.
 */
#include "rivers/grid_filters.h"

#include "rivers/parallel_rows.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <algorithm>

namespace rivers {

namespace {

// The clamped neighbour indices of a 3 x 3 window: position 0, 1, 2 for offset -1, 0, +1.
struct Window {
    int xs[3];
    int64_t rows[3];  // row offsets into the cells (row index * stride)
};

// Clamping repeats the edge cell in place of the missing neighbour. At x = 0, xs is {0, 0, 1}, so
// column 0 is counted twice: once with the weight of the left position and once with the centre or
// edge weight. On a width of 1, all three entries are 0.
inline Window window_at(int x, int y, int width, int height, int stride) {
    Window w;
    w.xs[0] = std::max(x - 1, 0);
    w.xs[1] = x;
    w.xs[2] = std::min(x + 1, width - 1);
    w.rows[0] = int64_t{std::max(y - 1, 0)} * stride;
    w.rows[1] = int64_t{y} * stride;
    w.rows[2] = int64_t{std::min(y + 1, height - 1)} * stride;
    return w;
}

// Position weight of the integer set: 21 corner, 31 edge, the given centre weight.
inline float integer_weight(int i, int j, float centre) {
    // The eight non-centre weights sum to 4 * 21 + 4 * 31 = 208. That is where the divisor 48 * cf
    // + 208 in blend_banks and the 220 (208 + 12) in smooth_bed come from.
    if (i == 1 && j == 1) return centre;
    return (i == 1 || j == 1) ? 31.0f : 21.0f;
}

template <class T>
inline T weighted(const T& v, float w) {
    return v * w;
}
inline float2 sum_of(float2 a, float2 b) { return a + b; }
inline float sum_of(float a, float b) { return a + b; }
inline float2 divided(float2 v, float w) { return float2(v.x / w, v.y / w); }
inline float divided(float v, float w) { return v / w; }

template <class T>
void smooth_masked(RiversContext& context, std::unique_ptr<Map<T>>& target, const Map<float>& mask, bool all, bool zero,
                   float cf, float of) {
    // The level is taken as square. target and mask must cover at least side x side, and each
    // keeps its own width as its stride, so the two windows are built separately.
    const int side = context.level->resolution.height;
    const Map<T>& old = *target;
    auto fresh = std::make_unique<Map<T>>(Resolution{side, side});
    // With cf = 1 the centre weighs 48, so a fully masked window totals 256.
    const float centre = 48.0f * cf;
    const T none{};
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int64_t c = x + int64_t{y} * old.width;
            const bool inside = mask.data[x + int64_t{y} * mask.width] > 0.0f;
            T value = zero ? none : old.data[c];
            if (all || inside) {
                const Window wo = window_at(x, y, side, side, old.width);
                const Window wm = window_at(x, y, side, side, mask.width);
                T sum = none;
                float total = 0.0f;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        // The negated test also skips NaN mask values, not only values of 0 or
                        // below.
                        if (!(mask.data[wm.rows[i] + wm.xs[j]] > 0.0f)) continue;
                        const float w = integer_weight(i, j, centre);
                        total += w;
                        sum = sum_of(sum, weighted(old.data[wo.rows[i] + wo.xs[j]], w));
                    }
                if (total > 0.0f) {
                    value = divided(sum, total);
                    // The scaling by of applies only to cells outside the mask, which are reached
                    // only when all is set.
                    if (!inside) value = weighted(value, of);
                }
            }
            fresh->at(x, y) = value;
        }
    }
    // The swap waits until the loop ends, because every row reads neighbours from old.
    target = std::move(fresh);
}

}  // namespace

void min_smooth(const Map<float>& src, Map<float>& dst) {
    const int width = dst.width;
    const int height = dst.height;
    const float weights[3][3] = {{smooth_corner, smooth_edge, smooth_corner},
                                 {smooth_edge, smooth_centre, smooth_edge},
                                 {smooth_corner, smooth_edge, smooth_corner}};
    const auto& w = weights;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{width} * height))
    for (int y = 0; y < height; ++y) {
        float* out = &dst.at(0, y);
        const auto cell = [&](int x) {
            const Window win = window_at(x, y, width, height, src.width);
            float mean = 0.0f;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) mean += weights[i][j] * src.data[win.rows[i] + win.xs[j]];
            const float own = src.data[win.rows[1] + x];
            // A NaN in either own or mean makes the comparison false, so the cell keeps own.
            out[x] = own > mean ? mean : own;
        };
        // Below width 3 there is no unclamped interior column, so every column takes the clamped
        // path.
        if (width < 3) {
            for (int x = 0; x < width; ++x) cell(x);
            continue;
        }
        // Columns 1 .. width - 2 need no clamping: the same sum in the same order.
        const Window win = window_at(0, y, width, height, src.width);
        const float* r0 = src.data + win.rows[0];
        const float* r1 = src.data + win.rows[1];
        const float* r2 = src.data + win.rows[2];
        cell(0);
        for (int x = 1; x < width - 1; ++x) {
            float mean = 0.0f;
            mean += w[0][0] * r0[x - 1];
            mean += w[0][1] * r0[x];
            mean += w[0][2] * r0[x + 1];
            mean += w[1][0] * r1[x - 1];
            mean += w[1][1] * r1[x];
            mean += w[1][2] * r1[x + 1];
            mean += w[2][0] * r2[x - 1];
            mean += w[2][1] * r2[x];
            mean += w[2][2] * r2[x + 1];
            const float own = r1[x];
            out[x] = own > mean ? mean : own;
        }
        cell(width - 1);
    }
}

void copy_map(const Map<float>& src, Map<float>& dst) {
    const int width = dst.width;
    const int height = dst.height;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{width} * height))
    // Copies dst.width values per row. src must be at least as large as dst.
    for (int y = 0; y < height; ++y) std::copy_n(&src.at(0, y), width, &dst.at(0, y));
}

void smooth_flow_masked(RiversContext& context, std::unique_ptr<Map<float2>>& target, const Map<float>& mask, bool all,
                        bool zero, float cf, float of) {
    smooth_masked(context, target, mask, all, zero, cf, of);
}

void smooth_map_masked(RiversContext& context, std::unique_ptr<Map<float>>& target, const Map<float>& mask, bool all,
                       bool zero, float cf, float of) {
    smooth_masked(context, target, mask, all, zero, cf, of);
}

void smooth_bed(RiversContext& context, const Map<float>& mask) {
    const Map<float>& bed = *context.bed_height;
    const Map<float>& surface = *context.level->height;
    const int width = bed.width;
    const int height = bed.height;
    auto fresh = std::make_unique<Map<float>>(bed.resolution);
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{width} * height))
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Window wb = window_at(x, y, width, height, bed.width);
            const Window wm = window_at(x, y, width, height, mask.width);
            const float b = bed.at(x, y);
            // The bed is held strictly below the level's surface.
            const float ceiling = surface.at(x, y) - 0.00001f;
            float value;
            // A cell whose mask is negative still takes this branch, but its own position adds no
            // weight, because neighbours count only when their mask is above 0.
            if (mask.at(x, y) != 0.0f) {
                float sum = 0.0f, total = 0.0f;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        if (!(mask.data[wm.rows[i] + wm.xs[j]] > 0.0f)) continue;
                        const float w = integer_weight(i, j, 12.0f);
                        total += w;
                        sum += w * bed.data[wb.rows[i] + wb.xs[j]];
                    }
                // When no masked neighbour is found, the bed value is kept unchanged.
                value = total > 0.0f ? std::min(sum / total, ceiling) : b;
            } else {
                float sum = 0.0f;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        sum += integer_weight(i, j, 12.0f) * std::min(bed.data[wb.rows[i] + wb.xs[j]], b);
                value = std::min(std::min(sum / 220.0f, ceiling), b);
            }
            fresh->at(x, y) = value;
        }
    }
    context.bed_height = std::move(fresh);
}

void blend_banks(RiversContext& context, std::unique_ptr<Map<float>>& target, const Map<float>& visits, float cf) {
    const Map<float>& old = *target;
    const Map<float>& bed = *context.bed_height;
    const int width = old.width;
    const int height = old.height;
    auto fresh = std::make_unique<Map<float>>(old.resolution);
    const float centre_weight = 48.0f * cf;
    const float divisor = 48.0f * cf + 208.0f;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{width} * height))
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Window wt = window_at(x, y, width, height, old.width);
            const Window wv = window_at(x, y, width, height, visits.width);
            float nearby = 0.0f;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) nearby += visits.data[wv.rows[i] + wv.xs[j]];
            // Blend strength grows linearly with the visits in the window. 10 visits give o = 0.4,
            // and 25 or more give o = 1, meaning the mean fully replaces the cell.
            const float o = std::min(25.0f, nearby) * 0.04f;
            auto t = [&](int i, int j) { return old.data[wt.rows[i] + wt.xs[j]]; };
            const float l = t(1, 1);
            const float corners = t(0, 0) + t(0, 2) + t(2, 0) + t(2, 2);
            const float edges = t(0, 1) + t(1, 0) + t(1, 2) + t(2, 1);
            float u = (21.0f * corners + 31.0f * edges + centre_weight * l) / divisor;
            const float v = visits.at(x, y);
            const float b = bed.at(x, y);
            // The bed acts as a one-sided guard. A visited cell may not be smoothed up above the
            // bed, and an unvisited cell may not be smoothed down below it; in either case the
            // cell keeps its own value l.
            if (v > 0.0f && u > b) u = l;
            if (v <= 0.0f && u < b) u = l;
            // With o = 0, meaning no visits nearby, the cell is copied unchanged.
            fresh->at(x, y) = (1.0f - o) * l + o * u;
        }
    }
    target = std::move(fresh);
}

}  // namespace rivers
