// What the lighting operations accept. Both exports check their input with these before any
// grid is touched; a rejected call writes nothing.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>

namespace ispc_lighting {

// Most cells a kernel addresses: cell index * 4 must fit a signed 32-bit byte offset.
constexpr int64_t max_kernel_cells = int64_t{1} << 29;

// Pointers of one ShadeIspc call, in argument order.
struct ShadeGrids {
    const float* heights;
    const float* diffuse;
    const float* shadow;
    const float* ao;
    const float* red;
    const float* green;
    const float* blue;
};

// Checks a record whose flags were already read (copy_record). Rejected: a null height grid
// or a null grid that the flags require; a side below 1 or more than max_kernel_cells cells;
// a ray pass on a grid whose height differs from its width; an icosphere level outside 0 to 5
// for the ambient occlusion that runs; for the shadows that run, a shadow_samples setting
// without samples, more rays than the sweep numbers, or a non-finite light direction or sun
// size.
bool shade_input_accepted(const Parameters& p, const ShadeGrids& grids);

// Rejected: null grids; a side below 2, a non-square grid or more than max_kernel_cells
// cells; a negative day number or a range of fewer than 1 or more than 366 days; a negative
// or NaN attenuation.
bool sun_light_input_accepted(const Parameters& p, const float* heights, const float* out);

}  // namespace ispc_lighting
