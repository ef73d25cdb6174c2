// The two-pass ray sweeps shared by the shadows, both ambient occlusions and the sun-light
// integral: the fronts of all directions march across the grid, adding into one integer grid,
// then a parallel loop over rows turns the integers into floats.
//
// How the march is cut into tasks: fronts that cross the same rows in the same order march
// together in groups, and a group holds a band of rows while it crosses it, so tasks running
// at once never write the same cell. With fewer groups than threads, the fronts march one at
// a time instead, their rays cut into tasks (one front visits every cell once). Fronts that
// step along x march on transposed copies of the grids. Integer sums do not depend on the
// order, so none of this changes a result.
#pragma once

#include "lighting/kernels/lighting_kernels.h"
#include "lighting/sweep_directions.h"

#include <cstdint>

namespace ispc_lighting {

// The march kernels a sweep runs: the dispatchers, or one variant's (tests, benchmarks).
struct SweepKernels {
    decltype(&lighting_kernels::march_shadows) shadows = &lighting_kernels::march_shadows;
    decltype(&lighting_kernels::march_irradiance) irradiance = &lighting_kernels::march_irradiance;
};

// How the march is cut into tasks; 0 chooses from the grid side and the thread count.
struct MarchLayout {
    int32_t fronts_per_group = 0;  // fronts marched together
    int32_t rows_per_band = 0;     // rows a group holds at a time
    int32_t rays_per_task = 0;     // above 0: one front at a time, its rays in tasks of this many
};

// Fills counts (side x side) with the number of directions under which a cell is lit. A direction
// without a horizontal part lights every cell when it points up and none otherwise; so does
// one that is not finite.
void sweep_counts(const SweepKernels& kernels, const float* heights, int32_t side, const SweepDirections& dirs,
                  float ray_scale, int32_t* counts, const MarchLayout& layout = {});

// Fills sums (side x side) with the sum of trunc(262144 * weight * (n . d)) over the
// directions d under which a cell is lit. The normal grids are transposed where they are while
// the sweep runs and hold their values again when it returns.
void sweep_sums(const SweepKernels& kernels, const float* heights, float* normal_x, float* normal_y, float* normal_z,
                int32_t side, const SweepDirections& dirs, float ray_scale, int32_t* sums,
                const MarchLayout& layout = {});

// Lit fraction of every cell of a square grid of the given side: out = counts * resolve_scale,
// where counts start at initial_count and gain one for every direction under which the cell
// is lit.
void sweep_lit_fraction(const float* heights, int32_t side, const SweepDirections& dirs, float ray_scale,
                        int32_t initial_count, float resolve_scale, float* out);

// Cosine-weighted light of every cell of a square grid: out = max(sum, 0) * resolve_scale,
// with the sums of sweep_sums (which moves the normals and puts them back).
void sweep_irradiance_resolved(const float* heights, float* normal_x, float* normal_y, float* normal_z, int32_t side, const SweepDirections& dirs, float ray_scale,
                               float resolve_scale, float* out);

}  // namespace ispc_lighting
