// The blur kernel set's level cache and dispatcher.
#include "blur/kernels/box_blur.h"

namespace blur_kernels {

// Starts at -1, which marks the level as not yet detected.
constinit platform::SimdLevelCache blur_simd_level{-1};

platform::SimdLevel init_simd_level() { return platform::init_simd_level(blur_simd_level); }

namespace {

// Indexed by platform::SimdVariant.
constexpr BoxBlurKernel kVariants[] = {&sse2::box_blur_transposed, &sse42::box_blur_transposed,
                                       &avx2::box_blur_transposed, &avx512::box_blur_transposed};

}  // namespace

// The variant's integer value indexes kVariants, so that table's order (sse2, sse42, avx2, avx512)
// must match platform::SimdVariant.
BoxBlurKernel box_blur_variant(platform::SimdVariant variant) { return kVariants[static_cast<int>(variant)]; }

void box_blur_transposed(const float* src, float* dst, int32_t line_length, int32_t line_count, float radius,
                         int32_t first_line, int32_t batch_lines) {
    // Each call reads the cached level (detecting it on the first call), maps it to a variant and
    // forwards every argument unchanged.
    box_blur_variant(platform::simd_variant(init_simd_level()))(src, dst, line_length, line_count, radius,
                                                                 first_line, batch_lines);
}

}  // namespace blur_kernels
