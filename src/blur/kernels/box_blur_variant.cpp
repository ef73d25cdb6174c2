// One variant of the box-blur kernel; the build compiles this file once per instruction set,
// setting the lane count and the variant's namespace.
#include "blur/kernels/box_blur.h"
#include "blur/kernels/box_blur_kernel.h"

namespace blur_kernels::TELLUS_SIMD_NS {

// Lines per group (one per lane): 16 in the AVX-512 build. The 8- and 4-lane builds run groups
// of 4 and 2 lines, so that a vector of the groups' 64-bit sums fills exactly one register:
// the compiler moves vectors wider than the registers through memory, which costs far more
// than running twice as many groups. Lines are independent, so the results are the same.
constexpr int group_lines = TELLUS_SIMD_LANES == 16 ? 16 : TELLUS_SIMD_LANES / 2;

void box_blur_transposed(const float* src, float* dst, int32_t line_length, int32_t line_count, float radius,
                         int32_t first_line, int32_t batch_lines) {
    box_blur_lines<group_lines>(src, dst, line_length, line_count, radius, first_line, batch_lines);
}

}  // namespace blur_kernels::TELLUS_SIMD_NS
