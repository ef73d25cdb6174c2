/*
 * Tests the sun-light integral over a range of days against flat ground, polar night, a slope
 * facing the noon sun and a change in thread count.
 */
#include "lighting_support.h"

#include "lighting/sun_positions.h"

#include <gtest/gtest.h>

#include "thread_count.h"

#include <cmath>

namespace {

ispc_lighting::Parameters integral_record(int side, int32_t first, int32_t last, float latitude) {
    ispc_lighting::Parameters p = lighting_test::record(side);
    p.first_day = first;
    p.last_day = last;
    p.latitude = latitude;
    // A nonzero attenuation, used the same way in every test below.
    p.attenuation = 0.17850628f;
    return p;
}

std::vector<float> integral(const ispc_lighting::Parameters& p, const std::vector<float>& heights) {
    // The heights are copied so the caller's grid is never passed in. The output starts at -5 so
    // any cell the call skips shows up.
    std::vector<float> h = heights, out(h.size(), -5.0f);
    ispc_lighting::Lighting::SunLightIntegral(p, h.data(), out.data(), default_bridge);
    return out;
}

}  // namespace

// On flat ground every sun above the horizon reaches every cell, with the cosine of its
// elevation: 0.67 * 4 / N times the sum of the fixed-point contributions.
TEST(SunLightIntegral, FlatGroundGetsTheWeightedSum) {
    const int side = 16;
    const ispc_lighting::Parameters p = integral_record(side, 172, 172, 45.0f);
    const auto sun = ispc_lighting::build_sun_samples(p);
    double units = 0.0;
    for (int i = 0; i < sun.set.size(); ++i)
        if (sun.set.dir_z[i] > 0.0f) units += std::trunc(262144.0f * sun.weights[i] * sun.set.dir_z[i]);
    const double expected = 0.67 * units / double(sun.instants) / 65536.0;
    ASSERT_GT(expected, 0.0);
    for (float v : integral(p, std::vector<float>(size_t(side) * side, 1.0f)))
        ASSERT_NEAR(v, expected, expected * 1e-4);
}

TEST(SunLightIntegral, PolarNightGivesZero) {
    const int side = 8;
    // The first day comes after the last, and at 85 degrees north no sun of those days rises, so
    // every cell must read exactly 0.
    for (float v : integral(integral_record(side, 350, 10, 85.0f), lighting_test::hills(side))) ASSERT_EQ(v, 0.0f);
}

TEST(SunLightIntegral, SlopesFacingTheNoonSunGetMore) {
    // At 45 degrees north the noon sun (azimuth 180) lies towards +y; ground falling towards +y
    // faces it.
    const int side = 16;
    std::vector<float> slope(size_t(side) * side), flat(size_t(side) * side, 0.0f);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) slope[size_t(y) * side + size_t(x)] = 0.5f * float(side - 1 - y);
    const auto p = integral_record(side, 0, 364, 45.0f);
    const auto on_slope = integral(p, slope);
    const auto on_flat = integral(p, flat);
    EXPECT_GT(on_slope[size_t(8) * side + 8], on_flat[size_t(8) * side + 8] * 1.1f);
}

TEST(SunLightIntegral, SameResultWithOneAndAllThreads) {
    const int side = 64;
    const auto p = integral_record(side, 100, 130, 30.0f);
    const auto h = lighting_test::hills(side);
    // The integral must give identical grids with one thread and with all threads.
    expect_same_with_one_and_all_threads([&] { return integral(p, h); });
}
