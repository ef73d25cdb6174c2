/*
 * Traces one river path across a pyramid level, cell by cell, along the level's bilinearly sampled
 * flow field. Each step adds momentum, a wobble from the context's direction table and a push down
 * the gradient of excess visits. Each step records its vector in the context's flow map at both
 * the cell left and the cell entered. It lowers carve so that the carved height along the path
 * never rises, and with noise it does the same to the base. It counts a visit at the entered cell
 * and may steer the level's flow there from accumulation-weighted neighbours and a pull along the
 * receivers. fill_single_pits runs on each cell before the flow is sampled there.
 */
#include "rivers/flow_trace.h"

#include "rivers/single_pits.h"
#include "rivers/pyramid_level.h"

#include <algorithm>
#include <cmath>

namespace rivers {

namespace {

// 3 x 3 window weights (corner, edge, corner / edge, centre, edge / ...), row by row.
constexpr float steer_weights[3][3] = {{21, 31, 21}, {31, 48, 31}, {21, 31, 21}};
// Differs from the steering weights only at the centre (24 against 48), so the cell itself weighs
// less in the mean.
constexpr float base_mean_weights[3][3] = {{21, 31, 21}, {31, 24, 31}, {21, 31, 21}};

bool is_zero(float2 v) { return v.x == 0.0f && v.y == 0.0f; }

float max_component(float2 v) { return std::max(std::fabs(v.x), std::fabs(v.y)); }

float2 divided(float2 v, float d) { return {v.x / d, v.y / d}; }

int clamp_index(int i, int side) { return std::clamp(i, 0, side - 1); }

// Visits above 20, the quantity whose gradient pushes traces apart.
float excess_visits(const Map<float>& accumulation, int x, int y) {
    // For example, 25 visits give 5, and 12 visits give 0.
    return std::max(0.0f, accumulation.at(x, y) - 20.0f);
}

// Bilinear sample of the flow field at (x - 0.5, y - 0.5), indices clamped to the level.
float2 sample_flow(const Map<float2>& flow, float x, float y, int side) {
    const float u = x - 0.5f;
    const float v = y - 0.5f;
    const int u0 = static_cast<int>(u);
    const int v0 = static_cast<int>(v);
    // Indices clamp to the level. At the far edge x1 equals x0: for side 4 and x = 3.8, u = 3.3
    // gives both indices 3, so that cell's value is returned.
    const int x0 = std::min(std::max(u0, 0), side - 1);
    const int x1 = std::min(u0 < 0 ? 1 : u0 + 1, side - 1);
    const int y0 = std::min(std::max(v0, 0), side - 1);
    const int y1 = std::min(v0 < 0 ? 1 : v0 + 1, side - 1);
    const float tx = u - static_cast<float>(x0);
    const float ty = v - static_cast<float>(y0);
    const float2 f00 = flow.at(x0, y0), f10 = flow.at(x1, y0), f01 = flow.at(x0, y1), f11 = flow.at(x1, y1);
    return {(1.0f - ty) * ((1.0f - tx) * f00.x + tx * f10.x) + ty * ((1.0f - tx) * f01.x + tx * f11.x),
            (1.0f - ty) * ((1.0f - tx) * f00.y + tx * f10.y) + ty * ((1.0f - tx) * f01.y + tx * f11.y)};
}

// Gradient of the excess visits at (x - 0.5, y - 0.5), scaled so its larger component is +-1.
// The caller keeps the position inside [1, side - 1), so no index leaves the level.
float2 visits_gradient(const Map<float>& accumulation, float x, float y) {
    // With x in [1, side - 1), X0 lies in 0 .. side - 2, so X0 + 1 stays on the level.
    const int X0 = static_cast<int>(x - 0.5f);
    const int Y0 = static_cast<int>(y - 0.5f);
    const float tx = x - 0.5f - static_cast<float>(X0);
    const float ty = y - 0.5f - static_cast<float>(Y0);
    const float a00 = excess_visits(accumulation, X0, Y0);
    const float a10 = excess_visits(accumulation, X0 + 1, Y0);
    const float a01 = excess_visits(accumulation, X0, Y0 + 1);
    const float a11 = excess_visits(accumulation, X0 + 1, Y0 + 1);
    float2 g{(a10 - a00) * (1.0f - ty) + (a11 - a01) * ty, (a01 - a00) * (1.0f - tx) + (a11 - a10) * tx};
    // For example, (3, -6) becomes (0.5, -1).
    if (!is_zero(g)) g = divided(g, max_component(g));
    return g;
}

// A position component as a cell index, or false when it is not a finite number.
bool cell_of(float v, int& cell) {
    // 2147483520 is the largest float below 2^31, so any value that passes converts to int without
    // overflow.
    if (!std::isfinite(v) || std::fabs(v) >= 2147483520.0f) return false;
    cell = static_cast<int>(v);
    return true;
}

}  // namespace

// For example, side 512 gives 3 steps and 1024 gives 6; a side below 171 gives 0, which turns the
// downstream pull off.
int downstream_pull_steps(int side) { return 3 * side / 512; }

float carved_base_mean(const RiversContext& context, int x, int y) {
    const PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const Map<float>& accumulation = *level.accumulation;
    const Map<float>& base = *level.base;
    const Map<float>& base_carve = *level.base_carve;
    float weight_sum = 0.0f;
    float sum = 0.0f;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const int cx = clamp_index(x + i - 1, side);
            const int cy = clamp_index(y + j - 1, side);
            const float w = base_mean_weights[j][i] * accumulation.at(cx, cy);
            weight_sum += w;
            sum += w * (base.at(cx, cy) + base_carve.at(cx, cy));
        }
    // When every neighbour has zero accumulation, the cell's own carved base is returned.
    if (weight_sum > 0.0f) return sum / weight_sum;
    return base.at(x, y) + base_carve.at(x, y);
}

