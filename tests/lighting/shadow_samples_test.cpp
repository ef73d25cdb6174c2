/*
 * Checks how shadow sample sets are built from a sample setting, a sun size and a light direction.
 * It covers the sample count of each setting, the two fixed patterns, the single sample, and the
 * rings whose spread grows with the sun size. It also checks that equal inputs give equal sets and
 * that a vertical light stays finite. Every set is read through the same five parallel arrays:
 * three for the direction and two for the offset within the cell.
 */
#include "lighting/shadow_samples.h"

#include <gtest/gtest.h>

#include <cmath>

using ispc_lighting::build_shadow_samples;
using ispc_lighting::SampleSet;

namespace {

// Exact float equality on all five arrays, so two builds must match bit for bit.
bool same_set(const SampleSet& a, const SampleSet& b) {
    return a.dir_x == b.dir_x && a.dir_y == b.dir_y && a.dir_z == b.dir_z && a.offset_x == b.offset_x &&
           a.offset_y == b.offset_y;
}

}  // namespace

TEST(ShadowSamples, CountsOfEverySetting) {
    struct Case {
        int32_t setting;
        int64_t count;
    };
    // Positive settings count rings: ring r holds 6r samples around one centre, so n rings give 1
    // + 3n(n + 1), e.g. 4 gives 1 + 3*4*5 = 61. Only -8 and -4 name fixed patterns; other
    // negatives count 0. For 30000 the count is 2,700,090,001, past the int32 range, hence int64.
    const Case cases[] = {{-8, 8}, {-4, 4}, {0, 1}, {1, 7}, {4, 61}, {-1, 0}, {-5, 0}, {-9, 0},
                          {-2147483647 - 1, 0}, {30000, 1 + 3 * int64_t{30000} * 30001}};
    for (const Case& c : cases) {
        EXPECT_EQ(ispc_lighting::shadow_sample_count_for(c.setting), c.count) << c.setting;
        // Only small counts are built, so the large setting is counted and never allocated.
        if (c.count > 0 && c.count < 100) {
            EXPECT_EQ(build_shadow_samples(c.setting, 0.5f, 0.3f, 0.4f, 0.5f).size(), c.count) << c.setting;
        }
    }
    // A setting with a count of 0 is rejected by the builder rather than giving an empty set.
    EXPECT_THROW(build_shadow_samples(-3, 0.5f, 0.3f, 0.4f, 0.5f), std::invalid_argument);
}

TEST(ShadowSamples, FixedPatternsKeepTheLightAndSpreadTheOffsets) {
    const SampleSet eight = build_shadow_samples(-8, 0.5f, 0.3f, -0.4f, 0.5f);
    // Each odd sixteenth appears once among the x offsets and once among the y offsets, so no two
    // samples share a row or a column.
    const float ox8[] = {1, 3, 5, 7, 9, 11, 13, 15}, oy8[] = {5, 9, 3, 15, 1, 13, 7, 11};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(eight.dir_x[i], 0.3f);
        EXPECT_EQ(eight.dir_y[i], -0.4f);
        EXPECT_EQ(eight.dir_z[i], 0.5f);
        EXPECT_EQ(eight.offset_x[i], ox8[i] / 16.0f);
        EXPECT_EQ(eight.offset_y[i], oy8[i] / 16.0f);
    }
    const SampleSet four = build_shadow_samples(-4, 0.5f, 0.3f, -0.4f, 0.5f);
    // Four samples, one in each quarter row and each quarter column of the cell.
    const float ox4[] = {0.625f, 0.125f, 0.875f, 0.375f}, oy4[] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(four.dir_x[i], 0.3f);
        EXPECT_EQ(four.offset_x[i], ox4[i]);
        EXPECT_EQ(four.offset_y[i], oy4[i]);
    }
}

TEST(ShadowSamples, SingleSampleIsTheLightAsStored) {
    // Setting 0 gives one sample through the cell centre (0.5, 0.5), with the light direction
    // copied unchanged.
    const SampleSet one = build_shadow_samples(0, 3.0f, 2.0f, -1.0f, 0.5f);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.dir_x[0], 2.0f);
    EXPECT_EQ(one.dir_y[0], -1.0f);
    EXPECT_EQ(one.dir_z[0], 0.5f);
    EXPECT_EQ(one.offset_x[0], 0.5f);
    EXPECT_EQ(one.offset_y[0], 0.5f);
}

