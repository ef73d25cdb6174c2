/*
 * Traces rivers on the current pyramid level and carves the surface along them. trace_rivers picks
 * the walk by level index: coarse levels follow receiver chains cell by cell, and index 0 hands
 * each trace to trace_flow with a rotating direction index. Sources are taken in turn and wrap
 * around, so there can be more traces than sources. Every trace works on the shared context.level
 * and context.path, and the loops run them one after another. After the traces, a coarse level is
 * deepened by its visit counts, and then every level's carve maps are smoothed.
 */
#include "rivers/river_trace.h"

#include "rivers/flow_trace.h"
#include "rivers/grid_filters.h"
#include "rivers/single_pits.h"
#include "rivers/parallel_rows.h"
#include "rivers/pyramid_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace rivers {

namespace {

// A non-negative count from a float: NaN and values below 1 give 0, values beyond the 64-bit
// range saturate.
int64_t saturated_count(float v) {
    // A NaN fails every comparison, so this one test sends both NaN and counts below 1 to 0.
    if (!(v >= 1.0f)) return 0;
    // Converting a float at or above 2^63 to int64_t would be undefined, so those values saturate
    // instead.
    if (v >= 9.2233715e18f) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

// The last row and column count as border. A trace stops there, so fill_single_pits, which reads
// all eight neighbours, only ever sees interior cells.
bool on_border(int x, int y, int side) { return x == 0 || y == 0 || x >= side - 1 || y >= side - 1; }

// The profile smoothing on one surface: `level_of` picks the recorded level of a path point,
// surface and carve are the maps it belongs to.
template <class LevelOf>
void smooth_profile(const std::vector<PathPoint>& path, float strength, LevelOf level_of, const Map<float>& surface,
                    Map<float>& carve) {
    const int n = static_cast<int>(path.size());
    if (n < 2) return;
    auto P = [&](int index) { return level_of(path[static_cast<size_t>(index)]); };
    // a is the highest level the current point may keep, f is the slope carried into it, and r is
    // the index of the point whose slope set the current descent.
    float a = P(0);
    float f = 0.0f;
    int r = 0;
    for (int l = 0; l <= n - 2; ++l) {
        const int i = std::min(l + 2, n - 1);
        const int j = std::min(l + 6, n - 1);
        const int k = std::min(l + 11, n - 1);
        const float h = P(l);
        const float hm = std::min(h, a);
        // A point below the carried level may descend at any slope. Otherwise only a slope steeper
        // than the carried one replaces it.
        const float lim = h < a ? 0.0f : f;

        // Average descents to a point 2, about 6 and 11 cells ahead.
        const float s1 = (P(i) - hm) / static_cast<float>(i - l);
        // This averages points j and j - 1, so the distance is measured to their midpoint, j - l -
        // 0.5.
        const float s2 = ((P(j) + P(j - 1)) / 2.0f - hm) / (static_cast<float>(j - l) - 0.5f);
        // On the last segment k is l + 1, and the third slope would divide by zero, so it is
        // skipped.
        const bool use_s3 = k - l - 1 != 0;
        const float s3 = use_s3 ? (P(k) - hm) / static_cast<float>(k - l - 1) : 0.0f;

        const float m1 = s1 < lim ? s1 : lim;
        const float m2 = s2 < m1 ? s2 : m1;
        // D is the steepest slope that undercuts the limit; if none does, it is the limit itself.
        const float D = use_s3 && s3 < m2 ? s3 : m2;

        // reset becomes the index of the point whose slope won. The line continues at slope D
        // until l reaches r - 1.
        int reset = s1 < lim ? i : (h < a ? l : r);
        if (s2 < m1) reset = j - 1;
        if (use_s3 && s3 < m2) reset = k - 1;
        r = reset;

        const PathPoint& p = path[static_cast<size_t>(l)];
        float& c = carve.at(p.x, p.y);
        // A strength above 1 would overshoot and could lift the surface; carving only lowers.
        c = std::min(c + strength * (hm - surface.at(p.x, p.y) - c), 0.0f);

        if (l < r - 1) {
            f = D;
            a = hm + D;
        } else {
            f = 0.0f;
            a = hm;
        }
    }
}

}  // namespace

float path_smoothing_strength(float variation) {
    // The remap takes variations 0 .. 1 to strengths 0 .. 1. A strength above 1 would push each
    // path point past its neighbours' mean, and the thousands of coarse traces compound that until
    // the carve runs away to -infinity; larger variations therefore smooth at full strength.
    const float s = (std::exp(4.0f * variation) - 1.0f) / (std::exp(4.0f) - 1.0f);
    // For example, v = 0.5 gives (e^2 - 1) / (e^4 - 1) = 6.389 / 53.598 ≈ 0.12.
    return s < 1.0f ? s : 1.0f;
}

int64_t coarse_trace_count(int64_t accepted, float amount, int32_t source_count) {
    if (accepted <= 0 || source_count <= 0) return 0;
    // For example, 150 accepted sources, amount 400 and count 200 give 150 * 2 = 300 traces.
    return saturated_count(static_cast<float>(accepted) * (amount / static_cast<float>(source_count)));
}

int64_t finest_trace_count(int side, int64_t accepted, float amount, int32_t source_count) {
    if (accepted <= 0 || source_count <= 0) return 0;
    // side / 512 is integer division: side 2048 gives 4, and sides below 512 give 0. In that case
    // g falls back to 1, one trace per accepted source.
    const float per_source = static_cast<float>(side / 512) * amount / static_cast<float>(source_count);
    const float g = std::max(1.0f, per_source);
    return saturated_count(static_cast<float>(accepted) * g);
}

float finest_trace_progress(int side, int64_t accepted, float amount, int32_t source_count, int64_t traces) {
    // The product is formed in 64 bits so that large sides do not overflow int before the
    // conversion.
    const float cells2 = static_cast<float>(2 * int64_t{side} * int64_t{side});
    return cells2 * (amount / 4000.0f) * static_cast<float>(accepted) / static_cast<float>(source_count) /
           static_cast<float>(traces);
}

void trace_receivers(RiversContext& context, int x, int y) {
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const bool noise = context.use_noise;
    // The path is recorded only when variation is positive. The same value is the smoothing
    // strength.
    const bool record = context.params.variation > 0.0f;
    Map<float>& height = *level.height;
    Map<float>& carve = *level.carve;
    Map<float>& accumulation = *level.accumulation;
    const Map<int2>& receivers = *level.receivers;

    context.path.clear();
    // d is the carved level the river has reached. Each following cell is carved down to at most
    // d, so the level never rises along the path.
    float d = height.at(x, y);
    float e = noise ? level.base->at(x, y) : 0.0f;
    for (;;) {
        if (record) context.path.push_back(PathPoint{x, y, d, e});
        // The border cell is recorded before the break, so it is the last point of the path.
        if (on_border(x, y, side)) break;
        if (side >= 256) fill_single_pits(context, x, y);
        const int2 r = receivers.at(x, y);
        // Only steps to one of the eight neighbours are followed; a receiver farther away ends the
        // trace.
        if (std::abs(r.x - x) > 1 || std::abs(r.y - y) > 1) break;
        x = r.x;
        y = r.y;

        const float h = height.at(x, y);
        float& c = carve.at(x, y);
        // For example, d 5, h 7 and c 0 give c = min(0, 5 - 7) = -2, so the carved level stays at
        // 5.
        c = std::min(c, std::min(h, d) - h);
        // These visit counts are what deepen_by_flow later scales by their square root.
        accumulation.at(x, y) += 1.0f;
        d = h + c;

        if (noise) {
            const float b = level.base->at(x, y);
            float& bc = level.base_carve->at(x, y);
            bc = std::min(bc, std::min(b, e) - b);
            e = b + bc;
        }
    }
    if (record && level.has_coarser) smooth_river_path(context);
}

void smooth_river_path(RiversContext& context) {
    PyramidLevel& level = *context.level;
    const float strength = context.params.variation;
    smooth_profile(context.path, strength, [](const PathPoint& p) { return p.level; }, *level.height, *level.carve);
    if (context.use_noise)
        smooth_profile(context.path, strength, [](const PathPoint& p) { return p.base_level; }, *level.base,
                       *level.base_carve);
}

void deepen_by_flow(RiversContext& context, float k) {
    PyramidLevel& level = *context.level;
    Map<float>& carve = *level.carve;
    const Map<float>& accumulation = *level.accumulation;
    const int width = level.resolution.width;
    const int height = level.resolution.height;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{height} * width))
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) carve.at(x, y) += std::sqrt(accumulation.at(x, y)) * k * 4.0f;
}

