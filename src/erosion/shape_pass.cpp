// The shape pass: a 3 x 3 filter that wears steep and convex cells down towards their lower
// neighbours and fills concave cells on gentle slopes. The change of every cell is computed
// from the unchanged heights into the scratch grid first and added afterwards.
#include "erosion/float_ops.h"
#include "erosion/lanes.h"
#include "erosion/parallel_erosion.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace parallel_erosion {

namespace {

struct ShapeConstants {
    float r;  // the layer's cell length in height units
    float k;  // slope weight
    float shape_factor;
    float curvature_factor;
};

// Adds the part of a neighbour lower than the centre to the drop sums. A neighbour that is
// not lower adds +0, which leaves both sums as they are (sw is never -0).
template <class T>
void add_drop(T H0, T nbh, float r, T& sw, T& sd) {
    const T delta = H0 - nbh;
    const T q = delta / r;
    const T qd = q * delta;
    const T zero = splat<T>(0.0f);
    sw = sw + (H0 > nbh ? q : zero);
    sd = sd - (H0 > nbh ? qd : zero);
}

// Height change of a cell from its 3 x 3 neighbourhood, before the wetness factor.
template <class T>
T shape_change(T H0, T N, T S, T W, T E, T NW, T NE, T SW, T SE, const ShapeConstants& s) {
    const T zero = splat<T>(0.0f);
    const T cv = H0 - ((((NE + NW) + SW) + SE) * 0.7071f + (((W + N) + E) + S)) * 0.1464472f;

    T sw = zero, sd = zero;
    add_drop(H0, NW, s.r, sw, sd);
    add_drop(H0, N, s.r, sw, sd);
    add_drop(H0, NE, s.r, sw, sd);
    add_drop(H0, W, s.r, sw, sd);
    add_drop(H0, E, s.r, sw, sd);
    add_drop(H0, SW, s.r, sw, sd);
    add_drop(H0, S, s.r, sw, sd);
    add_drop(H0, SE, s.r, sw, sd);
    const T mean_drop = sd / sw;
    sd = sw > zero ? mean_drop : sd;

    const T gx = ((((E + NE) + E) + SE) - (((W + NW) + W) + SW)) * 0.125f;
    const T gy = ((((S + SW) + S) + SE) - (((N + NW) + N) + NE)) * 0.125f;
    const T g = root(gy * gy + gx * gx);

    const float q9 = (s.k * s.k) * 0.9f;
    const T R = ((g * (1.0f - q9)) - (q9 * sd)) * s.k;
    const T v = (larger(zero, R - s.r * 0.3f) * 0.7f + larger(zero, R - s.r) * 30.0f) +
                (((1.0f - s.k) * 0.02f) * s.curvature_factor) * cv;
    return larger(sd, v * -1.0f) * s.shape_factor;
}

// Three rows of a grid around row y (clamped at the top and bottom edges).
struct Rows {
    const float* up;
    const float* mid;
    const float* down;
    Rows(const Map<float>& g, int y)
        : up(&g.at(0, std::max(y - 1, 0))), mid(&g.at(0, y)), down(&g.at(0, std::min(y + 1, g.height - 1))) {}
};

// The row's grids for one computing loop row.
struct ShapeRow {
    Rows h;         // heights
    Rows v;         // wetness (M = 1)
    float* wet_next;
    float* scratch;
    float* erosion;
};

// Cells x .. x + lanes - 1 of a row, whose left and right neighbours start at columns xl and
// xr (x - 1 and x + 1 inside the row, clamped at its edges): the staged change, added to the
// erosion grid; with M = 1 scaled by the spread wetness, which is stored in wet_next.
template <int M, class T>
void shape_cells(const ShapeRow& row, int x, int xl, int xr, const ShapeConstants& s) {
    const Rows& h = row.h;
    const T H0 = load<T>(h.mid + x);
    const T N = load<T>(h.up + x), S = load<T>(h.down + x), W = load<T>(h.mid + xl), E = load<T>(h.mid + xr);
    const T NW = load<T>(h.up + xl), NE = load<T>(h.up + xr), SW = load<T>(h.down + xl), SE = load<T>(h.down + xr);
    T dh = shape_change(H0, N, S, W, E, NW, NE, SW, SE, s);
    if constexpr (M == 1) {
        // Wetness spreads to a cell from every neighbour lying below it by more than a set
        // drop (larger for diagonal neighbours).
        const Rows& v = row.v;
        const T te = H0 - s.r * 0.35773504f;
        const T td = H0 - (s.r * 0.35773504f) * 1.4142135f;
        T w = load<T>(v.mid + x);
        auto take = [&w](T nbh, T threshold, T nbw) {
            const T wider = w < nbw ? nbw : w;
            w = nbh < threshold ? wider : w;
        };
        take(N, te, load<T>(v.up + x));
        take(W, te, load<T>(v.mid + xl));
        take(E, te, load<T>(v.mid + xr));
        take(S, te, load<T>(v.down + x));
        take(NW, td, load<T>(v.up + xl));
        take(NE, td, load<T>(v.up + xr));
        take(SW, td, load<T>(v.down + xl));
        take(SE, td, load<T>(v.down + xr));
        store(row.wet_next + x, w);
        dh = dh * w;
    }
    store(row.scratch + x, dh);
    store(row.erosion + x, load<T>(row.erosion + x) + dh);
}

// One row of the computing loop, width w: the edge columns cell by cell, the rest four cells
// at a time where four fit.
template <int M>
void shape_row(const ShapeRow& row, int w, const ShapeConstants& s) {
    shape_cells<M, float>(row, 0, 0, std::min(1, w - 1), s);
    int x = 1;
    for (; x + lane_count <= w - 1; x += lane_count) shape_cells<M, Lanes>(row, x, x - 1, x + 1, s);
    for (; x < w - 1; ++x) shape_cells<M, float>(row, x, x - 1, x + 1, s);
    if (w > 1) shape_cells<M, float>(row, w - 1, w - 2, w - 1, s);
}

// Adds the staged change to the heights and clears the scratch grid.
void add_scratch(Map<float>& heights, Map<float>& scratch) {
    platform::parallel_for(0, heights.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        float* h = &heights.at(0, y);
        float* dh = &scratch.at(0, y);
        for (int x = 0; x < heights.width; ++x) {
            h[x] += dh[x];
            dh[x] = 0.0f;
        }
    });
}

}  // namespace

