// One variant of the box-blur kernel; the build compiles this file once per instruction set,
// setting the lane count and the variant's namespace.
#include "blur/kernels/box_blur.h"
#include "blur/kernels/box_blur_kernel.h"

namespace blur_kernels::TELLUS_SIMD_NS {

void box_blur_transposed(const float* src, float* dst, int32_t line_length, int32_t line_count, float radius,
                         int32_t first_line, int32_t batch_lines) {
    box_blur_lines<TELLUS_SIMD_LANES == 16 ? 16 : TELLUS_SIMD_LANES / 2>(src, dst, line_length, line_count, radius, first_line, batch_lines);
}

}  // namespace blur_kernels::TELLUS_SIMD_NS
