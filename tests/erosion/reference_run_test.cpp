// A whole erosion run against a plain single-threaded rendering of the algorithm, written
// cell by cell and droplet by droplet with no lanes, chunks or atomics: every output bit of
// the engine must match it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "erosion/directions.h"
#include "erosion/parallel_erosion.h"
#include "erosion_fixture.h"
#include "grid/resampling.h"

namespace {

using namespace erosion_test;

// min and max of the operands in the written order; an unordered comparison gives the second.
float mn(float a, float b) { return a < b ? a : b; }
float mx(float a, float b) { return a > b ? a : b; }

// Saturating conversion: NaN gives 0, values at or beyond the int32 limits clamp to INT32_MAX or
// INT32_MIN, and anything else truncates toward zero, so 3.9f gives 3 and -3.9f gives -3. The test
// v == v is false only for NaN.
int32_t to_int(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}
// The same saturating conversion for 64 bits: NaN gives 0, out-of-range values clamp and the rest
// truncate toward zero.
int64_t to_int64(float v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775808.0f) return INT64_MAX;
    if (v <= -9223372036854775808.0f) return INT64_MIN;
    return int64_t(v);
}

// Per-layer schedule factor. e is the fractional part of the level count V, or 1 when V is
// integral. k = max(0, L - (1 - e) - offset) and g = exp(-k·rate)/rate + k - 1/rate, which is 0 at
// k = 0 and grows by about one per layer far out. The result is base^g. Example: L = 0, V = 3.25,
// offset 2.5 gives e = 0.25 and k = 0, so f = 1, and scale_top returns 0.25.
float factor(int L, float V, float offset, float rate, float base, bool scale_top) {
    // A count below one becomes exp(V - 1), which lies below 1. A NaN also fails the test and
    // stays NaN through expf, so the whole result is NaN.
    if (!(V >= 1.0f)) V = expf(V - 1.0f);
    const float frac = V - floorf(V);
    const float e = frac == 0.0f ? 1.0f : frac;
    const float k = mx(0.0f, (float(L) - (1.0f - e)) - offset);
    const float g = (expf(-k * rate) / rate + k) - 1.0f / rate;
    // base^g is computed as exp(g·log base). With base 0.5 and g rising by one per layer, each
    // later layer halves.
    const float f = expf(g * logf(base));
    return (L <= 0 && scale_top) ? f * e : f;
}

// Row-major w by h float grid. Cell (x, y) lives at index x + y·w.
struct Grid {
    int w = 0, h = 0;
    std::vector<float> v;
    Grid() = default;
    Grid(int w_, int h_, float fill = 0.0f) : w(w_), h(h_), v(size_t(w_) * size_t(h_), fill) {}
    float& at(int x, int y) { return v[size_t(x) + size_t(y) * size_t(w)]; }
    float at(int x, int y) const { return v[size_t(x) + size_t(y) * size_t(w)]; }
};

// Value of the finer-grid cell (X, Y) taken from the coarser grid c through the resampling
// library, with c's storage wrapped in a Map view.
float upsample(const Grid& c, int X, int Y) {
    Map<float> m(Resolution{c.w, c.h}, const_cast<float*>(c.v.data()));
    return resampling::upsample_magic_at(&m, int2(X, Y));
}

// Halves a grid through the library downsampler and copies the result into a Grid of the returned
// size. The sharp variant is used for the mask.
Grid halve(const Grid& g, bool sharp) {
    Map<float> m(Resolution{g.w, g.h}, const_cast<float*>(g.v.data()));
    auto out = sharp ? resampling::downsample_map_magic_sharp(&m) : resampling::downsample_map_magic(&m);
    Grid r(out->width, out->height);
    std::memcpy(r.v.data(), out->data, r.v.size() * sizeof(float));
    return r;
}

// One pyramid level. detail is this level minus the upsampled child. acc, weight and pending are
// per-cell accumulators for apply. wet and wet_next are a double buffer that is only allocated
// with a mask.
struct Layer {
    int w, h;
    Grid height, flow, deposition, erosion, detail, mask, wet, wet_next;
    std::vector<int64_t> acc;
    std::vector<int> pending, weight;
    bool has_mask;
};

