/*
 * End-to-end checks of generate_rivers against host buffers. HostGrids fills a height grid from a
 * function and prefills six outputs with -7. It wraps all of them in maps pointing into its
 * vectors, sets the side into the parameters and runs the pipeline, which must leave no level in
 * the context. The tests pin the random draws the source step takes, how a mask filters them, the
 * results with no rivers, clamping at zero, and the effects of the seed and the bed flag. They
 * also check that tiny grids, huge level offsets and large variations still write finite values.
 */
#include "host/bridge.h"
#include "platform/runtime_random.h"
#include "rivers/river_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace rivers;

namespace {

// The host side of one run: heights, optional source mask and the six outputs.
struct HostGrids {
    int side;
    std::vector<float> heights, mask, depth, bed, red, green, blue;

    HostGrids(int s, const std::function<float(int, int)>& h) : side(s) {
        heights.resize(size_t(s) * size_t(s));
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) heights[size_t(y) * size_t(s) + size_t(x)] = h(x, y);
        // -7 is a marker: any cell still holding it afterwards was never written by the pipeline.
        for (auto* g : {&mask, &depth, &bed, &red, &green, &blue}) g->assign(heights.size(), -7.0f);
    }

    void go(RiversParameters p, const float* sources = nullptr) {
        // The grid size comes from side, overriding whatever the caller's parameters held.
        p.width = p.height = side;
        RiversContext context(default_bridge);
        const Resolution r{side, side};
        // The maps wrap the vectors' storage, so the outputs land directly in these vectors.
        // heights is passed in place and is changed too.
        context.river_mask = std::make_unique<Map<float>>(r, mask.data());
        context.river_depth = std::make_unique<Map<float>>(r, depth.data());
        context.bed_height = std::make_unique<Map<float>>(r, bed.data());
        context.flow_red = std::make_unique<Map<float>>(r, red.data());
        context.flow_green = std::make_unique<Map<float>>(r, green.data());
        context.flow_blue = std::make_unique<Map<float>>(r, blue.data());
        context.params = p;
        generate_rivers(context, side, heights.data(), sources);
        // generate_rivers must release every pyramid level before it returns.
        EXPECT_EQ(context.level, nullptr);
    }
};

// Fixed values for everything but the seed, source count and variation, with the bed output on.
RiversParameters parameters(int32_t seed, int32_t sources, float variation) {
    RiversParameters p{};
    p.seed = seed;
    p.meandering = 0.3f;
    p.depth = 0.5f;
    p.source_count = sources;
    p.trace_amount = 0.5f;
    p.variation = variation;
    p.bed_output = 1;
    return p;
}

// A gentle rise along x with a 7-cell ripple in y, negative for small x: at (0, 0) it is -0.05.
float slope(int x, int y) { return 0.01f * float(x) + 0.004f * float(y % 7) - 0.05f; }

}  // namespace

TEST(RiverPipeline, NoiseAmplitude) {
    EXPECT_EQ(noise_amplitude(0.0f), 0.005f);
    // 0.5 x 0.5 x 0.025 x 1.5 + 0.005 = 0.014375; at 0 only the 0.005 floor remains.
    EXPECT_FLOAT_EQ(noise_amplitude(0.5f), 0.5f * 0.5f * 0.025f * 1.5f + 0.005f);
}

// After a run with seed 99 and 25 sources, the next rand must equal the 76th draw after srand(99).
// The pipeline therefore reseeds with the seed and takes exactly three draws per source, with or
// without a mask.
TEST(RiverPipeline, DrawsThreeValuesPerSourceAfterReseeding) {
    for (bool with_mask : {false, true}) {
        SCOPED_TRACE(with_mask);
        HostGrids run(40, slope);
        const std::vector<float> weights(40 * 40, 0.5f);
        run.go(parameters(99, 25, 0.2f), with_mask ? weights.data() : nullptr);
        const int next = platform::runtime_rand();
        platform::runtime_srand(99);
        for (int i = 0; i < 3 * 25; ++i) platform::runtime_rand();
        EXPECT_EQ(next, platform::runtime_rand());
    }
}

