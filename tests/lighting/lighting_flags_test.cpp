/*
 * Checks the shading pass as its five enable flags and the tint grids vary: which output grids get
 * written, the colour composed for each cell, and how a record one row tall limits the writes.
 * Each test builds a record with lighting_test::record, adjusts fields and calls Grids::shade.
 * Untouched grids hold a canary, so any write shows as a changed value.
 */
#include "lighting_support.h"

#include <gtest/gtest.h>

#include <cmath>

using lighting_test::Grids;

namespace {

// Written as !(x == value), so a NaN element counts as different and the grid counts as written.
bool all_equal(const std::vector<float>& v, float value) {
    for (float x : v)
        if (!(x == value)) return false;
    return true;
}

}  // namespace

// Every combination of the five flags on a small hilly grid: which grids are written (the
// others keep their canary), and the colours composed from what was written or supplied.
TEST(LightingFlags, EveryCombinationWritesExactlyItsGrids) {
    constexpr float canary = -777.0f;
    constexpr float supplied_ao = 0.25f;
    const int side = 12;
    // Bit 0 is sun, 1 sky, 2 shadows, 3 AO and 4 skip_ao. All 32 combinations run, including ones
    // where a flag has no effect, such as shadows with the sun off.
    for (int bits = 0; bits < 32; ++bits) {
        ispc_lighting::Parameters p = lighting_test::record(side);
        p.sun_enabled = (bits & 1) ? 1 : 0;
        p.sky_enabled = (bits & 2) ? 2 : 0;  // any nonzero byte means on
        p.shadows_enabled = (bits & 4) ? 1 : 0;
        p.ao_enabled = (bits & 8) ? 1 : 0;
        p.skip_ao = (bits & 16) ? 1 : 0;
        p.shadow_samples = 1;
        p.sun_size = 2.0f;
        p.ao_level = 1;
        p.tint_fallback = 0.5f;
        const bool sun = p.sun_enabled, sky = p.sky_enabled, shadows = sun && p.shadows_enabled;
        const bool ao_traced = sky && p.ao_enabled && !p.skip_ao;
        const bool ao_read = sky && p.ao_enabled && p.skip_ao;

        Grids g(side, canary);
        g.heights = lighting_test::hills(side);
        // With skip_ao the AO grid is an input, so it is filled with a known value that must come
        // through unchanged and feed the colour.
        if (ao_read) g.ao.assign(g.cells, supplied_ao);
        g.shade(p);

        SCOPED_TRACE(::testing::Message() << "flags " << bits);
        EXPECT_EQ(all_equal(g.diffuse, canary), !sun);
        EXPECT_EQ(all_equal(g.shadow, canary), !shadows);
        if (ao_read) {
            EXPECT_TRUE(all_equal(g.ao, supplied_ao));
        } else {
            EXPECT_EQ(all_equal(g.ao, canary), !ao_traced);
        }

        const float* colours[3] = {g.red.data(), g.green.data(), g.blue.data()};
        for (size_t i = 0; i < g.cells; ++i) {
            const float S = sun ? g.diffuse[i] * (shadows ? g.shadow[i] : 1.0f) : 0.0f;
            const float K = sky ? (p.ao_enabled ? g.ao[i] : 1.0f) : 0.0f;
            for (int c = 0; c < 3; ++c) {
                // No tint grids are passed, so tint_fallback 0.5 multiplies both terms. A disabled
                // light contributes 0, and a disabled shadow or AO term counts as 1.
                const float expected = 0.5f * (S * p.sun_color[c] + K * p.sky_color[c]);
                ASSERT_NEAR(colours[c][i], expected, 1e-6f) << "cell " << i << " channel " << c;
            }
        }
        if (sun) {
            for (float d : g.diffuse) ASSERT_TRUE(d >= 0.0f && d <= 1.0f);
        }
        if (shadows) {
            for (float s : g.shadow) ASSERT_TRUE(s >= 0.0f && s <= 1.0f);
        }
    }
}

TEST(LightingFlags, TintGridsMultiplyTheirChannel) {
    const int side = 8;
    ispc_lighting::Parameters p = lighting_test::record(side);
    p.sky_enabled = 1;
    p.tint_fallback = 3.0f;
    Grids g(side);
    std::vector<float> red_tint(g.cells, 0.5f), blue_tint(g.cells, 2.0f);
    g.shade(p, red_tint.data(), nullptr, blue_tint.data());
    EXPECT_TRUE(all_equal(g.red, 0.5f * 0.3f));
    EXPECT_TRUE(all_equal(g.green, 3.0f * 0.4f));
    EXPECT_TRUE(all_equal(g.blue, 2.0f * 0.5f));
}

TEST(LightingFlags, HeightOneGridRunsEveryRowLoop) {
    ispc_lighting::Parameters p = lighting_test::record(5);
    // The grids are 5 by 5 but the record says one row, so only the first five cells are written,
    // and cell 5, the start of row two, keeps the default canary.
    p.height = 1;
    p.sun_enabled = 1;
    p.sky_enabled = 1;
    Grids g(5);
    g.shade(p);
    for (int x = 0; x < 5; ++x) {
        EXPECT_NEAR(g.diffuse[size_t(x)], 0.8f, 1e-5f);
        EXPECT_NEAR(g.red[size_t(x)], g.diffuse[size_t(x)] * 1.0f + 0.3f, 1e-6f);
    }
    EXPECT_EQ(g.red[5], -777.0f);
}