void steer_flow(RiversContext& context, int x, int y, float w) {
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const Map<float>& accumulation = *level.accumulation;
    Map<float2>& flow = *level.flow;

    float W = 0.0f;
    float2 T{0.0f, 0.0f};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const int cx = clamp_index(x + i - 1, side);
            const int cy = clamp_index(y + j - 1, side);
            const float wt = steer_weights[j][i] * accumulation.at(cx, cy);
            W += wt;
            T = T + flow.at(cx, cy) * wt;
        }

    // Pull towards where the drainage goes a few cells downstream.
    float2 v{0.0f, 0.0f};
    float p = 0.0f;
    // Only interior cells get the pull. The walk follows receivers for at most `steps` cells and
    // stops early at the border.
    if (x > 0 && y > 0 && x < side - 1 && y < side - 1) {
        const int steps = downstream_pull_steps(side);
        int2 at{x, y};
        int taken = 0;
        while (taken < steps) {
            at = level.receivers->at(at);
            ++taken;
            if (at.x == 0 || at.y == 0 || at.x == side - 1 || at.y == side - 1) break;
        }
        if (taken > 0) {
            const float2 delta{static_cast<float>(at.x - x), static_cast<float>(at.y - y)};
            const float m = max_component(delta);
            // A walk that ends back on the starting cell gives no direction and no pull.
            if (m > 0.0f) {
                v = divided(delta, m);
                // The pull enters the average like a neighbour of weight 10.
                p = 10.0f;
            }
        }
    }

    W += p;
    // The negated test also stops on NaN. With no visits nearby and no pull, the flow is left
    // unchanged.
    if (!(W > 0.0f)) return;
    T = T + v * p;
    if (is_zero(T)) return;
    float2 t = divided(T, W);
    // The average is scaled to a larger component of ±1, blended with the old flow by w, and
    // scaled again unless it is zero.
    t = divided(t, max_component(t));
    const float2 q = t * w + flow.at(x, y) * (1.0f - w);
    flow.at(x, y) = is_zero(q) ? q : divided(q, max_component(q));
}

