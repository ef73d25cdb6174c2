// Four floats processed as one value (a GCC vector), for the row loops of the erosion grids.
// Every operation on Lanes is the IEEE operation of each lane on its own, so code written once
// as a template over float and Lanes gives the same bits cell by cell and four at a time; the
// four-wide form only saves branches and serialised divisions.
#pragma once

#include <cmath>
#include <cstring>

namespace parallel_erosion {

using Lanes = float __attribute__((vector_size(16)));
constexpr int lane_count = 4;

// Unaligned load and store of one value (a float, or four consecutive floats).
template <class T>
T load(const float* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void store(float* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// T{} + v: v in every lane.
template <class T>
T splat(float v) {
    return T{} + v;
}

inline float root(float v) { return std::sqrt(v); }
inline Lanes root(Lanes v) { return __builtin_ia32_sqrtps(v); }

// a when a > b, otherwise b; a when a < b, otherwise b: a NaN in either operand gives b, as
// min_of and max_of do.
template <class T>
T larger(T a, T b) {
    return a > b ? a : b;
}
template <class T>
T smaller(T a, T b) {
    return a < b ? a : b;
}

}  // namespace parallel_erosion
