#include "erosion/droplet.h"
#include "erosion/parallel_erosion.h"
#include "erosion_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace erosion_test;
using namespace parallel_erosion;

constexpr int side = 32;

// A flat layer where one cell measures one height unit and every carve is the fixed depth
// 0.15 (depth_blend 1, strength 1), with no extra deposition: a droplet at rest on level
// ground lowers each of its points to 1 - 0.15.
struct ApplyBench {
    Grids g{side, side};
    Parameters p;
    std::unique_ptr<ParallelErosion> engine;
    ApplyBench() {
        std::fill(g.heights.begin(), g.heights.end(), 1.0f);
        p = realistic_record(side, side);
        p.terrain_size = float(side);
        p.vertical_scale = 1.0f;
        p.depth_blend = 1.0f;
        p.erosion_strength = 1.0f;
        p.flat_deposition = 0.0f;
        p.band_deposition = 0.0f;
        engine = std::make_unique<ParallelErosion>(p, g.heights.data(), nullptr, g.flow.data(), g.deposition.data(),
                                                   g.erosion.data(), default_bridge);
        engine->steep_tan = 1.0f;
        engine->flat_tan = 0.2f;
        engine->band_tan = 0.5f;
        engine->carve_factor = 1.0f;
    }
    SpectralLayer& layer() { return *engine->base_layer; }
    // A droplet whose wave recorded points at (x0 .. x0 + n - 1, y) with height 1, raising
    // their pending counts as the trace loop would.
    Droplet droplet(int x0, int y, int n, int total_points, bool settled = false) {
        Droplet d;
        std::memset(static_cast<void*>(&d), 0, sizeof d);
        for (int i = 0; i < n; ++i) {
            d.path[i] = float2(float(x0 + i) + 0.5f, float(y) + 0.5f);
            d.heights[i] = 1.0f;
            layer().pending->at(x0 + i, y) += 1;
        }
        d.point_count = n;
        d.total_points = total_points;
        d.settled = settled;
        d.level = 1.0f;
        d.previous_level = 1.0f;
        return d;
    }
    void apply(Droplet& d) {
        SpectralLayer& l = layer();
        apply_droplet(*engine, d, *l.height, *l.pending, *l.weight, *l.accumulator, *l.erosion, *l.deposition);
    }
    float height(int x, int y) const { return g.heights[size_t(y) * side + x]; }
    bool sums_cleared() {
        const auto cleared = [](const auto& grid) {
            for (int i = 0; i < side * side; ++i)
                if (grid.data[i] != 0) return false;
            return true;
        };
        return cleared(*layer().accumulator) && cleared(*layer().pending) && cleared(*layer().weight);
    }
};

// dz of every point of such a droplet: the level moves to 1 - 0.15 as the target is formed.
float carved_dz() {
    const float t1 = 1.0f - 0.15f;
    const float t2 = 1.0f - t1;
    return (1.0f - t2) - 1.0f;
}

// A contribution as the cell sees it: truncated to 8.24 fixed point.
float fixed(float c) { return float(int32_t(c * 16777216.0f)) * 0x1p-24f; }

TEST(ApplyDroplet, SingleDropletChangesEachCellByItsFixedPointContribution) {
    ApplyBench b;
    Droplet d = b.droplet(10, 12, 3, 10);
    b.apply(d);
    const float dz = carved_dz();
    // End points weigh 1 and contribute dz / 2; the interior point weighs 2 and contributes 2 dz.
    EXPECT_EQ(b.height(10, 12), 1.0f + fixed(0.5f * dz));
    EXPECT_EQ(b.height(11, 12), 1.0f + fixed(2.0f * dz) / 2.0f);
    EXPECT_EQ(b.height(12, 12), 1.0f + fixed(0.5f * dz));
    // Material was removed: erosion records it, deposition stays at 0.
    EXPECT_EQ(b.g.erosion[12 * side + 11], -(fixed(2.0f * dz) / 2.0f));
    EXPECT_EQ(b.g.deposition[12 * side + 11], 0.0f);
    EXPECT_EQ(d.level, 1.0f + dz);
    EXPECT_GT(d.sediment, 0.0f);
    EXPECT_TRUE(b.sums_cleared());
    EXPECT_EQ(b.height(13, 12), 1.0f);
}

