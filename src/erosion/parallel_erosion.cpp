/*
 * Runs one request: erode derives the angle tangents and level count from the record and builds a
 * pyramid of halved layers. It then erodes from the coarsest layer down, folding each into its
 * parent and freeing it, and ends on the base layer that views the host's grids. Each layer runs
 * its scheduled iterations of droplet spawning, droplet waves and, when shape_strength is above 0,
 * the shape pass.
 */
#include "erosion/parallel_erosion.h"

#include "erosion/directions.h"
#include "erosion/droplet.h"
#include "erosion/float_ops.h"
#include "erosion/schedule.h"
#include "platform/parallel.h"

#include <cmath>

namespace parallel_erosion {

namespace {

// tan of an angle in degrees, converted in float as the record's angles always are.
float tan_of_degrees(float angle) { return std::tan(angle / 180.0f * 3.1415927f); }

// log2 of half the feature size in base cells.
float levels_for(float feature_size, const Parameters& p) {
    // Example: terrain 1000, width 1024 and feature 100 give 50 / 0.977 = 51.2, a log2 of about
    // 5.68, so 6 layers.
    return std::log2((feature_size * 0.5f) / (p.terrain_size / static_cast<float>(p.width)));
}

double cells_of(const SpectralLayer& layer) {
    return static_cast<double>(layer.resolution.width) * static_cast<double>(layer.resolution.height);
}

}  // namespace

float soft_limited_feature_size(const Parameters& p) {
    const float S = p.terrain_size;
    float r = p.feature_size / S;
    // Ratios above 0.2 are bent onto a curve that leaves 0.2 with slope 1 and tends to 0.2 + 1/6;
    // 0.2 + 1/6 itself becomes 0.2 + 1/12.
    if (!(r <= 0.2f)) r = 0.2f + (1.0f - 1.0f / ((r - 0.2f) * 6.0f + 1.0f)) * 0.16666667f;
    return S * r;
}

float shape_level_offset_of(const Parameters& p) {
    return p.shape_scale == 0.0f ? 100.0f : std::log2(1.0f / p.shape_scale);
}

float level_count_of(const Parameters& p) {
    return levels_for(soft_limited_feature_size(p), p);
}

ParallelErosion::ParallelErosion(const Parameters& record, float* heights, const float* mask, float* flow,
                                 float* deposition, float* erosion, const InteropBridge& table)
    : tracker(table) {
    direction_count = 32;
    direction_mask = 31;
    params = record;
    base_layer = std::make_unique<SpectralLayer>(Resolution{params.width, params.height}, heights, mask, flow,
                                                 deposition, erosion);
    directions = make_directions(static_cast<uint32_t>(direction_count), params.seed);
}

int32_t ParallelErosion::iterations_of(int32_t L) const {
    const float f = level_factor(L, level_count, 2.5f, 0.75f, 0.5f, true);
    // ceil keeps any positive product at one iteration or more; saturating_int turns an
    // overflowing product into the int32 limit and a NaN into 0.
    return saturating_int(std::ceil(f * params.iterations));
}

bool ParallelErosion::erode() {
    params.feature_size = soft_limited_feature_size(params);
    flat_tan = tan_of_degrees(params.flat_angle);
    band_tan = tan_of_degrees(params.band_angle);
    steep_tan = tan_of_degrees(params.steep_angle);
    has_mask = base_layer->mask != nullptr;
    level_count = levels_for(params.feature_size, params);
    shape_level_offset = shape_level_offset_of(params);
    layer_count = saturating_int(std::ceil(level_count));

    std::vector<std::unique_ptr<SpectralLayer>> layers = build_pyramid();

    // Layers left out of a pyramid that stopped early keep their schedule index.
    layers_done = layer_count - 1 - static_cast<int32_t>(layers.size());
    // A full pyramid gives the coarsest layer index 0; the clamp covers a layer_count of 0 or
    // below, where only the base runs.
    if (layers_done < 0) layers_done = 0;

    SpectralLayer* current = layers.empty() ? base_layer.get() : layers.back().get();
    while (current != base_layer.get()) {
        if (tracker.cancelled) break;
        erode_layer(current);
        // The current layer's cell length in height units, as cell_length gives it.
        const float ratio = (params.terrain_size / static_cast<float>(current->resolution.width)) / params.vertical_scale;
        if (has_mask) current->reconstruct_previous_layer<1>(ratio);
        else current->reconstruct_previous_layer<0>(ratio);
        current = current->parent;
        layers.pop_back();
        layers_done += 1;
    }
    // The base layer is eroded last even after a cancel, when erode_layer stops at its first
    // check.
    erode_layer(current);

    if (!tracker.cancelled) {
        Map<float>& flow = *base_layer->flow;
        // Flow is scaled and capped at 1 only for a finished run; a cancelled run leaves it
        // unscaled.
        platform::parallel_for(0, flow.height, [&](int64_t row) {
            float* cells = &flow.at(0, static_cast<int>(row));
            for (int x = 0; x < flow.width; ++x) cells[x] = min_of(1.0f, 0.001f * cells[x]);
        });
    }
    layers.clear();
    return !tracker.cancelled;
}

std::vector<std::unique_ptr<SpectralLayer>> ParallelErosion::build_pyramid() {
    // Each layer's work is its iterations times its cells; erode_layer advances by the cells once
    // per iteration.
    tracker.add_work(static_cast<double>(iterations_of(layer_count - 1)) * cells_of(*base_layer));
    std::vector<std::unique_ptr<SpectralLayer>> layers;
    SpectralLayer* current = base_layer.get();
    for (int32_t i = 1; i < layer_count; ++i) {
        const Resolution half = current->resolution >> 1;
        // Example: 1024 x 16 halves to 512 x 8, 256 x 4, 128 x 2 and 64 x 1, then stops at four
        // layers.
        if (half.width < 1 || half.height < 1) break;
        layers.push_back(std::make_unique<SpectralLayer>(current));
        current = layers.back().get();
        tracker.add_work(static_cast<double>(iterations_of(layer_count - 1 - i)) * cells_of(*current));
    }
    return layers;
}

void ParallelErosion::erode_layer(SpectralLayer* layer) {
    const int32_t L = layers_done;
    const int32_t iterations = iterations_of(L);
    // Carving fades by about 0.6 per layer, the shape pass by 0.4 past shape_level_offset, and
    // curvature grows by 2 but stays at least 1.
    carve_factor = level_factor(L, level_count, 1.0f, 1.2f, 0.6f, false) * params.erosion_strength;
    shape_factor = level_factor(L, level_count, shape_level_offset, 10.0f, 0.4f, false) * params.shape_strength;
    curvature_factor = max_of(1.0f, level_factor(L, level_count, 0.0f, 10.0f, 2.0f, false));

    // One droplet per 256 cells; the batch serves every iteration of the layer.
    const int32_t n = (layer->resolution.width * layer->resolution.height) >> 8;
    DropletBatch batch(n);
    uint32_t counter = 0;
    const double cells = cells_of(*layer);
    for (int32_t t = 0; t < iterations; ++t) {
        if (tracker.cancelled) break;
        spawn_droplets(*this, counter, *layer, batch);
        run_waves(*this, *layer, batch);
        if (params.shape_strength > 0.0f) {
            if (has_mask) shape<1>(*layer);
            else shape<0>(*layer);
        }
        counter += static_cast<uint32_t>(n);
        tracker.advance(cells);
        tracker.query_cancel();
    }
}

}  // namespace parallel_erosion
