// The erosion engine: erodes a heightfield in place with water droplets over a pyramid of
// layers, coarsest first, folding each eroded layer back into the next finer one. One engine
// serves one request: built over the host's grids, erode() once, destroyed.
#pragma once

#include "erosion/erosion_layer.h"
#include "grid/vector_types.h"
#include "host/progress_tracker.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace parallel_erosion {

// The level count of a record: the number of halvings after which one cell measures half the
// (soft-limited) feature size. Not finite for records the engine cannot run.
float level_count_of(const Parameters& p);

// The feature size limited smoothly to below (0.2 + 1/6) * terrain_size.
float soft_limited_feature_size(const Parameters& p);

// log2(1 / shape_scale), or 100 when shape_scale is 0: the number of layers, counted from the
// coarsest, over which the shape pass keeps its full strength. NaN for a NaN or negative
// (finite) shape_scale.
float shape_level_offset_of(const Parameters& p);

// The length of one cell of a layer `layer_width` cells wide, in height units.
inline float cell_length(const Parameters& p, int layer_width) {
    return (p.terrain_size / p.vertical_scale) / static_cast<float>(layer_width);
}

class ParallelErosion {
public:
    ProgressTracker tracker;
    std::unique_ptr<SpectralLayer> base_layer;
    std::vector<float2> directions;
    int32_t direction_count = 0;
    int32_t direction_mask = 0;
    Parameters params{};
    int32_t layer_count = 0;
    int32_t layers_done = 0;
    float level_count = 0.0f;
    float shape_level_offset = 0.0f;
    float steep_tan = 0.0f;
    float flat_tan = 0.0f;
    float band_tan = 0.0f;
    float carve_factor = 0.0f;
    float shape_factor = 0.0f;
    float curvature_factor = 0.0f;
    bool has_mask = false;

    // Reports progress 0 and makes table the current bridge; views the host's grids (the
    // mask may be null) and shuffles the direction table. table must already be sanitised.
    ParallelErosion(const Parameters& record, float* heights, const float* mask, float* flow, float* deposition,
                    float* erosion, const InteropBridge& table);

    ParallelErosion(const ParallelErosion&) = delete;
    ParallelErosion& operator=(const ParallelErosion&) = delete;

    // Runs the whole request. True when every layer was eroded, false when cancelled.
    bool erode();

    // All droplet iterations of one layer, with the schedule entry of layer layers_done.
    void erode_layer(SpectralLayer* layer);

    // The shape pass over a layer: M = 0 acts on every cell, M = 1 only where the terrain is
    // wet, and spreads the wetness.
    template <int M>
    void shape(SpectralLayer& layer);

    // Iterations that the layer with schedule index L runs.
    int32_t iterations_of(int32_t L) const;

private:
    // Plans the work of the layers and builds them above the base, coarsest last. Stops
    // before a side would reach 0.
    std::vector<std::unique_ptr<SpectralLayer>> build_pyramid();
};

}  // namespace parallel_erosion
