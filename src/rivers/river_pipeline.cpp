/*
 * Turns the host's square height grid into carved terrain with rivers, written back into that same
 * grid, plus flow colours, a river mask, depths and a bed. generate_rivers adds noise to a working
 * surface and keeps the host heights as the base. It then builds the pyramid and, coarse to fine,
 * floods, traces and carves each level before upsampling it into its finer level. The top level is
 * flooded and traced once more, with a flow map that is then smoothed. Finally both surfaces are
 * carved, the bed and depth are shaped, and heights clamped at zero are written out. All stages
 * share the RiversContext, above all context.level, which always points at the level being worked
 * on.
 */
#include "rivers/river_pipeline.h"

#include "platform/runtime_random.h"
#include "platform/simplex_noise.h"
#include "rivers/grid_filters.h"
#include "rivers/priority_flood.h"
#include "rivers/parallel_rows.h"
#include "rivers/pyramid_level.h"
#include "rivers/river_trace.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace rivers {

namespace {

constexpr float mid_grey = 0.5019608f;  // 128 / 255: the colour of no flow

// The terrain noise added to the host's heights on the top level: the working surface. Each
// row is filled straight into the level's base map and then turned into noise * amp + height.
void add_terrain_noise(PyramidLevel& top, int side, const float* heights, int32_t seed, float amp) {
    platform::FractalNoise noise;
    // The frequency scales with the side so the pattern keeps its relative size: 0.125 for side
    // 512, 0.0625 for side 1024.
    noise.set_frequency(64.0f / static_cast<float>(side));
    noise.set_octaves(3);
    noise.set_seed(seed);
    Map<float>& base = *top.base;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
    for (int y = 0; y < side; ++y) {
        float* row = &base.at(0, y);
        noise.fill_row(row, side, y);
        const float* h = heights + int64_t{y} * side;
        for (int x = 0; x < side; ++x) row[x] = row[x] * amp + h[x];
    }
    // The owned noisy map becomes the working surface and the host view becomes the base;
    // generate_rivers swaps them back after finish_top_level.
    std::swap(top.height, top.base);
}

// Border seeding must come before the flood, and the flow vectors can only be normalized once the
// flood has accumulated them.
void flood_level(RiversContext& context) {
    seed_border_cells(context);
    flood_rivers_level(context);
    normalize_flow(context);
}

// Carve into both surfaces and colour the traced directions (finest level).
void finish_top_level(RiversContext& context) {
    // A flow of (0.3, -0.6) has m = 0.6 and gives red 0.75 and green 0; a flow of (0, 0) leaves
    // both at mid grey.
    PyramidLevel& top = *context.level;
    const int side = top.resolution.width;
    Map<float>& height = *top.height;
    const Map<float>& carve = *top.carve;
    Map<float>& base = *top.base;
    Map<float>& base_carve = *top.base_carve;
    const Map<float2>& flow = *context.flow;
    Map<float>& red = *context.flow_red;
    Map<float>& green = *context.flow_green;
    Map<float>& blue = *context.flow_blue;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            height.at(x, y) += carve.at(x, y);
            const float2 f = flow.at(x, y);
            if (f.x != 0.0f || f.y != 0.0f) {
                const float m = std::max(std::fabs(f.x), std::fabs(f.y));
                red.at(x, y) = f.x / m * 0.5f + 0.5f;
                green.at(x, y) = f.y / m * 0.5f + 0.5f;
            } else {
                red.at(x, y) = mid_grey;
                green.at(x, y) = mid_grey;
            }
            blue.at(x, y) = mid_grey;
        }
        for (int x = 0; x < side; ++x) {
            float& bc = base_carve.at(x, y);
            // The base carve is stored clamped to zero or below, so the base surface, which is the
            // host buffer, is only ever lowered.
            bc = std::min(bc, 0.0f);
            base.at(x, y) += bc;
        }
    }
}

