// The blur kernel set's dispatcher.
#include "blur/kernels/box_blur.h"

namespace fastblur {

void box_blur_transposed(const float* src, float* dst, int32_t line_length, int32_t line_count, float radius,
                         int32_t first_line, int32_t batch_lines) {
    // Provisional until the shared processor-level detection lands.
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        kernels::avx512::box_blur_transposed(src, dst, line_length, line_count, radius, first_line, batch_lines);
    else if (__builtin_cpu_supports("avx2"))
        kernels::avx2::box_blur_transposed(src, dst, line_length, line_count, radius, first_line, batch_lines);
    else if (__builtin_cpu_supports("sse4.2"))
        kernels::sse42::box_blur_transposed(src, dst, line_length, line_count, radius, first_line, batch_lines);
    else
        kernels::sse2::box_blur_transposed(src, dst, line_length, line_count, radius, first_line, batch_lines);
}

}  // namespace fastblur