namespace {

void trace_coarse_level(RiversContext& context) {
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const auto& sources = context.sources;
    const int64_t traces =
        coarse_trace_count(static_cast<int64_t>(sources.size()), context.params.trace_amount, context.params.source_count);
    const float fside = static_cast<float>(side);
    size_t next = 0;
    // No accepted sources give zero traces, so sources is never indexed while empty.
    for (int64_t t = 0; t < traces; ++t) {
        const float2 s = sources[next];
        next = next + 1 == sources.size() ? 0 : next + 1;
        // Float rounding of side * s can reach side, and the min keeps the index inside the grid.
        const int x = std::min(side - 1, static_cast<int>(fside * s.x));
        const int y = std::min(side - 1, static_cast<int>(fside * s.y));
        trace_receivers(context, x, y);
    }
    // The caller passes a negative k, so the carve deepens. For example, side 256 and accumulation
    // 100 add 10 * (-0.005 / 256) * 4 ≈ -0.00078.
    deepen_by_flow(context, -0.005f / fside);
}

void trace_finest_level(RiversContext& context) {
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const auto& sources = context.sources;
    const int64_t accepted = static_cast<int64_t>(sources.size());
    const float amount = context.params.trace_amount;
    const int32_t count = context.params.source_count;
    const int64_t traces = finest_trace_count(side, accepted, amount, count);
    // This return also keeps finest_trace_progress from dividing by zero traces.
    if (traces == 0) return;
    const float step = finest_trace_progress(side, accepted, amount, count, traces);
    // Scaling by side - 0.1 keeps positions below side for source components below 1. For side
    // 1024 the largest is about 1023.9.
    const double span = static_cast<double>(side) - 0.1;
    size_t next = 0;
    for (int64_t t = 0; t < traces; ++t) {
        const float2 s = sources[next];
        next = next + 1 == sources.size() ? 0 : next + 1;
        const float x = static_cast<float>(span * static_cast<double>(s.x));
        const float y = static_cast<float>(span * static_cast<double>(s.y));
        // The direction index only matters modulo the table size.
        trace_flow(context, x, y, static_cast<int>(t % direction_count));
        context.progress.advance(step);
    }
}

// Two passes of min_smooth on a carve map through the scratch map.
void min_smooth_twice(Map<float>& carve, Map<float>& scratch) {
    min_smooth(carve, scratch);
    // The second pass writes back into carve, so the result ends up there and scratch holds only
    // the intermediate.
    min_smooth(scratch, carve);
}

void smooth_carve_maps(RiversContext& context) {
    PyramidLevel& level = *context.level;
    Map<float>& scratch = *level.scratch;
    const bool noise = context.use_noise;
    // A level with no coarser one gets a single pass, copied back from scratch.
    if (!level.has_coarser) {
        min_smooth(*level.carve, scratch);
        copy_map(scratch, *level.carve);
        if (noise) {
            min_smooth(*level.base_carve, scratch);
            copy_map(scratch, *level.base_carve);
        }
        return;
    }
    // Once more than two floods have run, coarse levels get four passes instead of two.
    const bool extra = context.flood_count > 2;
    min_smooth_twice(*level.carve, scratch);
    if (extra) min_smooth_twice(*level.carve, scratch);
    if (noise) {
        min_smooth_twice(*level.base_carve, scratch);
        if (extra) min_smooth_twice(*level.base_carve, scratch);
    }
}

}  // namespace

void trace_rivers(RiversContext& context) {
    if (context.level->index > 0) trace_coarse_level(context);
    else trace_finest_level(context);
    smooth_carve_maps(context);
}

}  // namespace rivers