// The bed before its smoothing: the carved terrain, lifted to its masked mean along rivers.
void write_bed(RiversContext& context) {
    PyramidLevel& top = *context.level;
    const int side = top.resolution.width;
    const Map<float>& height = *top.height;
    Map<float>& bed = *context.bed_height;
    {
        Map<float>& carve = *top.carve;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The carve map can be overwritten because finish_top_level has already added its
                // contents into this surface.
                bed.at(x, y) = height.at(x, y);
                carve.at(x, y) = height.at(x, y);
            }
    }
    smooth_map_masked(context, top.carve, *top.accumulation, true, true, 1.0f, 1.0f);
    smooth_map_masked(context, top.carve, *top.carve, true, false, 1.0f, 1.0f);
    const Map<float>& smoothed = *top.carve;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float c = smoothed.at(x, y);
            // Cells whose smoothed value is not positive keep the terrain, lowered by 0.00001.
            if (c > 0.0f) bed.at(x, y) = c;
            else bed.at(x, y) -= 0.00001f;
        }
}

// River mask and depth; river cells sink to the smoothed bed minus the depth.
void write_mask_and_depth(RiversContext& context) {
    PyramidLevel& top = *context.level;
    const int side = top.resolution.width;
    const Map<float>& accumulation = *top.accumulation;
    const Map<float>& bed = *context.bed_height;
    Map<float>& height = *top.height;
    Map<float>& mask = *context.river_mask;
    Map<float>& depth_out = *context.river_depth;
    const float scale = -context.params.depth * 0.005f;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float v = accumulation.at(x, y);
            mask.at(x, y) = v > 0.0f ? 1.0f : 0.0f;
            // This equals depth * 0.005 * (1 - e^(-0.005 v)). With depth 10 and v = 200 it gives
            // 0.05 * 0.632 ≈ 0.0316, rising towards 0.05 as visits grow; a cell with no visits
            // gets 0 and keeps its height.
            const float depth = (std::exp(-0.005f * v) - 1.0f) * scale;
            depth_out.at(x, y) = depth;
            if (depth > 0.0f) height.at(x, y) = bed.at(x, y) - depth;
        }
}

void write_heights(RiversContext& context, float* heights) {
    PyramidLevel& top = *context.level;
    const int side = top.resolution.width;
    const Map<float>& accumulation = *top.accumulation;
    const Map<float>& bed = *context.bed_height;
    const Map<float>& height = *top.height;
    const bool bed_output = context.params.bed_output != 0;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // After the final swap top.height views this same buffer, and each cell is read before
            // it is written at the same index.
            const float value = accumulation.at(x, y) > 0.0f && bed_output ? bed.at(x, y) : height.at(x, y);
            heights[x + int64_t{y} * side] = value < 0.0f ? 0.0f : value;
        }
}

}  // namespace

// Variation 2 gives 4 * 0.0375 + 0.005 = 0.155; variation 0 leaves the floor of 0.005.
float noise_amplitude(float variation) { return variation * variation * 0.025f * 1.5f + 0.005f; }

// Adds this level's carves to its surfaces before the level is upsampled; with noise on, base and
// base_carve must exist, as they do on levels built with noise.
void apply_carve(RiversContext& context) {
    PyramidLevel& level = *context.level;
    const int width = level.resolution.width;
    const int rows = level.resolution.height;
    Map<float>& height = *level.height;
    const Map<float>& carve = *level.carve;
    Map<float>* base = level.base.get();
    const Map<float>* base_carve = level.base_carve.get();
    const bool noise = context.use_noise;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{rows} * width))
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) height.at(x, y) += carve.at(x, y);
        if (noise)
            for (int x = 0; x < width; ++x) base->at(x, y) += base_carve->at(x, y);
    }
}

void draw_sources(RiversContext& context, int side, const float* mask) {
    const int32_t count = context.params.source_count;
    // A negative count fails here with the standard length error.
    context.sources.reserve(static_cast<size_t>(static_cast<int64_t>(count)));
    const float unit = 1.0f / 32768.0f;
    const float fside = static_cast<float>(side);
    // All three numbers are drawn on every pass, even when a draw is rejected, so the seed alone
    // fixes the sequence.
    for (int32_t i = 0; i < count; ++i) {
        const float sx = static_cast<float>(platform::runtime_rand()) * unit;
        const float sy = static_cast<float>(platform::runtime_rand()) * unit;
        const float t = static_cast<float>(platform::runtime_rand()) * unit;
        if (mask) {
            // An empty grid has no cell to weigh the draw with.
            if (side <= 0) continue;
            const int64_t cell = int64_t{static_cast<int>(fside * sy)} * side + static_cast<int>(fside * sx);
            // A mask weight of 0.5 accepts draws with t below 0.5005; the 1.001 factor lets a
            // weight of 1 accept every t below 1.
            if (!(1.001f * mask[cell] > t)) continue;  // a NaN weight rejects the draw
        }
        // Sources are kept as fractions of the side, not cell indices.
        context.sources.push_back(float2(sx, sy));
    }
}

