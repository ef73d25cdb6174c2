#include "lighting_support.h"

#include <gtest/gtest.h>

using lighting_test::Grids;

namespace {

ispc_lighting::Parameters shadow_record(int side, float lx, float ly, float lz) {
    ispc_lighting::Parameters p = lighting_test::record(side);
    p.sun_enabled = 1;
    p.shadows_enabled = 1;
    p.shadow_samples = 0;  // one sample through the cell centres
    p.light_x = lx;
    p.light_y = ly;
    p.light_z = lz;
    return p;
}

}  // namespace

// On flat ground a column of height H under a light whose ray sinks by |dh| per cell leaves
// exactly H / |dh| cells unlit, in a line away from the light; everything else is lit.
TEST(Shadows, ColumnCastsHeightOverSinkUnlitCells) {
    struct Case {
        float lx, ly;
        int sx, sy;  // direction in which the shadow falls
    };
    const Case cases[] = {{1, 0, -1, 0}, {-1, 0, 1, 0}, {0, 1, 0, -1}, {0, -1, 0, 1}, {1, 1, -1, -1}};
    const int side = 32, cx = 15, cy = 16;
    const float H = 2.0f;
    for (const Case& c : cases) {
        // The ray scale is 1 and the horizontal part has length 1 along the major axis, so dh = -lz.
        const float lz = 0.25f;
        Grids g(side);
        g.heights[size_t(cy) * side + cx] = H;
        g.shade(shadow_record(side, c.lx, c.ly, lz));

        SCOPED_TRACE(::testing::Message() << "light " << c.lx << ", " << c.ly);
        int unlit = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float s = g.shadow[size_t(y) * side + size_t(x)];
                ASSERT_TRUE(s == 0.0f || s == 1.0f);
                if (s == 0.0f) {
                    ++unlit;
                    // Unlit cells lie k = 1 .. 8 steps from the column, away from the light.
                    bool on_line = false;
                    for (int k = 1; k <= 8; ++k) on_line |= x == cx + k * c.sx && y == cy + k * c.sy;
                    EXPECT_TRUE(on_line) << "unlit cell " << x << ", " << y;
                }
            }
        EXPECT_EQ(unlit, int(H / lz));
    }
}

// A plane rising towards the sun by a per cell: the entry column is lit, and every further
// cell only when the ray sinks faster than the ground (strictly), so either the whole plane
// is lit or only its entry column.
TEST(Shadows, PlaneSlopingAwayFromTheSun) {
    struct Case {
        float slope, lz;
        bool all_lit;
    };
    const Case cases[] = {{0.5f, 1.0f, true}, {0.5f, 0.25f, false}, {0.5f, 0.5f, false}, {-0.5f, 0.25f, true}};
    const int side = 16;
    for (const Case& c : cases) {
        Grids g(side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) g.heights[size_t(y) * side + size_t(x)] = c.slope * float(x);
        g.shade(shadow_record(side, 1.0f, 0.0f, c.lz));
        SCOPED_TRACE(::testing::Message() << "slope " << c.slope << " sink " << c.lz);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float expected = (c.all_lit || x == side - 1) ? 1.0f : 0.0f;
                ASSERT_EQ(g.shadow[size_t(y) * side + size_t(x)], expected) << x << ", " << y;
            }
    }
}

TEST(Shadows, SoftShadowsAreMultiplesOfTheSampleShare) {
    const int side = 24;
    Grids g(side);
    g.heights = lighting_test::hills(side);
    ispc_lighting::Parameters p = shadow_record(side, 0.7f, 0.3f, 0.3f);
    p.shadow_samples = 4;  // 61 samples
    p.sun_size = 8.0f;
    g.shade(p);
    bool partial = false;
    for (float s : g.shadow) {
        const float n = s * 61.0f;
        ASSERT_NEAR(n, std::round(n), 1e-3f);
        partial |= s > 0.0f && s < 1.0f;
    }
    EXPECT_TRUE(partial);
}

// A light straight up lights every cell and one straight down none; the sweeps cannot march
// either, so they must not reach them.
TEST(Shadows, VerticalLight) {
    const int side = 8;
    for (float lz : {1.0f, -1.0f}) {
        for (int32_t samples : {0, -8, 2}) {
            Grids g(side);
            g.heights = lighting_test::hills(side);
            ispc_lighting::Parameters p = shadow_record(side, 0.0f, 0.0f, lz);
            p.shadow_samples = samples;
            p.sun_size = 1.0f;
            g.shade(p);
            if (samples == 2) {
                // The rings around the zenith are traced; the centre sample counts as lit.
                for (float s : g.shadow) ASSERT_TRUE(s >= 0.0f && s <= 1.0f);
                if (lz > 0.0f) {
                    EXPECT_GT(g.shadow[0], 0.0f);
                }
            } else {
                for (float s : g.shadow) ASSERT_EQ(s, lz > 0.0f ? 1.0f : 0.0f) << samples;
            }
        }
    }
}
