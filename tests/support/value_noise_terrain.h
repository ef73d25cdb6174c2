// Rough terrains from integer hashing only (no library maths, so the input is the same
// everywhere): value noise, interpolated linearly between lattice points, over five octaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A value in [0, 1) for the lattice point (x, y) of an octave (any number: another one gives
// an unrelated field).
inline float lattice_value(uint32_t x, uint32_t y, uint32_t octave) {
    uint32_t s = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ octave * 0xC2B2AE3Du;
    s ^= s >> 15;
    s *= 0x2C1B3C6Du;
    s ^= s >> 12;
    s *= 0x297A2D39u;
    s ^= s >> 15;
    return float(s >> 8) * (1.0f / 16777216.0f);
}

// w x h heights (row-major) in [0, 0.97): octaves on lattices of 64, 32, 16, 8 and 4 cells
// with amplitudes 1/2, 1/4, ... 1/32. Pits lie on the points of the finest lattice.
inline std::vector<float> value_noise_terrain(uint32_t w, uint32_t h) {
    std::vector<float> t(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float sum = 0.0f, amplitude = 0.5f;
            for (uint32_t o = 0; o < 5; ++o) {
                const uint32_t cell = 64u >> o;
                const uint32_t gx = x / cell, gy = y / cell;
                const float fx = float(x % cell) / float(cell), fy = float(y % cell) / float(cell);
                const float top = lattice_value(gx, gy, o) + (lattice_value(gx + 1, gy, o) - lattice_value(gx, gy, o)) * fx;
                const float bottom =
                    lattice_value(gx, gy + 1, o) + (lattice_value(gx + 1, gy + 1, o) - lattice_value(gx, gy + 1, o)) * fx;
                sum += amplitude * (top + (bottom - top) * fy);
                amplitude *= 0.5f;
            }
            t[size_t(y) * w + x] = sum;
        }
    return t;
}
