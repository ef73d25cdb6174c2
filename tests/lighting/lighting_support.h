// Small terrains and records for the lighting tests.
#pragma once

#include "host/bridge.h"
#include "lighting/lighting.h"

#include <tellus/tellus.h>

#include <cmath>
#include <vector>

namespace lighting_test {

// A record for a side x side grid, one world unit per cell and per height unit, all flags off.
inline ispc_lighting::Parameters record(int side) {
    ispc_lighting::Parameters p{};
    p.width = side;
    p.height = side;
    p.extent = float(side);
    p.height_scale = 1.0f;
    p.light_x = 0.6f;
    p.light_y = 0.0f;
    p.light_z = 0.8f;
    p.intensity = 1.0f;
    p.sun_intensity = 1.0f;
    p.sky_intensity = 1.0f;
    p.sun_color[0] = 1.0f;
    p.sun_color[1] = 0.9f;
    p.sun_color[2] = 0.8f;
    p.sky_color[0] = 0.3f;
    p.sky_color[1] = 0.4f;
    p.sky_color[2] = 0.5f;
    p.tint_fallback = 1.0f;
    p.hybrid_layers = 1;
    return p;
}

// Hills and valleys from a few sines.
inline std::vector<float> hills(int side) {
    std::vector<float> h(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            h[size_t(y) * size_t(side) + size_t(x)] =
                4.0f * std::sin(float(x) * 0.31f) * std::cos(float(y) * 0.17f) + 2.0f * std::sin(float(x + y) * 0.11f);
    return h;
}

// Every grid of one shading call.
struct Grids {
    explicit Grids(int side, float canary = -777.0f)
        : cells(size_t(side) * size_t(side)), heights(cells, 0.0f), diffuse(cells, canary), shadow(cells, canary),
          ao(cells, canary), red(cells, canary), green(cells, canary), blue(cells, canary) {}
    size_t cells;
    std::vector<float> heights, diffuse, shadow, ao, red, green, blue;

    void shade(const ispc_lighting::Parameters& p, float* red_tint = nullptr, float* green_tint = nullptr,
               float* blue_tint = nullptr) {
        ispc_lighting::Lighting lighting(p, heights.data(), diffuse.data(), shadow.data(), ao.data(), red.data(),
                                         green.data(), blue.data(), red_tint, green_tint, blue_tint, default_bridge);
        lighting.shade();
    }
};

}  // namespace lighting_test
