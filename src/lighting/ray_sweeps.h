// The two-pass ray sweeps shared by the shadows, both ambient occlusions and the sun-light
// integral: a parallel loop over ray tasks that adds into one integer grid, then a parallel
// loop over rows that turns the integers into floats.
#pragma once

#include "lighting/sample_set.h"

#include <cstdint>

namespace ispc_lighting {

// Direction arrays as the sweep kernels take them.
struct SweepDirections {
    const float* dir_x = nullptr;
    const float* dir_y = nullptr;
    const float* dir_z = nullptr;
    const float* offset_x = nullptr;
    const float* offset_y = nullptr;
    const float* weights = nullptr;  // null: every direction weighs 1
    int32_t count = 0;
};

inline SweepDirections sweep_directions(const SampleSet& set, const float* weights = nullptr) {
    return {set.dir_x.data(), set.dir_y.data(), set.dir_z.data(), set.offset_x.data(), set.offset_y.data(),
            weights, set.size()};
}

// Lit fraction of every cell of a square grid of the given side: out = counts * resolve_scale,
// where counts start at initial_count and gain one for every direction under which the cell
// is lit. Every direction needs a finite, nonzero horizontal part.
void sweep_lit_fraction(const float* heights, int32_t side, const SweepDirections& dirs, float ray_scale,
                        int32_t initial_count, float resolve_scale, float* out);

// Cosine-weighted light of every cell of a square grid: out = max(sum, 0) * resolve_scale,
// where sum adds trunc(262144 * weight * (n . d)) over the directions d under which the cell
// is lit. Every direction needs a finite, nonzero horizontal part.
void sweep_irradiance_resolved(const float* heights, const float* normal_x, const float* normal_y,
                               const float* normal_z, int32_t side, const SweepDirections& dirs, float ray_scale,
                               float resolve_scale, float* out);

}  // namespace ispc_lighting