TEST(RiverPipeline, MaskDecidesWhichDrawsBecomeSources) {
    RiversContext context(default_bridge);
    context.params.source_count = 300;
    platform::runtime_srand(5);
    // Without a mask all 300 draws become sources, each inside the unit square.
    draw_sources(context, 10, nullptr);
    EXPECT_EQ(context.sources.size(), 300u);
    for (const float2 s : context.sources) {
        EXPECT_TRUE(s.x >= 0.0f && s.x < 1.0f && s.y >= 0.0f && s.y < 1.0f);
    }

    // Only the left half of the grid may hold sources; NaN weights reject.
    std::vector<float> mask(100, 0.0f);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 5; ++x) mask[size_t(y * 10 + x)] = 1.0f;
    // Cell (0, 0) is NaN, so no source may fall in x < 0.1, y < 0.1 on this 10 x 10 grid.
    mask[0] = std::nanf("");
    context.sources.clear();
    platform::runtime_srand(5);
    draw_sources(context, 10, mask.data());
    // Only draws landing in the left half survive, about half of 300, hence the wide bounds of 100
    // to 200.
    EXPECT_GT(context.sources.size(), 100u);
    EXPECT_LT(context.sources.size(), 200u);
    for (const float2 s : context.sources) {
        EXPECT_LT(s.x, 0.5f);
        EXPECT_FALSE(s.x < 0.1f && s.y < 0.1f);
    }
}

// With a zero mask, mask and depth are 0 and the three flow channels hold one constant everywhere.
// Heights come back unchanged, except that negative ones such as -0.05 at (0, 0) come back as 0.
TEST(RiverPipeline, ZeroMaskGivesNoRiversAndGivesTheHeightsBack) {
    HostGrids run(64, slope);
    const std::vector<float> before = run.heights;
    const std::vector<float> zero(64 * 64, 0.0f);
    run.go(parameters(3, 50, 0.4f), zero.data());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(run.mask[i], 0.0f);
        EXPECT_EQ(run.depth[i], 0.0f);
        EXPECT_EQ(run.red[i], 0.5019608f);
        EXPECT_EQ(run.green[i], 0.5019608f);
        EXPECT_EQ(run.blue[i], 0.5019608f);
        EXPECT_NEAR(run.heights[i], std::max(before[i], 0.0f), 1e-5f) << i;
        EXPECT_GE(run.heights[i], 0.0f);
    }
}

TEST(RiverPipeline, RiversLowerTheTerrainAndNeverBelowZero) {
    // A low terrain: carving pushes river cells towards and below 0, which is clamped.
    HostGrids run(96, [](int x, int y) { return 0.0005f * float(x) + 0.0001f * float((x * 3 + y * 5) % 11); });
    const std::vector<float> before = run.heights;
    RiversParameters p = parameters(11, 60, 0.0f);
    p.depth = 50.0f;  // deep enough to reach below 0 ...
    p.bed_output = 0;  // ... on river cells that keep their sunk heights
    run.go(p);
    // Counts river cells and how many sit at exactly 0. Some must, which shows the clamp was
    // reached and not just that heights stayed positive.
    int rivers = 0, clamped = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_GE(run.heights[i], 0.0f);
        if (run.mask[i] == 1.0f) {
            ++rivers;
            clamped += run.heights[i] == 0.0f;
            EXPECT_GT(run.depth[i], 0.0f);
        }
    }
    EXPECT_GT(rivers, 50);
    EXPECT_GT(clamped, 0);
}

