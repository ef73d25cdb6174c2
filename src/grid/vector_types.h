// Small value types for cell coordinates and 2-D float vectors, and rsqrt.
#pragma once

#include <cmath>
#include <cstdint>

// A cell coordinate. Trivially default-constructible so grids of it can stay uninitialised.
struct int2 {
    int32_t x;
    int32_t y;

    int2() = default;
    constexpr int2(int32_t x_, int32_t y_) : x(x_), y(y_) {}
    constexpr bool operator==(const int2&) const = default;
};
static_assert(sizeof(int2) == 8);

// A 2-D float vector (direction, offset, or flow).
struct float2 {
    float x;
    float y;

    float2() = default;
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}
    constexpr explicit float2(float v) : x(v), y(v) {}

    constexpr float2 operator*(float s) const { return {x * s, y * s}; }
    constexpr float2 operator+(float2 o) const { return {x + o.x, y + o.y}; }
    constexpr bool operator==(const float2&) const = default;
};
static_assert(sizeof(float2) == 8);

// One over the single-precision square root (a negative argument gives NaN).
inline float rsqrt(float x) { return 1.0f / std::sqrt(x); }
