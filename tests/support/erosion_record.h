// The erosion request the tests and benchmarks start from; only the public header is used.
#pragma once

#include <tellus/tellus.h>

// A plausible request: heights of order 1 over a terrain of 10 units per 1024 cells, features
// of about 5 % of the terrain, a shape pass of half strength.
inline parallel_erosion::Parameters realistic_record(int w, int h, float feature_share = 0.05f) {
    parallel_erosion::Parameters p{};
    p.width = w;
    p.height = h;
    p.terrain_size = 10.0f * float(w) / 1024.0f;
    p.vertical_scale = 2.0f;
    p.feature_size = feature_share * p.terrain_size;
    p.iterations = 6.0f;
    p.seed = 1234;
    p.erosion_strength = 0.5f;
    p.shape_strength = 0.5f;
    p.shape_slope_weight = 0.5f;
    p.shape_scale = 0.5f;
    p.steep_slope_factor = 1.0f;
    p.steep_angle = 45.0f;
    p.flat_deposition = 0.5f;
    p.flat_angle = 10.0f;
    p.band_deposition = 0.5f;
    p.band_angle = 30.0f;
    p.depth_blend = 0.2f;
    return p;
}