// State of one droplet across trace rounds. The path arrays hold 12 points: up to 11 come from the
// stepping loop and one more is the final position. level starts below -999999, so the first trace
// takes it from the sampled height.
struct Drop {
    float heights[12], rises[12];
    float px, py;
    float path_x[12], path_y[12];
    int point_count = 0, total_points = 0, uphill_steps = 0;
    bool settled = false, dead = false;
    float level = -999999.875f, previous_level = 0.0f, sediment = 0.0f;
    int direction_index = 0;
};

// Xorshift with shifts 13, 17 and 5. Zero maps to zero, which is why the callers replace a zero
// seed before calling it.
uint32_t xs(uint32_t z) {
    z ^= z << 13;
    z ^= z >> 17;
    z ^= z << 5;
    return z;
}
// Multiplies z by a constant, wrapping modulo 2^32, and scales the product into a float fraction.
// erode_layer uses that fraction as a share of the grid size and as a mask threshold.
float unit(uint32_t z) { return float(uint32_t(z * 0x2545F381u)) * 2.3283064e-10f; }

// Holds the parameters, the values derived once per run (tangents, level count, directions) and
// the per-layer factors carve, shape_f and curv. erode_layer sets those factors before trace,
// apply and shape read them.
struct Reference {
    parallel_erosion::Parameters P;
    std::vector<float2> dirs;
    float level_count, shape_offset, steep_tan, flat_tan, band_tan, carve, shape_f, curv;
    int layer_count, layers_done;

    struct Sample {
        float height, dx, dy, len;
    };
    // A position is valid when the four cells read by sample (ix to ix+1, iy to iy+1) lie on the
    // grid. For w = 10 that means px lies in (-0.5, 8.5): px = 8.49 gives ix = 7 and ix+1 = 8.
    static bool inside(const Layer& L, float px, float py) {
        const float ax = px - 0.5f, ay = py - 0.5f;
        if (!(ax > -1.0f && ay > -1.0f)) return false;  // trunc would be negative (or NaN)
        return px < float(L.w) - 1.5f && py < float(L.h) - 1.5f;
    }
    // Bilinear height between cell centres, which sit at +0.5. It also returns the x and y
    // differences, each blended by the other axis' fraction, and the gradient length. For ax in
    // (-1, 0) the truncation gives ix = 0, so fx is negative and the blend extrapolates.
    static Sample sample(const Layer& L, float px, float py) {
        const int ix = int(px - 0.5f), iy = int(py - 0.5f);
        const float fx = (px - float(ix)) - 0.5f, fy = (py - float(iy)) - 0.5f;
        const float gx = 1.0f - fx, gy = 1.0f - fy;
        const float a = L.height.at(ix, iy), b = L.height.at(ix + 1, iy), c = L.height.at(ix, iy + 1),
                    d = L.height.at(ix + 1, iy + 1);
        Sample s;
        s.height = (gx * a + fx * b) * gy + (fx * d + gx * c) * fy;
        s.dx = (b - a) * gy + (d - c) * fy;
        s.dy = (d - b) * fx + (c - a) * gx;
        s.len = sqrtf(s.dy * s.dy + s.dx * s.dx);
        return s;
    }
    // Counts the droplet in the cell under it, using int(px) rather than the sampling offset. flow
    // feeds the output, and pending tells apply how many contributions the cell still awaits this
    // round.
    static void visit(Layer& L, float px, float py) {
        L.flow.at(int(px), int(py)) += 1.0f;
        L.pending[size_t(int(px)) + size_t(int(py)) * size_t(L.w)] += 1;
    }

