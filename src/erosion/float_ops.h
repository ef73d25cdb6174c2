// Scalar helpers of the erosion arithmetic: min and max that return their second operand when
// the comparison is unordered (a NaN), and float-to-int conversions that saturate.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace parallel_erosion {

// a when a < b, otherwise b (so a NaN in either operand gives b).
inline float min_of(float a, float b) { return a < b ? a : b; }

// a when a > b, otherwise b (so a NaN in either operand gives b).
inline float max_of(float a, float b) { return a > b ? a : b; }

// The value truncated toward zero, clamped to the int32 range; NaN gives 0.
inline int32_t saturating_int(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The value truncated toward zero, clamped to the int64 range; NaN gives 0.
inline int64_t saturating_int64(float v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775808.0f) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

}  // namespace parallel_erosion