TEST(ApplyDroplet, ShortLivedAndSettledDropletsOnlyFillTheirRises) {
    const struct {
        const char* name;
        int total_points;
        bool settled;
        float rise;
        float middle_change;  // with the interior weight 2, or 1 when settled
    } cases[] = {
        {"short life, rise", 3, false, 0.25f, 0.125f},
        {"settled, rise", 10, true, 0.25f, 0.25f},
        {"short life, no rise", 3, false, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyBench b;
        b.g.deposition[5 * side + 9] = -0.1f;
        b.g.erosion[5 * side + 9] = 0.7f;
        Droplet d = b.droplet(8, 5, 3, c.total_points, c.settled);
        d.rises[1] = c.rise;
        b.apply(d);
        EXPECT_EQ(b.height(9, 5), 1.0f + c.middle_change);
        EXPECT_EQ(b.height(8, 5), 1.0f);
        // A zero mean leaves height and erosion alone and lifts a negative deposition to 0.
        EXPECT_EQ(b.g.deposition[5 * side + 9], std::max(-0.1f + c.middle_change, 0.0f));
        EXPECT_EQ(b.g.erosion[5 * side + 9], 0.7f);
        EXPECT_TRUE(b.sums_cleared());
    }
}

TEST(ApplyDroplet, WeightsOfOtherDropletsDiluteTheMean) {
    ApplyBench b;
    Droplet a = b.droplet(10, 12, 3, 10);
    Droplet quiet = b.droplet(10, 12, 3, 2);  // short-lived, no rises: weight without change
    b.apply(a);
    EXPECT_EQ(b.height(11, 12), 1.0f) << "the cell waits for its last contribution";
    b.apply(quiet);
    EXPECT_EQ(b.height(11, 12), 1.0f + fixed(2.0f * carved_dz()) / 4.0f);
    EXPECT_TRUE(b.sums_cleared());
}

// With heights in the thousands a point can carve hundreds of height units: beyond the 128
// units a 32-bit 8.24 contribution holds, and two such droplets sum beyond the 32-bit range in
// one cell. The sums must hold them exactly.
TEST(ApplyDroplet, DeepCarvesAreSummedWithoutOverflow) {
    ApplyBench b;
    // A cell of 1024 height units carves 1024 * 0.15 = 153.6 at every point.
    b.engine->params.vertical_scale = 0x1p-10f;
    const float cell = (b.engine->params.terrain_size / b.engine->params.vertical_scale) / float(side);
    ASSERT_EQ(cell, 1024.0f);
    const float depth = ((1.0f * 1.0f) * cell) * 0.15f;
    const float dz = (1.0f - (1.0f - (1.0f - depth))) - 1.0f;
    ASSERT_LT(dz, -150.0f);
    Droplet first = b.droplet(10, 12, 3, 10);
    Droplet second = b.droplet(10, 12, 3, 10);
    b.apply(first);
    b.apply(second);
    // End points: two contributions of dz / 2 (each fits 32 bits, their sum does not), weight 2.
    const auto units = [](float c) { return int64_t(c * 16777216.0f); };
    EXPECT_EQ(b.height(10, 12), 1.0f + (float(2 * units(0.5f * dz)) * 0x1p-24f) / 2.0f);
    // Interior points: two contributions of 2 dz (each beyond 32 bits), weight 4.
    EXPECT_EQ(b.height(11, 12), 1.0f + (float(2 * units(2.0f * dz)) * 0x1p-24f) / 4.0f);
    EXPECT_NEAR(b.height(11, 12), 1.0f + dz, 1e-3f);
    EXPECT_NEAR(b.height(10, 12), 1.0f + 0.5f * dz, 1e-3f);
    EXPECT_TRUE(b.sums_cleared());
}

TEST(ApplyDroplet, ErosionAndDepositionNeverGoNegativeOverARun) {
    Grids g(128, 128);
    Parameters p = realistic_record(g.w, g.h, 0.01f);  // the base alone
    p.shape_strength = 0.0f;
    p.iterations = 4.0f;
    EXPECT_TRUE(erode(g, p, false, nullptr));
    double eroded = 0.0, deposited = 0.0;
    for (size_t i = 0; i < g.cells(); ++i) {
        ASSERT_GE(g.erosion[i], 0.0f);
        ASSERT_GE(g.deposition[i], 0.0f);
        eroded += g.erosion[i];
        deposited += g.deposition[i];
    }
    EXPECT_GT(eroded, 0.0);
    EXPECT_GT(deposited, 0.0);
}

}  // namespace