    // Walks the droplet at most 11 unit steps and records each point's position and height. Each
    // new direction blends the previous direction, a rotating jitter entry from dirs and the
    // downhill unit gradient. The droplet dies on leaving the grid or on a zero or NaN starting
    // gradient, and it settles on uphill conditions.
    void trace(Layer& L, Drop& d) {
        d.point_count = 0;
        if (!inside(L, d.px, d.py)) {
            d.dead = true;
            return;
        }
        Sample s0 = sample(L, d.px, d.py);
        // A zero or NaN length fails this test.
        if (!(s0.len > 0.0f)) {
            d.dead = true;
            return;
        }
        float dx = -s0.dx / s0.len, dy = -s0.dy / s0.len;
        if (!(d.level > -999999.0f)) d.level = s0.height;
        d.previous_level = d.level;
        float hc = s0.height;
        bool up = false, left = false, end = false;
        int k = 0;
        for (int i = 0; i <= 10 && !end; ++i) {
            // The point is recorded before moving. heights[i] and rises[i] may be overwritten
            // below if the step goes uphill.
            d.path_x[i] = d.px, d.path_y[i] = d.py, d.heights[i] = hc, d.rises[i] = 0.0f;
            visit(L, d.px, d.py);
            d.px = d.px + dx;
            d.py = d.py + dy;
            k = i + 1;
            if (!inside(L, d.px, d.py)) {
                d.dead = true;
                left = true;
                break;
            }
            d.dead = false;
            const Sample s = sample(L, d.px, d.py);
            // The jitter index advances once per step and wraps through the 32 entries that
            // make_directions builds.
            d.direction_index = (d.direction_index + 1) & 31;
            const float2 t = dirs[size_t(d.direction_index)];
            if (s.len > 0.0f) {
                // After an uphill step the old direction weighs 15 (0.5 × 30) against 0.25 for the
                // jitter and 1 for the gradient.
                const float m = up ? 30.0f : 1.0f;
                const float nx = ((0.5f * dx) * m + 0.25f * t.x) + (-s.dx / s.len);
                const float ny = ((0.5f * dy) * m + 0.25f * t.y) + (-s.dy / s.len);
                const float inv = 1.0f / sqrtf(nx * nx + ny * ny);
                dx = inv * nx;
                dy = inv * ny;
            } else {
                dx = 0.0f;
                dy = 0.0f;
                end = true;
            }
            // A NaN on either side counts as downhill.
            if (s.height < hc || s.height != s.height || hc != hc) {
                up = false;
            } else {
                d.uphill_steps += 1;
                up = true;
                // rises keeps the climb at point i, and heights[i] takes the higher arrival
                // height.
                d.rises[i] = s.height - hc;
                d.heights[i] = s.height;
                // The droplet settles after five uphill steps over all its traces, or on an uphill
                // step within its first points. In the first trace, total_points is 0, so that
                // covers steps i = 0 to 2.
                if (d.uphill_steps >= 5 || d.total_points + i <= 2) {
                    d.settled = true;
                    end = true;
                }
            }
            hc = s.height;
        }
        if (up) d.settled = true;
        // A settled or departed droplet does not record its final position. It is moved back to
        // its last recorded point instead.
        if (d.settled || left) {
            d.point_count = k;
            d.px = d.path_x[k - 1];
            d.py = d.path_y[k - 1];
        } else {
            // Otherwise the position reached (after 11 steps or at a flat sample) becomes point k,
            // at index 11 at most.
            d.path_x[k] = d.px, d.path_y[k] = d.py, d.heights[k] = hc, d.rises[k] = 0.0f;
            visit(L, d.px, d.py);
            d.point_count = k + 1;
        }
        // total_points accumulates over traces and feeds both the settle rule and apply's weight.
        d.total_points += d.point_count;
    }

