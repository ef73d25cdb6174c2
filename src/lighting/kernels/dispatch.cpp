// The lighting set's level cache and dispatchers: each forwards its arguments unchanged to
// the variant the detected level selects.
#include "lighting/kernels/lighting_kernels.h"
#include "lighting/kernels/lighting_variants.h"

namespace lighting_kernels {

using platform::SimdVariant;

// Level cache of this kernel set, -1 while undetected. constinit makes the -1 a constant
// initialisation, so a dispatcher reached from another unit's dynamic initialiser still finds the
// cache undetected and runs detection, rather than reading it before it is set.
constinit platform::SimdLevelCache lighting_simd_level{-1};

// Hands platform::init_simd_level this set's own cache, so the level found for lighting is stored
// in lighting_simd_level and later calls return it without detecting again.
platform::SimdLevel init_simd_level() { return platform::init_simd_level(lighting_simd_level); }

namespace {

// Builds one KernelTable by position: the variant tag, then the seven entry points of namespace ns
// in KernelTable's field order. resolve_accum_row and resolve_counts_row share one signature, so
// swapping those two would still compile.
#define TELLUS_VARIANT_TABLE(ns, variant_)                                                                      \
    KernelTable {                                                                                              \
        variant_, &ns::normals_row, &ns::diffuse_row, &ns::compose_row, &ns::resolve_accum_row,                 \
            &ns::resolve_counts_row, &ns::march_shadows, &ns::march_irradiance                                  \
    }

// Indexed by SimdVariant.
constexpr KernelTable kTables[] = {
    TELLUS_VARIANT_TABLE(sse2, SimdVariant::sse2),
    TELLUS_VARIANT_TABLE(sse42, SimdVariant::sse42),
    TELLUS_VARIANT_TABLE(avx2, SimdVariant::avx2),
    TELLUS_VARIANT_TABLE(avx512, SimdVariant::avx512),
};
#undef TELLUS_VARIANT_TABLE

// The variant of the set's level, detecting it on the first call.
const KernelTable& selected() { return kTables[static_cast<int>(platform::simd_variant(init_simd_level()))]; }

}  // namespace

// Returns a variant's table whether or not this processor can run it, so a caller that runs its
// entries must check support itself; the row is picked by the variant's integer value, which is
// why kTables follows the enumerator order.
const KernelTable& kernel_table(SimdVariant variant) { return kTables[static_cast<int>(variant)]; }

void normals_row(int32_t width, int32_t height, float x_factor, float y_factor, float z, const float* heights,
                 float* normal_x, float* normal_y, float* normal_z, int32_t row) {
    // Every dispatcher calls selected() on each call; only the first call of the process detects
    // the level, and later calls read the cached one.
    selected().normals_row(width, height, x_factor, y_factor, z, heights, normal_x, normal_y, normal_z, row);
}

void diffuse_row(int32_t width, float light_x, float light_y, float light_z, const float* normal_x,
                 const float* normal_y, const float* normal_z, float* out, int32_t row) {
    selected().diffuse_row(width, light_x, light_y, light_z, normal_x, normal_y, normal_z, out, row);
}

void compose_row(int32_t width, const float* diffuse, const float* shadow, const float* ao, const float* red_tint,
                 const float* green_tint, const float* blue_tint, float* red, float* green, float* blue,
                 const float* sun_color, const float* sky_color, float tint_fallback, uint8_t sun_enabled,
                 uint8_t sky_enabled, uint8_t shadows_enabled, uint8_t ao_enabled, int32_t row) {
    // The flag bytes pass through as given; the variant reads only their lowest bit.
    selected().compose_row(width, diffuse, shadow, ao, red_tint, green_tint, blue_tint, red, green, blue, sun_color,
                           sky_color, tint_fallback, sun_enabled, sky_enabled, shadows_enabled, ao_enabled, row);
}

void resolve_accum_row(int32_t width, const int32_t* accumulation, float* out, float scale, int32_t row) {
    // The variant clamps negative sums to 0 before scaling, which resolve_counts_row does not.
    selected().resolve_accum_row(width, accumulation, out, scale, row);
}

void resolve_counts_row(int32_t width, const int32_t* counts, float* out, float scale, int32_t row) {
    selected().resolve_counts_row(width, counts, out, scale, row);
}

void march_shadows(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray, int32_t ray_count,
                   int32_t steps) {
    // Neither the ray range nor first_ray's alignment is checked here; the variant receives them
    // as given.
    selected().march_shadows(grid, fronts, count, first_ray, ray_count, steps);
}

void march_irradiance(const SweepGrid& grid, RayFront* fronts, int32_t count, int32_t first_ray,
                      int32_t ray_count, int32_t steps) {
    selected().march_irradiance(grid, fronts, count, first_ray, ray_count, steps);
}

}  // namespace lighting_kernels
