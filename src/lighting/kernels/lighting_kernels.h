// The lighting kernel set: one dispatcher per kernel. Each dispatcher makes sure the set's
// processor level is known and forwards its arguments unchanged to the 16-, 8- or 4-lane
// variant the level selects (see platform/simd_level.h for the rule).
//
// Grids are row-major with the width as row stride; every kernel takes the first cell of each
// whole grid. Row kernels compute the cells (x, row), 0 <= x < width, and write only those;
// a width of 0 or less computes nothing. The sweep kernels work on square grids of side
// `size` (1 to 23170) and only add to their output grid, atomically.
#pragma once

#include "platform/simd_level.h"

#include <cstdint>

namespace lighting_kernels {

// The set's level cache; -1 until the first dispatcher call of the process.
extern platform::SimdLevelCache lighting_simd_level;

// Detects into lighting_simd_level if still undetected; returns the level.
platform::SimdLevel init_simd_level();

// Lane count of the variant the level selects: 16, 8 or 4.
int32_t simd_width();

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

// Marches the rays task * per_task + i, i < count (ray item = direction * size + entry cell)
// over the terrain and adds 1 to the counter of every cell it finds lit.
void sweep_shadows(const float* heights, int32_t* counts, int32_t size, const float* dir_x,
                   const float* dir_y, const float* dir_z, const float* offset_x,
                   const float* offset_y, float scale, int32_t task, int32_t per_task,
                   int32_t count);

// As sweep_shadows, but adds trunc((262144 * weight) * dot(normal, direction)) to the
// accumulator of every lit cell. weights may be null (weight 1 for every direction).
void sweep_irradiance(const float* heights, int32_t* accumulation, const float* normal_x,
                      const float* normal_y, const float* normal_z, int32_t size,
                      const float* dir_x, const float* dir_y, const float* dir_z,
                      const float* offset_x, const float* offset_y, const float* weights,
                      float scale, int32_t task, int32_t per_task, int32_t count);

}  // namespace lighting_kernels
