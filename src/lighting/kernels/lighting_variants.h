// The variants of the lighting kernel set, one namespace each, and a table per variant so
// tests and benchmarks can call every variant directly. Production code calls only the
// dispatchers of lighting_kernels.h.
#pragma once

#include "lighting/kernels/lighting_kernels.h"
#include "platform/simd_level.h"

#include <cstdint>

// Every kernel of the set, with its arguments; declared once per variant namespace.
#define TELLUS_LIGHTING_KERNEL_DECLARATIONS                                                             \
    void normals_row(int32_t width, int32_t height, float x_factor, float y_factor, float z,             \
                     const float* heights, float* normal_x, float* normal_y, float* normal_z,             \
                     int32_t row);                                                                         \
    void diffuse_row(int32_t width, float light_x, float light_y, float light_z, const float* normal_x, \
                     const float* normal_y, const float* normal_z, float* out, int32_t row);              \
    void compose_row(int32_t width, const float* diffuse, const float* shadow, const float* ao,          \
                     const float* red_tint, const float* green_tint, const float* blue_tint, float* red,  \
                     float* green, float* blue, const float* sun_color, const float* sky_color,          \
                     float tint_fallback, uint8_t sun_enabled, uint8_t sky_enabled,                       \
                     uint8_t shadows_enabled, uint8_t ao_enabled, int32_t row);                           \
    void resolve_accum_row(int32_t width, const int32_t* accumulation, float* out, float scale,          \
                           int32_t row);                                                                   \
    void resolve_counts_row(int32_t width, const int32_t* counts, float* out, float scale, int32_t row); \
    void march_shadows(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray,          \
                       int32_t ray_count, int32_t steps);                                                 \
    void march_irradiance(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray,       \
                          int32_t ray_count, int32_t steps);

namespace lighting_kernels {
namespace avx512 {
TELLUS_LIGHTING_KERNEL_DECLARATIONS
}
namespace avx2 {
TELLUS_LIGHTING_KERNEL_DECLARATIONS
}
namespace sse42 {
TELLUS_LIGHTING_KERNEL_DECLARATIONS
}
namespace sse2 {
TELLUS_LIGHTING_KERNEL_DECLARATIONS
}

// One variant's entry points.
struct KernelTable {
    platform::SimdVariant variant;
    decltype(&lighting_kernels::normals_row) normals_row;
    decltype(&lighting_kernels::diffuse_row) diffuse_row;
    decltype(&lighting_kernels::compose_row) compose_row;
    decltype(&lighting_kernels::resolve_accum_row) resolve_accum_row;
    decltype(&lighting_kernels::resolve_counts_row) resolve_counts_row;
    decltype(&lighting_kernels::march_shadows) march_shadows;
    decltype(&lighting_kernels::march_irradiance) march_irradiance;
};

// The table of a variant (whether or not this processor can run it).
const KernelTable& kernel_table(platform::SimdVariant variant);

}  // namespace lighting_kernels
