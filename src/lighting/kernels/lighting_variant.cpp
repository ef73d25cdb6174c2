// One variant of the lighting kernel set: compiled once per instruction set, with
// TELLUS_SIMD_LANES and TELLUS_SIMD_NS naming the variant (cmake/TellusSimd.cmake).
#include "lighting/kernels/lighting_variants.h"
#include "lighting/kernels/row_kernels.h"
#include "lighting/kernels/sweep_kernels.h"

namespace lighting_kernels::TELLUS_SIMD_NS {

// Each kernel is an out-of-line function in this variant's namespace, so dispatch.cpp can take its
// address for the variant's KernelTable; it instantiates the shared template with kLanes, which
// TELLUS_SIMD_LANES sets to 16, 8 or 4 for this build.
void normals_row(int32_t width, int32_t height, float x_factor, float y_factor, float z, const float* heights,
                 float* normal_x, float* normal_y, float* normal_z, int32_t row) {
    normals_row_lanes<kLanes>(width, height, x_factor, y_factor, z, heights, normal_x, normal_y, normal_z, row);
}

void diffuse_row(int32_t width, float light_x, float light_y, float light_z, const float* normal_x,
                 const float* normal_y, const float* normal_z, float* out, int32_t row) {
    // diffuse_row_lanes walks the row with for_each_group, which aligns its groups on the output
    // row's address.
    diffuse_row_lanes<kLanes>(width, light_x, light_y, light_z, normal_x, normal_y, normal_z, out, row);
}

void compose_row(int32_t width, const float* diffuse, const float* shadow, const float* ao, const float* red_tint,
                 const float* green_tint, const float* blue_tint, float* red, float* green, float* blue,
                 const float* sun_color, const float* sky_color, float tint_fallback, uint8_t sun_enabled,
                 uint8_t sky_enabled, uint8_t shadows_enabled, uint8_t ao_enabled, int32_t row) {
    // compose_row_lanes narrows the flag bytes itself: shadows count only with the sun on, and
    // ambient occlusion only with the sky on.
    compose_row_lanes<kLanes>(width, diffuse, shadow, ao, red_tint, green_tint, blue_tint, red, green, blue,
                              sun_color, sky_color, tint_fallback, sun_enabled, sky_enabled, shadows_enabled,
                              ao_enabled, row);
}

void resolve_accum_row(int32_t width, const int32_t* accumulation, float* out, float scale, int32_t row) {
    // Negative sums become 0 before the conversion to float.
    resolve_accum_row_lanes<kLanes>(width, accumulation, out, scale, row);
}

void resolve_counts_row(int32_t width, const int32_t* counts, float* out, float scale, int32_t row) {
    resolve_counts_row_lanes<kLanes>(width, counts, out, scale, row);
}

void march_shadows(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray, int32_t ray_count,
                   int32_t steps) {
    // ShadowStep is the step march_lanes applies to each lit cell, adding 1 to its counter;
    // march_irradiance shares the same front marching and differs only in this step type.
    march_lanes<kLanes, ShadowStep>(grid, fronts, count, first_ray, ray_count, steps);
}

void march_irradiance(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray,
                      int32_t ray_count, int32_t steps) {
    // IrradianceStep instead adds trunc(unit_weight * dot(normal, direction)), so it also reads
    // the grid's normal_x.
    march_lanes<kLanes, IrradianceStep>(grid, fronts, count, first_ray, ray_count, steps);
}

}  // namespace lighting_kernels::TELLUS_SIMD_NS