void trace_flow(RiversContext& context, float x, float y, int dir) {
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const bool noise = context.use_noise;
    const float meandering = context.params.meandering;
    // For example, side 1024 and meandering 1 give k = 0.1024 and a steer limit of 80; meandering
    // 0 gives k = 0 and a limit of 500.
    const float k = static_cast<float>(side * 2) * 0.00005f * meandering;
    const float steer_limit = 500.0f - 420.0f * meandering;
    Map<float>& height = *level.height;
    Map<float>& carve = *level.carve;
    Map<float>& accumulation = *level.accumulation;
    Map<float2>& traced = *context.flow;

    int X = 0, Y = 0;
    if (!cell_of(x, X) || !cell_of(y, Y)) return;
    if (X < 0 || Y < 0 || X > side - 1 || Y > side - 1) return;
    float e = height.at(X, Y);
    float f = noise ? level.base->at(X, Y) : 0.0f;
    float2 prev{0.0f, 0.0f};
    float lprev = 0.0f;
    int64_t i = 0;
    // A start on the left column returns before any step, just as reaching that column later does.
    if (X == 0) return;

    for (;;) {
        if (!cell_of(x, X) || !cell_of(y, Y)) return;
        if (Y == 0 || X >= side - 1 || Y >= side - 1) return;
        fill_single_pits(context, X, Y);
        // dir cycles through direction_count. It picks the wobble, and dir 0 forces steering
        // below.
        dir = (dir + 1) % direction_count;

        const float2 F = sample_flow(*level.flow, x, y, side);
        if (is_zero(F)) return;
        const float2 D = divided(F, max_component(F));
        const float J = excess_visits(accumulation, X, Y);
        const float2 G = visits_gradient(accumulation, x, y);
        // M is the larger of the excess visits here and at the previous cell.
        const float M = std::max(J, lprev);

        float2 V = D;
        // Momentum, wobble and spread apply only when the step does not turn against the previous
        // one. The first step has prev zero, so they always apply there.
        if (prev.x * D.x + prev.y * D.y >= 0.0f) {
            const float2 wobble = context.directions[static_cast<size_t>(dir)];
            const float2 momentum = prev * M * k;
            const float2 spread = G * 0.04f * M * meandering * k;
            const float wobble_scale = 0.2f * meandering;
            V = float2{D.x + momentum.x + wobble_scale * wobble.x - spread.x,
                       D.y + momentum.y + wobble_scale * wobble.y - spread.y};
        }
        const float2 n = is_zero(V) ? V : divided(V, max_component(V));
        // The unscaled V is recorded, while the position moves by the scaled n.
        traced.at(X, Y) = traced.at(X, Y) + V;

        x += n.x;
        y += n.y;
        prev = n;
        int Xn = 0, Yn = 0;
        if (!cell_of(x, Xn) || Xn < 0 || Xn > side - 1) return;
        if (!cell_of(y, Yn) || Yn < 0 || Yn > side - 1) return;
        traced.at(Xn, Yn) = traced.at(Xn, Yn) + V;

        const float h = height.at(Xn, Yn);
        float& c = carve.at(Xn, Yn);
        // For example, with e = 5 and h = 7, c drops to at most -2, so e stays 5; with h = 3, c is
        // at most 0 and e becomes 3 + c.
        c = std::min(c, std::min(h, e) - h);
        e = h + c;

        if (noise) {
            const float b = level.base->at(Xn, Yn);
            float& bc = level.base_carve->at(Xn, Yn);
            bc = std::min(bc, std::min(b, f) - b);
            // After the first two steps the base target becomes the accumulation-weighted mean of
            // the neighbours.
            f = i > 1 ? carved_base_mean(context, Xn, Yn) : b;
            bc = std::min(bc, f - b);
        }

        float& visits = accumulation.at(Xn, Yn);
        visits += 1.0f;
        const float count = visits;
        // Steering happens on a first visit, above the limit, or when dir is 0. Its weight grows
        // with visits and is capped at 1: 10 visits at meandering 1 give 0.4.
        if (count <= 1.0f || count > steer_limit || dir == 0)
            steer_flow(context, Xn, Yn, std::min(1.0f, count * 0.04f * meandering));

        // Bounds the trace at about 2 * side + 2 steps, even when it circles.
        if (i > 2 * int64_t{side}) return;
        ++i;
        lprev = J;
        if (Xn == 0) return;
    }
}

}  // namespace rivers
