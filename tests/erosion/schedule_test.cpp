#include "erosion/schedule.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using parallel_erosion::level_factor;

TEST(LevelFactor, IterationScheduleCases) {
    // The iteration schedule: offset 2.5, rate 0.75, base 0.5, the coarsest layer scaled.
    auto iterations = [](int L, float V) { return level_factor(L, V, 2.5f, 0.75f, 0.5f, true); };

    // A fractional count of 3.25: the coarsest layer gets a quarter, layers 1 to 3 the full
    // count (the smooth start keeps k at 0 up to L = 3).
    EXPECT_FLOAT_EQ(iterations(0, 3.25f), 0.25f);
    for (int L = 1; L <= 3; ++L) EXPECT_EQ(iterations(L, 3.25f), 1.0f) << L;
    // An integral count weights the coarsest layer fully.
    for (int L = 0; L <= 2; ++L) EXPECT_EQ(iterations(L, 3.0f), 1.0f) << L;
    // Below one level the count becomes exp(V - 1): about 0.368 of the iterations at V = 0.
    EXPECT_FLOAT_EQ(iterations(0, 0.0f), std::exp(-1.0f));
    EXPECT_EQ(iterations(0, 1.0f), 1.0f);
    // Far beyond the offset each layer halves (g grows by one per layer once exp(-k r) ~ 0).
    const float a = iterations(20, 30.0f), b = iterations(21, 30.0f);
    EXPECT_NEAR(b / a, 0.5f, 1e-4f);
    // A NaN level count gives NaN, which the iteration count turns into 0.
    EXPECT_TRUE(std::isnan(iterations(0, NAN)));
}

TEST(LevelFactor, StrengthSchedules) {
    // Carve factor: 1 for the first layers, then falling towards a factor 0.6 per layer.
    EXPECT_EQ(level_factor(0, 5.0f, 1.0f, 1.2f, 0.6f, false), 1.0f);
    EXPECT_EQ(level_factor(1, 5.0f, 1.0f, 1.2f, 0.6f, false), 1.0f);
    EXPECT_LT(level_factor(2, 5.0f, 1.0f, 1.2f, 0.6f, false), 1.0f);
    EXPECT_NEAR(level_factor(40, 50.0f, 1.0f, 1.2f, 0.6f, false) / level_factor(39, 50.0f, 1.0f, 1.2f, 0.6f, false),
                0.6f, 1e-4f);
    // Curvature factor grows (base 2) from layer 0 on; scale_top has no effect without it.
    EXPECT_EQ(level_factor(0, 4.5f, 0.0f, 10.0f, 2.0f, false), 1.0f);
    EXPECT_GT(level_factor(2, 4.5f, 0.0f, 10.0f, 2.0f, false), 1.0f);
    // Offset 100 (shape_scale 0) keeps the shape factor at 1 on every layer.
    for (int L = 0; L < 30; ++L) EXPECT_EQ(level_factor(L, 30.0f, 100.0f, 10.0f, 0.4f, false), 1.0f) << L;
}

}  // namespace
