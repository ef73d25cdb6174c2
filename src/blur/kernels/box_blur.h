// The box-blur kernel set: its level cache, one dispatcher over the processor level, and the
// variants it chooses from (the AVX-512, AVX2, SSE4.2 and plain SSE2 builds, the last for
// processors below SSE4.2). The AVX-512 build blurs 16 lines at once, the others as many as
// one register holds 64-bit sums of: 4 and 2. All give the same results.
//
// box_blur_transposed blurs lines first_line .. first_line + batch_lines - 1 of src (each
// line_length samples, line l starting at src[l * line_length]) with a box window of
// fractional radius, clamped at the line ends, and writes output j of line l to
// dst[l + j * line_count]: every line becomes a column of dst.
//
// The caller guarantees 0 <= radius, 2 * trunc(radius) + 2 <= line_length, the lines lie
// inside 0 .. line_count - 1, src and dst do not overlap, and line_count * line_length < 2^29.
#pragma once

#include "platform/simd_level.h"

#include <cstdint>

namespace blur_kernels {

// Cells a kernel grid may hold (exclusive): cells are addressed with 32-bit byte offsets.
constexpr int64_t kernel_cell_limit = int64_t{1} << 29;

// Lines a call walks together: a call of this many lines writes each destination row as one
// contiguous run at a time, so callers that can should pass batches of this size.
constexpr int32_t kernel_band_lines = 64;

using BoxBlurKernel = void (*)(const float* src, float* dst, int32_t line_length, int32_t line_count, float radius,
                               int32_t first_line, int32_t batch_lines);

// The set's processor level: -1 until its first dispatched call.
extern constinit platform::SimdLevelCache blur_simd_level;

// Detects the level into blur_simd_level on the first call; returns the cached level.
platform::SimdLevel init_simd_level();

// The dispatcher: runs the variant that the set's level selects.
void box_blur_transposed(const float* src, float* dst, int32_t line_length, int32_t line_count, float radius,
                         int32_t first_line, int32_t batch_lines);

// A variant by name, for tests and benchmarks that run each one directly.
BoxBlurKernel box_blur_variant(platform::SimdVariant variant);

// The variants, each compiled for its own instruction set.
#define TELLUS_BLUR_VARIANT(ns)                                                                                   \
    namespace ns {                                                                                                \
    void box_blur_transposed(const float* src, float* dst, int32_t line_length, int32_t line_count, float radius, \
                             int32_t first_line, int32_t batch_lines);                                            \
    }
TELLUS_BLUR_VARIANT(avx512)
TELLUS_BLUR_VARIANT(avx2)
TELLUS_BLUR_VARIANT(sse42)
TELLUS_BLUR_VARIANT(sse2)
#undef TELLUS_BLUR_VARIANT

}  // namespace blur_kernels