TEST(RiverPipeline, SeedDecidesTheRivers) {
    auto rivers_of = [](int32_t seed) {
        HostGrids run(64, slope);
        run.go(parameters(seed, 30, 0.5f));
        return run.mask;
    };
    // The same seed must give identical river masks, and a different seed must give different
    // ones.
    EXPECT_EQ(rivers_of(8), rivers_of(8));
    EXPECT_NE(rivers_of(8), rivers_of(9));
}

TEST(RiverPipeline, BedOutputFlagChangesOnlyRiverCellsAndAnyNonzeroByteIsOn) {
    auto heights_with = [](uint8_t flag) {
        HostGrids run(64, slope);
        RiversParameters p = parameters(4, 40, 0.3f);
        p.bed_output = flag;
        run.go(p);
        return std::make_pair(run.heights, run.mask);
    };
    const auto [off, mask] = heights_with(0);
    const auto on = heights_with(1).first;
    // Flag 2 must match flag 1, so any nonzero byte counts as on.
    EXPECT_EQ(heights_with(2).first, on);
    int rivers = 0, differing = 0;
    // Off and on may differ only on river cells, and must differ on at least one.
    for (size_t i = 0; i < off.size(); ++i) {
        if (mask[i] == 1.0f) {
            ++rivers;
            differing += off[i] != on[i];
        } else {
            EXPECT_EQ(off[i], on[i]);
        }
    }
    EXPECT_GT(rivers, 0);
    EXPECT_GT(differing, 0);
}

TEST(RiverPipeline, TinyGridsAndHugeLevelOffsetsComplete) {
    // Sides down to 1 and level offsets beyond what the side allows: the pyramid stops at a
    // 1 x 1 level, traces stay inside the grid, and every output cell is written.
    for (int side : {1, 2, 3, 5, 9, 33})
        for (int32_t offset : {0, 100})
            for (bool with_mask : {false, true}) {
                SCOPED_TRACE(testing::Message() << "side " << side << " offset " << offset << " mask " << with_mask);
                HostGrids run(side, [](int x, int y) { return 0.05f * float((x * 7 + y * 3) % 5) - 0.02f; });
                const std::vector<float> weights(size_t(side) * size_t(side), 0.7f);
                RiversParameters p = parameters(21, 12, 0.5f);
                p.level_offset = offset;
                run.go(p, with_mask ? weights.data() : nullptr);
                // Heights must never be negative, and every cell of every output must be finite
                // and no longer hold -7.
                for (size_t i = 0; i < run.heights.size(); ++i) {
                    ASSERT_GE(run.heights[i], 0.0f);
                    for (const auto* out : {&run.mask, &run.depth, &run.bed, &run.red, &run.green, &run.blue})
                        ASSERT_TRUE(std::isfinite((*out)[i]) && (*out)[i] != -7.0f);
                }
            }
}

TEST(RiverPipeline, LargeVariationKeepsEveryOutputFinite) {
    // Variations above 1 used to let the path smoothing overshoot until heights became NaN.
    for (int side : {16, 33, 64})
        for (float variation : {1.3f, 2.5f, 10.0f}) {
            SCOPED_TRACE(testing::Message() << "side " << side << " variation " << variation);
            HostGrids run(side, [](int x, int y) { return 0.5f + 0.3f * std::sin(0.7f * float(x)) * std::cos(0.5f * float(y)); });
            RiversParameters p = parameters(7, 200, variation);
            // A full trace amount with 200 sources, on grids as small as 16 x 16.
            p.trace_amount = 1.0f;
            run.go(p, nullptr);
            // Heights must be finite and not negative, and every output must be finite; the -7
            // marker is not checked here.
            for (size_t i = 0; i < run.heights.size(); ++i) {
                ASSERT_TRUE(std::isfinite(run.heights[i]));
                ASSERT_GE(run.heights[i], 0.0f);
                for (const auto* out : {&run.mask, &run.depth, &run.bed, &run.red, &run.green, &run.blue})
                    ASSERT_TRUE(std::isfinite((*out)[i]));
            }
        }
}