void generate_rivers(RiversContext& context, int side, float* heights, const float* mask, RiverStageTimes* times) {
    auto mark = std::chrono::steady_clock::now();
    // Adds the time since the previous lap to a stage.
    auto lap = [&](double RiverStageTimes::*stage) {
        if (!times) return;
        const auto now = std::chrono::steady_clock::now();
        times->*stage += std::chrono::duration<double>(now - mark).count();
        mark = now;
    };
    RiversParameters& params = context.params;
    context.use_noise = true;
    // flood_rivers_level increments this before each flood, so the first flood sees 0.
    context.flood_count = -1;

    const float variation = params.variation;
    // The amplitude must be taken before params.variation is replaced below.
    const float amp = noise_amplitude(variation);
    if (variation > 0.0f) {
        context.path.reserve(static_cast<size_t>(static_cast<int64_t>(side)));
        params.variation = path_smoothing_strength(variation);
    }
    // params is changed in place, so after the call it holds these scaled values.
    params.trace_amount *= 4000.0f;

    random_directions(context, params.seed);
    // Seeding here, after random_directions, makes the source draws depend only on params.seed.
    platform::runtime_srand(static_cast<uint32_t>(params.seed));
    draw_sources(context, side, mask);

    context.level = new PyramidLevel(side, heights, true);
    add_terrain_noise(*context.level, side, heights, params.seed, amp);

    const int levels = level_count(side, params.level_offset);
    const float accepted = static_cast<float>(context.sources.size());
    // 500 of 1000 sources accepted with trace_amount 1 gives 0.5 + 0.53 = 1.03, which is about
    // 2.16 million work units for side 1024.
    const float plan =
        accepted * (params.trace_amount / 4000.0f) / static_cast<float>(params.source_count) + 0.53f;
    context.progress.add_work(static_cast<double>(plan) * (2.0 * static_cast<double>(side) * static_cast<double>(side)));
    lap(&RiverStageTimes::sources_and_noise);
    build_pyramid(context, levels);
    lap(&RiverStageTimes::pyramid);

    // Coarse to fine: each coarse level is drained, traced and carved, then handed up.
    while (context.level->index > 0) {
        flood_level(context);
        trace_rivers(context);
        apply_carve(context);
        release_coarsest_level(context);
    }

    lap(&RiverStageTimes::coarse_levels);

    PyramidLevel& top = *context.level;
    flood_level(context);
    lap(&RiverStageTimes::top_flood);
    // The flow map exists only for the top level and is zeroed before the top trace.
    context.flow = std::make_unique<Map<float2>>(top.resolution);
    fill_map(*context.flow, float2(0.0f, 0.0f));
    trace_rivers(context);
    lap(&RiverStageTimes::finest_traces);
    // Eight passes of smoothing, masked by the trace visits.
    for (int i = 0; i < 8; ++i) smooth_flow_masked(context, context.flow, *top.accumulation, true, false, 0.25f, 1.0f);

    finish_top_level(context);
    // The host's heights become the working surface again, their carve the one to smooth.
    std::swap(top.height, top.base);
    std::swap(top.carve, top.base_carve);

    write_bed(context);
    for (int i = 0; i < 5; ++i) smooth_bed(context, *top.carve);
    write_mask_and_depth(context);
    for (int i = 0; i < 4; ++i) blend_banks(context, top.height, *top.accumulation, 1.0f);
    write_heights(context, heights);

    delete context.level;
    // Nulled so the context never points at the freed top level.
    context.level = nullptr;
    lap(&RiverStageTimes::outputs);
    // Reports completion only after all outputs have been written.
    context.progress.progress_fn(100.0);
}

}  // namespace rivers
