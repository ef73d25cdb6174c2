// The ray fronts of a sweep: for each direction, where its rays enter the grid, how they step,
// and on which grid they march (the grid itself, or its transposed copy when they step along x,
// so that every front crosses rows).
#pragma once

#include "lighting/kernels/lighting_kernels.h"
#include "lighting/sweep_directions.h"

#include <cstdint>

namespace ispc_lighting {

enum class FrontKind : uint8_t {
    marched,            // a front marched across the grid
    lights_every_cell,  // no horizontal part, light from above: every cell is lit once
    lights_nothing,     // no horizontal part otherwise, or a direction that is not finite
};

struct FrontPlan {
    FrontKind kind = FrontKind::lights_nothing;
    bool transposed = false;  // the rays step along x: marched on the transposed grids
    int32_t first_row = 0;    // row of the first step, on the grid the front is marched on
    lighting_kernels::RayFront front{};  // its ray heights not yet attached
};

// The front of direction d on a grid of the given side (1 to 23170). Start offsets are held
// within (-1, 2) cells, where every position of the march comes back into the grid with a
// single wrap.
FrontPlan plan_front(const SweepDirections& dirs, int32_t d, int32_t side, float ray_scale);

// trunc(262144 * weight * dot(normal, direction)), saturating, NaN giving 0: what a lit cell
// adds to its sum.
int32_t irradiance_contribution(float unit_weight, float nx, float ny, float nz, float lx, float ly, float lz);

}  // namespace ispc_lighting