    // For each recorded point, builds a target level from the path heights around it. The droplet
    // level moves toward that target, limited by the deposition allowance and the carried
    // sediment. dz is the change against the recorded height; the changes are summed per cell and
    // applied once all of the cell's pending visits are in.
    void apply(Layer& L, Drop& d) {
        const int n = d.point_count;
        if (n <= 0) return;
        // Cell size in height units. Halved layers have larger cells.
        const float cell = (P.terrain_size / P.vertical_scale) / float(L.w);
        const float last = d.heights[n - 1];
        const float lw = last * 0.05f;
        for (int i = 0; i < n; ++i) {
            const float h = d.heights[i];
            // Path neighbours are clamped to [0, n-1], so the ends repeat their own height. With n
            // = 1 all five values equal h.
            const float a1 = d.heights[i - 1 < 0 ? 0 : i - 1], a2 = d.heights[i - 2 < 0 ? 0 : i - 2];
            const float b1 = d.heights[i + 1 > n - 1 ? n - 1 : i + 1], b2 = d.heights[i + 2 > n - 1 ? n - 1 : i + 2];
            // Central difference along the path. It is positive where the path descends.
            const float slope = ((a1 - b1) * 0.5f) / cell;
            const float sp = mx(0.0f, slope);
            // Full allowance while the slope stays below steep_tan, otherwise 0.5/(4sp + 1). For
            // example, sp = 1 gives 0.1.
            const float k = steep_tan > sp * P.steep_slope_factor ? 1.0f : 0.5f / (sp * 4.0f + 1.0f);
            const float avg3 = ((a1 + h) + b1) / 3.0f;
            const float avg5 = ((((a1 + a2) + h) + b1) + b2) / 5.0f;
            // How far the point lies below its 3- or 5-point average, never negative.
            const float conc = mx(0.0f, mx(avg5 - h, avg3 - h));
            float A = conc * k;
            // On a bump (h above both averages) the wider average is used. m never exceeds h.
            const float smooth = (avg3 < h && avg5 < h) ? avg5 : avg3;
            const float m = mn(h, smooth);
            const float base = b2 * 0.95f + lw;
            // Carve depth: (m - base)·carve mixed with a fixed depth from erosion_strength and the
            // cell size. depth_blend 1 keeps only the fixed part.
            const float T =
                ((m - base) * carve) * (1.0f - P.depth_blend) + ((P.depth_blend * P.erosion_strength) * cell) * 0.15f;
            const float sed = d.sediment;
            // Extra deposition happens only when sediment exceeds T + conc. It applies in a band
            // between 0.8 and 1.25 times band_tan, and below flat_tan with a 100-fold boost on
            // nearly flat ground. Each addition is capped at T.
            if (sed > T + conc) {
                if (slope > band_tan * 0.8f && band_tan * 1.25f > slope)
                    A += mn(((sed * 0.5f) * P.band_deposition) * 0.5f, T);
                if (flat_tan > slope) {
                    const float boost = sp < flat_tan * 0.1f ? 100.0f : 1.0f;
                    A += mn((((sed * 0.3f) * P.flat_deposition) * 0.5f) * boost, T);
                }
            }
            // In exact arithmetic target equals m - T. The float steps can round differently.
            const float t1 = m - T;
            const float t2 = h - t1;
            const float target = h - t2;
            const float cur = d.level;
            // Deposit at most 90% of the gap between level and target, the allowance A and the
            // carried sediment.
            const float G = mn(mn((cur - target) * 0.9f, A), sed);
            const float prev = d.previous_level;
            // R is zero or negative. When the previous level lies below target + G, the new level
            // drops by 95% of that gap.
            const float R = mn((prev - (target + G)) * 0.95f, 0.0f);
            const float Lv = target + (G + R);
            d.previous_level = cur;
            d.level = Lv;
            const float dz = Lv - d.heights[i];
            // Erosion (dz < 0) adds its full depth to the sediment, while deposition removes 1.05
            // times its height, floored at 0. For example, sed = 1 becomes 1.2 for dz = -0.2 and
            // 0.79 for dz = 0.2.
            d.sediment = mx(0.0f, sed - (dz < 0.0f ? dz : dz * 1.05f));
            // K is 1 at the ends and for settled drops, otherwise 2. The weight K²/2 is zeroed for
            // settled drops and for drops with at most three points in total.
            const int K = (i == 0 || i == n - 1 || d.settled) ? 1 : 2;
            const float w = ((float(K * K) * 0.5f) * (d.settled ? 0.0f : 1.0f)) * (d.total_points > 3 ? 1.0f : 0.0f);
            float c = dz * w;
            // A climbed rise is written back at least fully, even when the weight is zero.
            if (d.rises[i] > 0.0f) c = mx(d.rises[i], c);
            const int x = int(d.path_x[i]), y = int(d.path_y[i]);
            const size_t idx = size_t(x) + size_t(y) * size_t(L.w);
            // Contributions are summed as scaled integers, whose addition does not depend on
            // order.
            L.acc[idx] += to_int64(c * 16777216.0f);
            L.weight[idx] += K;
            // The visit that takes pending from 1 to 0 applies the mean: the summed changes over
            // the summed K. For example, 0.1 with K = 2 and 0.3 with K = 1 give 0.4/3.
            if (L.pending[idx]-- == 1) {
                const float mean = (float(L.acc[idx]) * 5.9604645e-08f) / float(L.weight[idx]);
                L.height.at(x, y) += mean;
                // Positive means are added in full and negative ones at 95%, and deposition is
                // floored at 0. The erosion grid takes the magnitude of a lowering.
                L.deposition.at(x, y) = mx(L.deposition.at(x, y) + (mean > 0.0f ? mean : mean * 0.95f), 0.0f);
                L.erosion.at(x, y) += -mn(0.0f, mean);
                // The cell is cleared so that a later round starts fresh.
                L.acc[idx] = 0;
                L.weight[idx] = 0;
            }
        }
    }

