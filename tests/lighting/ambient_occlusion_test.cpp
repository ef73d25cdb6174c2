#include "lighting_support.h"

#include "lighting/spectral_layer.h"

#include <gtest/gtest.h>

#include "thread_count.h"

#include <cstring>

using lighting_test::Grids;

namespace {

ispc_lighting::Parameters ao_record(int side, int32_t level) {
    ispc_lighting::Parameters p = lighting_test::record(side);
    p.sky_enabled = 1;
    p.ao_enabled = 1;
    p.ao_level = level;
    p.hybrid_ao_level = level;
    return p;
}

}  // namespace

// Flat ground sees the upper half of the icosphere: at level 0 the kept directions' up
// components sum to 2.8944272 of 12 directions, 2^18 units each, resolved over 12 * 2^16.
TEST(AmbientOcclusion, FlatGroundAtLevelZero) {
    const int side = 16;
    Grids g(side);
    g.shade(ao_record(side, 0));
    for (float a : g.ao) ASSERT_NEAR(a, 0.964806f, 3e-6f);
}

TEST(AmbientOcclusion, ValleysSeeLessSkyThanRidges) {
    const int side = 32;
    Grids g(side);
    g.heights = lighting_test::hills(side);
    g.shade(ao_record(side, 2));
    float lo = 2.0f, hi = -1.0f;
    for (float a : g.ao) {
        ASSERT_GE(a, 0.0f);
        ASSERT_LT(a, 1.5f);  // not capped: a steep cell may see a little more than 1
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    EXPECT_LT(lo, 0.8f * hi);
}

// With one layer the hybrid pass traces the full grid and stores the plain result.
TEST(AmbientOcclusion, HybridWithOneLayerIsPlain) {
    const int side = 32;
    for (int32_t layers : {1, 0, -4}) {
        Grids plain(side), hybrid(side);
        plain.heights = hybrid.heights = lighting_test::hills(side);
        ispc_lighting::Parameters p = ao_record(side, 2);
        plain.shade(p);
        p.use_hybrid_ao = 1;
        p.ao_level = 99;  // not the level of the pass that runs
        p.hybrid_layers = layers;
        hybrid.shade(p);
        EXPECT_EQ(std::memcmp(plain.ao.data(), hybrid.ao.data(), plain.cells * sizeof(float)), 0) << layers;
    }
}

// Flat ground: no height above the low-pass, no curvature and an upright normal, so the
// result is the upsampled coarse value.
TEST(AmbientOcclusion, HybridOnFlatGroundIsTheCoarseValue) {
    const int side = 32;
    Grids g(side);
    ispc_lighting::Parameters p = ao_record(side, 0);
    p.use_hybrid_ao = 1;
    p.hybrid_layers = 3;
    g.shade(p);
    for (float a : g.ao) ASSERT_NEAR(a, 0.964806f, 1e-5f);
}

TEST(AmbientOcclusion, HybridCorrectionStaysWithinZeroAndOne) {
    const int side = 32;
    Grids g(side);
    g.heights = lighting_test::hills(side);
    ispc_lighting::Parameters p = ao_record(side, 1);
    p.use_hybrid_ao = 1;
    p.hybrid_layers = 3;
    g.shade(p);
    for (float a : g.ao) {
        ASSERT_GE(a, 0.0f);
        ASSERT_LE(a, 1.0f);
    }
}

TEST(AmbientOcclusion, HybridLayersAreCappedAtOneCellPerSide) {
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(100, Resolution{16, 16}), 5);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(3, Resolution{16, 16}), 3);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(0, Resolution{16, 16}), 1);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(9, Resolution{1, 1}), 1);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(9, Resolution{17, 5}), 3);

    // Far more layers than the grid has: traced on a single cell, still finite.
    const int side = 16;
    Grids g(side);
    g.heights = lighting_test::hills(side);
    ispc_lighting::Parameters p = ao_record(side, 1);
    p.use_hybrid_ao = 1;
    p.hybrid_layers = 40;
    g.shade(p);
    for (float a : g.ao) ASSERT_TRUE(a >= 0.0f && a <= 1.0f);
}

TEST(AmbientOcclusion, SameResultWithOneAndAllThreads) {
    const int side = 48;
    for (int32_t hybrid : {0, 1}) {
        expect_same_with_one_and_all_threads([&] {
            Grids g(side);
            g.heights = lighting_test::hills(side);
            ispc_lighting::Parameters p = ao_record(side, 2);
            p.sun_enabled = 1;
            p.shadows_enabled = 1;
            p.shadow_samples = 2;
            p.sun_size = 3.0f;
            p.use_hybrid_ao = hybrid;
            p.hybrid_layers = 3;
            g.shade(p);
            std::vector<float> all = g.diffuse;
            for (const auto* v : {&g.shadow, &g.ao, &g.red, &g.green, &g.blue}) all.insert(all.end(), v->begin(), v->end());
            return all;
        });
    }
}