TEST(ShadowSamples, PointSunRingsCollapseOntoTheLight) {
    const float lx = 0.6f, ly = 0.0f, lz = 0.8f;
    // A sun size of 0 gives rings of zero angular radius, so every ring direction equals the light
    // within rounding.
    const SampleSet s = build_shadow_samples(1, 0.0f, lx, ly, lz);
    ASSERT_EQ(s.size(), 7);
    for (int i = 1; i < 7; ++i) {
        EXPECT_NEAR(s.dir_x[i], lx, 1e-6f);
        EXPECT_NEAR(s.dir_y[i], ly, 1e-6f);
        EXPECT_NEAR(s.dir_z[i], lz, 1e-6f);
    }
    // The first ring sample draws 0.78876835 from the seed: angle 0.4956 rad, on the square
    // turned by atan(1/2) around the cell centre.
    EXPECT_NEAR(s.offset_x[1], 0.8263f, 1e-4f);
    EXPECT_NEAR(s.offset_y[1], 0.9654f, 1e-4f);
}

TEST(ShadowSamples, DiskRingsLieAtTheirRadiusAroundTheLight) {
    const float sun = 10.0f;  // wide, so the rings are far apart
    const float lx = 0.0f, ly = -0.6f, lz = 0.8f;
    const SampleSet s = build_shadow_samples(4, sun, lx, ly, lz);
    ASSERT_EQ(s.size(), 61);
    // Half the sun size in radians: here 5 degrees, which the outermost ring (ring 4 of 4)
    // reaches.
    const double half = 5.0 * M_PI / 180.0;
    int j = 1;
    for (int ring = 1; ring <= 4; ++ring) {
        for (int k = 0; k < 6 * ring; ++k, ++j) {
            const double len = std::sqrt(double(s.dir_x[j]) * s.dir_x[j] + double(s.dir_y[j]) * s.dir_y[j] +
                                         double(s.dir_z[j]) * s.dir_z[j]);
            EXPECT_NEAR(len, 1.0, 1e-6);
            // Angle to the light: atan(ring / 4 * tan(half)).
            const double cosine = (s.dir_x[j] * lx + s.dir_y[j] * ly + s.dir_z[j] * lz) / len;
            // The cosine is clamped at 1 so that rounding cannot push acos out of its domain.
            EXPECT_NEAR(std::acos(std::min(1.0, cosine)), std::atan(ring / 4.0 * std::tan(half)), 2e-3) << j;
            // Offsets lie between 0.5 and about 0.71 cells from the cell centre.
            const double r = std::hypot(s.offset_x[j] - 0.5, s.offset_y[j] - 0.5);
            EXPECT_GE(r, 0.5 - 1e-6);
            // The offsets lie on the square of half side 0.5 around the centre: 0.5 at an edge
            // midpoint and sqrt(0.5), about 0.7071, at a corner.
            EXPECT_LE(r, 0.7072);
        }
    }
}

TEST(ShadowSamples, EqualInputsGiveIdenticalSets) {
    EXPECT_TRUE(same_set(build_shadow_samples(4, 0.53f, 0.3f, 0.2f, 0.9f), build_shadow_samples(4, 0.53f, 0.3f, 0.2f, 0.9f)));
}

TEST(ShadowSamples, VerticalLightGivesFiniteRingDirections) {
    // A light with no horizontal part leaves no horizontal axis to turn the rings around, yet the
    // directions must stay finite.
    const SampleSet s = build_shadow_samples(2, 2.0f, 0.0f, 0.0f, 1.0f);
    for (int i = 0; i < s.size(); ++i) {
        EXPECT_TRUE(std::isfinite(s.dir_x[i]) && std::isfinite(s.dir_y[i]) && std::isfinite(s.dir_z[i])) << i;
    }
    // The first ring sample leans away from the zenith, so the rings do not collapse onto the
    // vertical.
    EXPECT_NE(s.dir_x[1], 0.0f);
}

TEST(ShadowSamples, SquareNormalize) {
    // The vector is divided by its largest absolute component: for (0.6, -0.8) that is 0.8, which
    // gives (0.75, -1).
    EXPECT_EQ(ispc_lighting::square_normalize(float2(0.6f, -0.8f)), float2(0.6f / 0.8f, -1.0f));
    EXPECT_EQ(ispc_lighting::square_normalize(float2(-1.0f, 0.0f)), float2(-1.0f, 0.0f));
}