    // Computes a change per cell from curvature, weighted downhill drop and gradient. With a mask,
    // the change is scaled by a wetness that grows from flow and spreads. Changes are gathered in
    // scratch and added after the loop, so every cell reads the heights from before the pass.
    void shape(Layer& L) {
        const int w = L.w, h = L.h;
        const float r = (P.terrain_size / P.vertical_scale) / float(w);
        const float k = P.shape_slope_weight;
        if (L.has_mask)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Wetness is raised to a quarter of the visit count, capped at 1, so four
                    // visits give 1.
                    const float fw = mn(1.0f, 0.25f * L.flow.at(x, y));
                    if (fw > L.wet.at(x, y)) L.wet.at(x, y) = fw;
                }
        Grid scratch(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Edge neighbours clamp to the cell itself.
                const int xl = x - 1 < 0 ? 0 : x - 1, xr = x + 1 > w - 1 ? w - 1 : x + 1;
                const int yu = y - 1 < 0 ? 0 : y - 1, yd = y + 1 > h - 1 ? h - 1 : y + 1;
                const Grid& H = L.height;
                const float H0 = H.at(x, y), N = H.at(x, yu), S = H.at(x, yd), W = H.at(xl, y), E = H.at(xr, y);
                const float NW = H.at(xl, yu), NE = H.at(xr, yu), SW = H.at(xl, yd), SE = H.at(xr, yd);
                // Height minus the weighted mean of the eight neighbours. Diagonals weigh 0.7071,
                // and the weights sum to about one. The value is positive on peaks.
                const float cv = H0 - ((((NE + NW) + SW) + SE) * 0.7071f + (((W + N) + E) + S)) * 0.1464472f;
                float sw = 0.0f, sd = 0.0f;
                // sd becomes minus the slope-weighted mean drop to lower neighbours. For one
                // neighbour lower by 2 with r = 1: q = 2, sw = 2 and sd = -4/2 = -2.
                for (float nb : {NW, N, NE, W, E, SW, S, SE})
                    if (H0 > nb) {
                        const float dl = H0 - nb, q = dl / r;
                        sw = sw + q;
                        sd = sd - q * dl;
                    }
                if (sw > 0.0f) sd = sd / sw;
                // Gradient with weights 1-2-1 across each side, divided by 8.
                const float gx = ((((E + NE) + E) + SE) - (((W + NW) + W) + SW)) * 0.125f;
                const float gy = ((((S + SW) + S) + SE) - (((N + NW) + N) + NE)) * 0.125f;
                const float g = sqrtf(gy * gy + gx * gx);
                const float q9 = (k * k) * 0.9f;
                const float R = ((g * (1.0f - q9)) - (q9 * sd)) * k;
                const float v =
                    (mx(0.0f, R - r * 0.3f) * 0.7f + mx(0.0f, R - r) * 30.0f) + (((1.0f - k) * 0.02f) * curv) * cv;
                // Lowering is capped at the mean drop times shape_f. On flat ground sd, g and cv
                // are 0, so dh is 0.
                float dh = mx(sd, v * -1.0f) * shape_f;
                if (L.has_mask) {
                    // Wetness spreads into this cell from a wetter neighbour lying lower than it
                    // by more than r·0.3577, or by √2 times that for diagonals.
                    const float te = H0 - r * 0.35773504f, td = H0 - (r * 0.35773504f) * 1.4142135f;
                    float wet = L.wet.at(x, y);
                    const struct {
                        float hgt, thr, wt;
                    } nbs[] = {{N, te, L.wet.at(x, yu)},   {S, te, L.wet.at(x, yd)},   {W, te, L.wet.at(xl, y)},
                               {E, te, L.wet.at(xr, y)},   {NW, td, L.wet.at(xl, yu)}, {NE, td, L.wet.at(xr, yu)},
                               {SW, td, L.wet.at(xl, yd)}, {SE, td, L.wet.at(xr, yd)}};
                    for (const auto& nb : nbs)
                        if (nb.hgt < nb.thr && nb.wt > wet) wet = nb.wt;
                    // Reads come from wet and writes go to wet_next, swapped after the pass, so
                    // wetness spreads one ring per pass.
                    L.wet_next.at(x, y) = wet;
                    dh = dh * wet;
                }
                scratch.at(x, y) = dh;
                L.erosion.at(x, y) += dh;
            }
        for (size_t i = 0; i < scratch.v.size(); ++i) L.height.v[i] += scratch.v[i];
        if (L.has_mask) std::swap(L.wet, L.wet_next);
    }

    // Sets the iteration count (factor × P.iterations, rounded up) and this layer's carve, shape
    // and curvature factors. Each iteration spawns up to n droplets, then runs rounds until none
    // is alive. The counter c advances by n per iteration so seeds never repeat within a layer.
    void erode_layer(Layer& L) {
        const int Ld = layers_done;
        const int iterations = to_int(ceilf(factor(Ld, level_count, 2.5f, 0.75f, 0.5f, true) * P.iterations));
        carve = factor(Ld, level_count, 1.0f, 1.2f, 0.6f, false) * P.erosion_strength;
        shape_f = factor(Ld, level_count, shape_offset, 10.0f, 0.4f, false) * P.shape_strength;
        curv = mx(1.0f, factor(Ld, level_count, 0.0f, 10.0f, 2.0f, false));
        // One droplet slot per 256 cells; 160 × 128 gives 80.
        const int n = (L.w * L.h) >> 8;
        std::vector<Drop> drops(size_t(n > 0 ? n : 0));
        uint32_t c = 0;
        for (int t = 0; t < iterations; ++t) {
            std::vector<int> current;
            for (int i = 0; i < n; ++i) {
                const uint32_t s = c + uint32_t(i);
                uint32_t z = P.seed * 111143u + s;
                // xs would keep zero at zero.
                if (z == 0) z = 0xA2351342u;
                z = xs(z);
                const float u1 = unit(z);
                z = xs(z);
                const float u2 = unit(z);
                Drop d;
                d.px = u1 * float(L.w);
                d.py = u2 * float(L.h);
                d.direction_index = int(c & 31u);
                if (L.has_mask) {
                    // With a mask, a droplet off the grid is skipped first. Otherwise it is kept
                    // only when the mask value exceeds a second draw from its own seed.
                    if (!(d.px < float(L.w)) || !(d.py < float(L.h))) continue;
                    const float m = L.mask.at(int(d.px), int(d.py));
                    uint32_t z2 = P.seed * 111187u + s;
                    if (z2 == 0) z2 = 0xA2351342u;
                    if (!(m > unit(xs(z2)))) continue;
                }
                // Slots are reused each iteration. A rejected slot never enters current.
                drops[size_t(i)] = d;
                current.push_back(i);
            }
            while (!current.empty()) {
                std::vector<int> next;
                for (int j : current) {
                    // The whole round traces before anything applies. Traces therefore see the
                    // heights from before this round, and pending counts all of the round's visits
                    // before any cell is applied.
                    trace(L, drops[size_t(j)]);
                    // A settled droplet ends after its last apply.
                    if (drops[size_t(j)].settled) drops[size_t(j)].dead = true;
                    if (!drops[size_t(j)].dead) next.push_back(j);
                }
                for (int j : current) apply(L, drops[size_t(j)]);
                current.swap(next);
            }
            if (P.shape_strength > 0.0f) shape(L);
            c += uint32_t(n);
        }
    }

    // Rebuilds the parent from the eroded child plus the stored detail. Where the child deposited
    // and the detail covers the deposit, the height moves part of the way toward the detail and
    // the deposit is cleared. Where the deposit is larger and the detail positive, part of the
    // detail is added and taken off the deposit. Without a deposit, the full detail is added.
    void reconstruct(Layer& C, Layer& Pa, float ratio) {
        for (int y = 0; y < Pa.h; ++y)
            for (int x = 0; x < Pa.w; ++x) {
                float c = upsample(C.height, x, y);
                const float d = Pa.detail.at(x, y);
                float e = upsample(C.deposition, x, y);
                const float f = upsample(C.erosion, x, y);
                if (e > 0.0f) {
                    if (e - d <= 0.0f) {
                        // With f = 0 and a positive ratio the quotient is infinite, so g = 1.
                        const float g = mx(0.1f, mn(1.0f, ratio / f));
                        c += g * (d - e);
                        e = 0.0f;
                    } else if (d > 0.0f) {
                        const float g = mn((ratio + ratio) / e - 0.25f, 1.0f) * d;
                        c += g;
                        e -= g;
                    }
                } else {
                    c += d;
                }
                Pa.deposition.at(x, y) = e;
                Pa.erosion.at(x, y) = mx(0.0f, f - d);
                Pa.height.at(x, y) = c;
                if (Pa.has_mask) {
                    Pa.wet.at(x, y) = upsample(C.wet, x, y);
                    Pa.wet_next.at(x, y) = upsample(C.wet_next, x, y);
                }
            }
    }

    // All grids start at zero. mask and detail stay empty until run fills them.
    static std::unique_ptr<Layer> make_layer(int w, int h, bool mask) {
        auto L = std::make_unique<Layer>();
        L->w = w, L->h = h, L->has_mask = mask;
        L->height = L->flow = L->deposition = L->erosion = Grid(w, h);
        if (mask) L->wet = L->wet_next = Grid(w, h);
        L->acc.assign(size_t(w) * size_t(h), 0);
        L->pending.assign(size_t(w) * size_t(h), 0);
        L->weight.assign(size_t(w) * size_t(h), 0);
        return L;
    }

    void run(Grids& g, bool with_mask) {
        const float S = P.terrain_size;
        float r = P.feature_size / S;
        // Shares above 0.2 are compressed toward 0.2 + 1/6. For example, 0.3 gives 1 - 1/1.6 =
        // 0.375, and 0.375/6 = 0.0625, so r = 0.2625.
        if (r > 0.2f || r != r) r = 0.2f + (1.0f - 1.0f / ((r - 0.2f) * 6.0f + 1.0f)) * 0.16666667f;
        P.feature_size = S * r;
        flat_tan = tanf(P.flat_angle / 180.0f * 3.1415927f);
        band_tan = tanf(P.band_angle / 180.0f * 3.1415927f);
        steep_tan = tanf(P.steep_angle / 180.0f * 3.1415927f);
        // Log2 of half the feature size in cells. A share of 0.1 on width 160 gives 16 cells, half
        // of which is 8, so 3 levels.
        level_count = log2f((P.feature_size * 0.5f) / (S / float(P.width)));
        // Offset 100 keeps the shape factor at 1 on every layer.
        shape_offset = P.shape_scale == 0.0f ? 100.0f : log2f(1.0f / P.shape_scale);
        layer_count = to_int(ceilf(level_count));
        dirs = parallel_erosion::make_directions(32, P.seed);

        std::vector<std::unique_ptr<Layer>> layers;
        layers.push_back(make_layer(g.w, g.h, with_mask));
        Layer& base = *layers[0];
        base.height.v = g.heights, base.flow.v = g.flow, base.deposition.v = g.deposition, base.erosion.v = g.erosion;
        if (with_mask) base.mask = Grid(g.w, g.h), base.mask.v = g.mask;
        // Each child halves the sides by truncation. The pyramid stops early when a side would
        // reach 0.
        for (int i = 1; i < layer_count; ++i) {
            Layer& parent = *layers.back();
            if ((parent.w >> 1) < 1 || (parent.h >> 1) < 1) break;
            auto child = make_layer(parent.w >> 1, parent.h >> 1, with_mask);
            child->height = halve(parent.height, false);
            if (with_mask) child->mask = halve(parent.mask, true);
            parent.detail = Grid(parent.w, parent.h);
            for (int y = 0; y < parent.h; ++y)
                for (int x = 0; x < parent.w; ++x)
                    parent.detail.at(x, y) = parent.height.at(x, y) - upsample(child->height, x, y);
            layers.push_back(std::move(child));
        }
        // A cut pyramid starts its coarsest built layer at the index of the levels left out.
        layers_done = layer_count - int(layers.size());
        if (layers_done < 0) layers_done = 0;
        // Works from coarse to fine: erode the child, rebuild its parent, then drop the child.
        while (layers.size() > 1) {
            Layer& C = *layers.back();
            erode_layer(C);
            // The ratio is the child's cell size in height units.
            reconstruct(C, *layers[layers.size() - 2], (S / float(C.w)) / P.vertical_scale);
            layers.pop_back();
            layers_done += 1;
        }
        erode_layer(base);
        // Visits become 0.001 each, capped at 1.
        for (float& v : base.flow.v) v = mn(1.0f, 0.001f * v);
        g.heights = base.height.v, g.flow = base.flow.v, g.deposition = base.deposition.v, g.erosion = base.erosion.v;
    }
};

