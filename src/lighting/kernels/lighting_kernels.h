// The lighting kernel set: one dispatcher per kernel. Each dispatcher makes sure the set's
// processor level is known and forwards its arguments unchanged to the 16-, 8- or 4-lane
// variant the level selects (see platform/simd_level.h for the rule).
//
// Grids are row-major with the width as row stride; every kernel takes the first cell of each
// whole grid. Row kernels compute the cells (x, row), 0 <= x < width, and write only those;
// a width of 0 or less computes nothing. The sweep kernels work on square grids of side
// `size` (1 to 23170) and only add to their output grid.
#pragma once

#include "platform/simd_level.h"

#include <cstdint>

namespace lighting_kernels {

// The set's level cache; -1 until the first dispatcher call of the process.
extern platform::SimdLevelCache lighting_simd_level;

// Detects into lighting_simd_level if still undetected; returns the level.
platform::SimdLevel init_simd_level();

// Unit surface normals of one row from a 3-10-3 gradient over clamped neighbours:
// (x_factor * Gx, y_factor * Gy, z) normalised, or (0, 0, 0) when that vector is zero.
void normals_row(int32_t width, int32_t height, float x_factor, float y_factor, float z,
                 const float* heights, float* normal_x, float* normal_y, float* normal_z,
                 int32_t row);

// out = max((light_y * ny + light_x * nx) + light_z * nz, 0); NaN gives 0.
void diffuse_row(int32_t width, float light_x, float light_y, float light_z,
                 const float* normal_x, const float* normal_y, const float* normal_z, float* out,
                 int32_t row);

// out_c = M_c * (S * sun_color[c] + K * sky_color[c]) with the sun term S, the sky term K and
// the multiplier M_c (tint grid when not null, else tint_fallback). Flags are bytes; a flag
// is set when its lowest bit is 1. A grid is read only when its value is used.
void compose_row(int32_t width, const float* diffuse, const float* shadow, const float* ao,
                 const float* red_tint, const float* green_tint, const float* blue_tint,
                 float* red, float* green, float* blue, const float* sun_color,
                 const float* sky_color, float tint_fallback, uint8_t sun_enabled,
                 uint8_t sky_enabled, uint8_t shadows_enabled, uint8_t ao_enabled, int32_t row);

// out = scale * float(max(accumulation, 0)).
void resolve_accum_row(int32_t width, const int32_t* accumulation, float* out, float scale,
                       int32_t row);

// out = scale * float(count).
void resolve_counts_row(int32_t width, const int32_t* counts, float* out, float scale,
                        int32_t row);

// The grid a sweep marches over: square, side `size` (also the row stride). For a front whose
// rays step along x (transposed), every grid is the transposed copy: row x holds column x.
struct SweepGrid {
    const float* heights;
    const float* normal_x;  // irradiance only
    const float* normal_y;
    const float* normal_z;
    int32_t* out;  // counts or fixed-point sums; only added to
    int32_t size;
    uint8_t transposed;
};

// Every ray of one direction, marching together: all stand on the same major coordinate (one
// row of the grid) and ray s lies s cells after ray 0 along the minor one, wrapped, so a step of
// the front visits each cell of one row once. Positions are fixed16 (one cell = 65536); a step
// first brings positions one step outside the grid back in, as each ray's own march does.
struct RayFront {
    int32_t major;       // major coordinate of every ray at the next step, before the wrap
    int32_t minor;       // minor coordinate of ray 0 at the next step, before the wrap
    int32_t major_step;  // +-65536
    int32_t minor_step;  // at most one cell
    float dh;            // height step
    float lx, ly, lz;    // the direction (irradiance)
    float unit_weight;   // 262144 * weight (irradiance)
    int32_t steps;       // steps made; at 0 the kernel first sets the ray heights
    float* ray;          // height of each ray, by entry cell, room for whole lane groups
};

// Advances each of `count` fronts by `steps` steps, marching their rays first_ray ..
// first_ray + ray_count - 1 (first_ray a multiple of 16), and adds 1 to the counter of every
// cell a ray finds lit. Calls at once must not write the same cells.
void march_shadows(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray, int32_t ray_count,
                   int32_t steps);

// As march_shadows with nearest samples, adding trunc(unit_weight * dot(normal, direction))
// to the sum of every lit cell.
void march_irradiance(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray,
                      int32_t ray_count, int32_t steps);

}  // namespace lighting_kernels
