// How the adaptive mesher cuts a steep grid edge: how many points the edge receives and where
// they lie.
#pragma once

#include "mesh/float3.h"

#include <cmath>
#include <cstdint>
#include <limits>

// The number of points the edge from p0 to p1 receives: trunc(L / threshold) for a finite 3-D
// length L above the threshold (saturated to 32 bits), else 0.
inline uint32_t split_count(float3 p0, float3 p1, float threshold) {
    const float3 d = p1 - p0;
    const float len = std::sqrt(d.y * d.y + d.x * d.x + d.z * d.z);
    if (!(len > threshold) || !std::isfinite(len)) return 0;
    const float q = len / threshold;
    return q >= 4294967296.0f ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(q);
}

// Point k (1 .. n) of the n that cut the edge from p0 to p1 into n + 1 equal pieces.
inline float3 split_point(float3 p0, float3 p1, uint64_t k, uint64_t n) {
    const float3 d = p1 - p0;
    const float m = float(k) / float(n + 1);
    return {d.x * m + p0.x, d.y * m + p0.y, d.z * m + p0.z};
}