// Each case starts the engine and the reference from identical grids and parameters, then compares
// every float bit by bit. Equal NaN bits match, while -0 and 0 differ.
TEST(ReferenceRun, EngineMatchesThePlainRendering) {
    struct Case {
        const char* name;
        int w, h;
        float feature_share;
        bool mask;
        float height_scale;
        void (*adjust)(parallel_erosion::Parameters&);
    };
    auto none = [](parallel_erosion::Parameters&) {};
    const Case cases[] = {
        {"three levels, no mask", 160, 128, 0.1f, false, 1.0f, none},
        {"three levels, mask", 160, 128, 0.1f, true, 1.0f, none},
        {"odd sides, mask", 151, 97, 0.12f, true, 1.0f, none},
        {"base alone", 96, 64, 0.01f, false, 1.0f, none},
        {"tall heights", 128, 128, 0.1f, false, 800.0f, none},
        {"short grid, pyramid cut", 400, 20, 0.3f, true, 1.0f, none},
        {"fixed depth, deposition rates, no shape scale", 128, 112, 0.08f, false, 3.0f,
         [](parallel_erosion::Parameters& p) {
             p.depth_blend = 1.0f;
             p.flat_deposition = 4.0f;
             p.band_deposition = 3.0f;
             p.flat_angle = 40.0f;
             p.band_angle = 5.0f;
             p.shape_scale = 0.0f;
             p.shape_slope_weight = 0.2f;
             p.steep_angle = 2.0f;
             // Seed 0 makes the first droplet's seed zero, which takes the zero-replacement
             // branch.
             p.seed = 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Grids engine_grids(c.w, c.h);
        for (size_t i = 0; i < engine_grids.cells(); ++i) {
            engine_grids.heights[i] *= c.height_scale;
            // Mask values spread over [0.25, 1] as (i·7919) mod 101 runs through 0 to 100.
            engine_grids.mask[i] = 0.25f + 0.75f * float((i * 7919) % 101) / 100.0f;
            engine_grids.flow[i] = float(i % 3);
            engine_grids.deposition[i] = 0.01f * float(i % 5);
            engine_grids.erosion[i] = 0.02f * float(i % 7);
        }
        Grids ref_grids = engine_grids;
        parallel_erosion::Parameters p = realistic_record(c.w, c.h, c.feature_share);
        // Every case uses four iterations per layer.
        p.iterations = 4.0f;
        c.adjust(p);
        ASSERT_TRUE(erode(engine_grids, p, c.mask, nullptr));
        Reference ref{};
        ref.P = p;
        ref.run(ref_grids, c.mask);
        const auto a = engine_grids.all(), b = ref_grids.all();
        ASSERT_EQ(a.size(), b.size());
        // first stays at a.size() when nothing differs, and the message guards against reading
        // there.
        size_t differing = 0, first = a.size();
        for (size_t i = 0; i < a.size(); ++i)
            if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
                ++differing;
                if (first == a.size()) first = i;
            }
        // The flat index splits into a grid number and a cell using cells().
        EXPECT_EQ(differing, 0u) << "first at " << first << " (grid " << first / engine_grids.cells() << ", cell "
                                 << first % engine_grids.cells() << "): " << (first < a.size() ? a[first] : 0.0f)
                                 << " vs " << (first < a.size() ? b[first] : 0.0f);
    }
}

}  // namespace
