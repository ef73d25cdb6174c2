// Three packed floats: the position type inside the mesh port (never at the boundary).
#pragma once

#include <cmath>

struct float3 {
    float x;
    float y;
    float z;

    constexpr bool operator==(const float3&) const = default;
};
static_assert(sizeof(float3) == 12);

constexpr float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// (x * x + y * y) + z * z.
constexpr float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr float3 cross(float3 a, float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float length(float3 a) { return std::sqrt(dot(a, a)); }
