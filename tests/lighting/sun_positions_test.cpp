/*
 * Checks the sun model end to end: how many days a range covers and how many instants that gives,
 * where the sun stands at given moments, how elevation sets a sample's weight, and which samples
 * build_sun_samples keeps. Each test reaches the library through the Parameters built by days() or
 * through the free functions directly.
 */
#include "lighting/sun_positions.h"

#include <gtest/gtest.h>

#include <cmath>

using ispc_lighting::Parameters;

namespace {

// Parameters for an inclusive day range at one latitude with a fixed attenuation; the braces leave
// every other field, azimuth_offset included, at its default.
Parameters days(int32_t first, int32_t last, float latitude = 45.0f) {
    Parameters p{};
    p.first_day = first;
    p.last_day = last;
    p.latitude = latitude;
    p.attenuation = 0.17850628f;
    return p;
}

}  // namespace

TEST(SunPositions, InstantCounts) {
    struct Case {
        int32_t first, last;
        float days;
        int32_t instants;
    };
    // Ranges are inclusive and may wrap past the year's end: 350 to 10 is 15 days (350 to 364)
    // plus 11 (0 to 10), giving 26; 0 to 364 is 365.
    const Case cases[] = {{172, 172, 1, 666}, {10, 11, 2, 1000}, {350, 10, 26, 1857}, {0, 364, 365, 1989}};
    for (const Case& c : cases) {
        const Parameters p = days(c.first, c.last);
        // The day count is a float compared exactly, so whole days must come out exact.
        EXPECT_EQ(ispc_lighting::day_count(p), c.days);
        EXPECT_EQ(ispc_lighting::instant_count(c.days), c.instants);
        EXPECT_EQ(ispc_lighting::build_sun_samples(p).instants, c.instants);
    }
}

TEST(SunPositions, NoonAndMidnight) {
    // Midsummer noon at 45 degrees north: due south at 90 - 45 + 23.45 degrees.
    const auto noon = ispc_lighting::sun_position(172.5f, 45.0f);
    // The fraction .5 is noon, where the azimuth must be exactly south.
    EXPECT_EQ(noon.azimuth, 180.0f);
    EXPECT_NEAR(noon.elevation, 68.45f, 0.05f);
    const auto morning = ispc_lighting::sun_position(172.3f, 45.0f);
    const auto evening = ispc_lighting::sun_position(172.7f, 45.0f);
    EXPECT_LT(morning.azimuth, 180.0f);
    EXPECT_GT(evening.azimuth, 180.0f);
    // Mornings and evenings 0.2 day either side of noon mirror each other about south.
    EXPECT_NEAR(morning.azimuth + evening.azimuth, 360.0f, 0.05f);
    // A whole day number is midnight, with the sun below the horizon.
    EXPECT_LT(ispc_lighting::sun_position(172.0f, 45.0f).elevation, 0.0f);
}

TEST(SunPositions, SunAtTheZenithStaysFinite) {
    // Declination on day 172 is 23.45 degrees; at that latitude the noon sun is overhead.
    for (float lat : {23.44f, 23.45f, 23.46f}) {
        const auto s = ispc_lighting::sun_position(172.5f, lat);
        EXPECT_TRUE(std::isfinite(s.elevation)) << lat;
        EXPECT_GT(s.elevation, 89.9f);
    }
}

TEST(SunPositions, Weights) {
    // Zero attenuation leaves full weight; with attenuation 1 the expected values are e^-1 at 90
    // degrees and e^-2 at 30.
    EXPECT_EQ(ispc_lighting::sun_weight(40.0f, 0.0f), 1.0f);
    EXPECT_NEAR(ispc_lighting::sun_weight(90.0f, 1.0f), 0.368f, 0.001f);
    EXPECT_NEAR(ispc_lighting::sun_weight(30.0f, 1.0f), 0.135f, 0.001f);
    EXPECT_NEAR(ispc_lighting::sun_weight(0.0f, 1.0f), 4.2e-18f, 0.1e-18f);
    // Below the horizon the weight matches the value at 0 degrees, so it stops falling there.
    EXPECT_NEAR(ispc_lighting::sun_weight(-5.0f, 1.0f), 4.2e-18f, 0.1e-18f);
}

TEST(SunPositions, OneDayDropsTheNight) {
    const auto s = ispc_lighting::build_sun_samples(days(80, 80, 0.0f));
    ASSERT_EQ(s.instants, 666);
    // At the equinox on the equator the sun is up half the day, and the 0.15 band below the
    // horizon keeps a little more.
    EXPECT_GT(s.set.size(), 333);
    EXPECT_LT(s.set.size(), 400);
    // One weight per kept direction.
    ASSERT_EQ(s.weights.size(), size_t(s.set.size()));
    for (int i = 0; i < s.set.size(); ++i) {
        EXPECT_GT(s.set.dir_z[i], -0.15f);
        // Every kept direction is a unit vector.
        EXPECT_NEAR(std::sqrt(s.set.dir_x[i] * s.set.dir_x[i] + s.set.dir_y[i] * s.set.dir_y[i] +
                              s.set.dir_z[i] * s.set.dir_z[i]),
                    1.0f, 1e-5f);
        EXPECT_GE(s.weights[i], 0.0f);
        EXPECT_LE(s.weights[i], 1.0f);
    }
}

TEST(SunPositions, PolarNightKeepsNothing) {
    // At 85 degrees north from day 350 to day 10 the sun never rises, so every instant is counted
    // and none is kept.
    const auto s = ispc_lighting::build_sun_samples(days(350, 10, 85.0f));
    EXPECT_EQ(s.instants, 1857);
    EXPECT_EQ(s.set.size(), 0);
}

TEST(SunPositions, AzimuthOffsetTurnsTheDirections) {
    Parameters p = days(100, 100);
    const auto a = ispc_lighting::build_sun_samples(p);
    p.azimuth_offset = 90.0f;
    const auto b = ispc_lighting::build_sun_samples(p);
    ASSERT_EQ(a.set.size(), b.set.size());
    // Every 17th sample is enough to catch a wrong rotation.
    for (int i = 0; i < a.set.size(); i += 17) {
        // A quarter turn: (sin a, -cos a) becomes (cos a, sin a).
        EXPECT_NEAR(b.set.dir_x[i], -a.set.dir_y[i], 1e-5f);
        EXPECT_NEAR(b.set.dir_y[i], a.set.dir_x[i], 1e-5f);
        // Turning in azimuth leaves the vertical component bit for bit unchanged.
        EXPECT_EQ(b.set.dir_z[i], a.set.dir_z[i]);
    }
}