template <int M>
void ParallelErosion::shape(SpectralLayer& layer) {
    Map<float>& H = *layer.height;
    Map<float>& scratch = *layer.scratch;
    Map<float>& erosion = *layer.erosion;
    const Resolution res = layer.resolution;
    const ShapeConstants s{cell_length(params, H.width), params.shape_slope_weight, shape_factor, curvature_factor};

    if constexpr (M == 1) {
        Map<float>& flow = *layer.flow;
        Map<float>& wet = *layer.wetness;
        platform::parallel_for(0, res.height, [&](int64_t row) {
            const int y = static_cast<int>(row);
            const float* f = &flow.at(0, y);
            float* v = &wet.at(0, y);
            for (int x = 0; x < res.width; ++x) {
                const float fw = min_of(1.0f, 0.25f * f[x]);
                v[x] = fw > v[x] ? fw : v[x];
            }
        });
    }

    platform::parallel_for(0, res.height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        const Rows h(H, y);
        const ShapeRow r{h, M == 1 ? Rows(*layer.wetness, y) : h, M == 1 ? &layer.wetness_next->at(0, y) : nullptr,
                         &scratch.at(0, y), &erosion.at(0, y)};
        shape_row<M>(r, res.width, s);
    });

    add_scratch(H, scratch);
    if constexpr (M == 1) std::swap(layer.wetness, layer.wetness_next);
}

template void ParallelErosion::shape<0>(SpectralLayer&);
template void ParallelErosion::shape<1>(SpectralLayer&);

}  // namespace parallel_erosion
