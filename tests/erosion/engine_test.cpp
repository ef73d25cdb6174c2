/*
 * Drives whole ParallelErosion runs over host grids from the erosion fixture and checks what the
 * engine reports and what it leaves in the grids. Each test builds a Parameters record, mostly
 * through record_with_levels so the level count is exact, constructs the engine over heights, an
 * optional mask, flow, deposition and erosion with either the default bridge or a sanitized
 * RecordingBridge table, and calls erode(). Results are read from the engine's public fields, from
 * the cancel queries and progress values the bridge recorded, and from the grids.
 */
#include "erosion/parallel_erosion.h"
#include "erosion_fixture.h"

#include "recording_bridge.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace erosion_test;
using parallel_erosion::ParallelErosion;

// The engine asks for a cancel once per iteration, so this count is the number of iterations
// actually run across all layers.
int cancel_queries(const RecordingBridge& r) { return int(r.events_of(CallbackEvent::cancel_query).size()); }

TEST(ErosionEngine, SoftLimitOfTheFeatureSize) {
    parallel_erosion::Parameters p = realistic_record(64, 64);
    p.terrain_size = 100.0f;
    p.feature_size = 1000.0f;  // ten times the terrain
    // The ceiling checked below is 100 x (0.2 + 1/6), about 36.67, so a feature size ten times the
    // terrain already lands within 0.3 of it.
    EXPECT_NEAR(parallel_erosion::soft_limited_feature_size(p), 36.39f, 0.01f);
    for (float f : {20.0f, 5.0f, 0.5f}) {
        p.feature_size = f;
        EXPECT_EQ(parallel_erosion::soft_limited_feature_size(p), f) << "at most 0.2 x terrain is used unchanged";
    }
    p.feature_size = 1e30f;
    // Even an absurd feature size stays under that ceiling rather than growing without bound.
    EXPECT_LE(parallel_erosion::soft_limited_feature_size(p), 100.0f * (0.2f + 1.0f / 6.0f));
}

TEST(ErosionEngine, LayerCountsAndIterationsFollowTheSchedule) {
    struct Case {
        const char* name;
        float levels;
        int layers;      // layer_count; 0 and 1 both mean the base alone
        int iterations;  // summed over all layers, one cancel query each
    };
    const Case cases[] = {
        // Level count 0: the base alone with ceil(exp(-1) * 20) = 8 iterations.
        {"level count 0", 0.0f, 0, 8},
        {"level count 1", 1.0f, 1, 20},
        // An integral count of 3: three layers with the full count each.
        {"level count 3", 3.0f, 3, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Grids g(128, 96);
        // The fixture sets terrain_size to the width and feature_size to 2 x 2^levels, so
        // level_count comes out as exactly c.levels.
        parallel_erosion::Parameters p = record_with_levels(g.w, g.h, c.levels);
        p.iterations = 20.0f;
        RecordingBridge rec;
        ParallelErosion engine(p, g.heights.data(), nullptr, g.flow.data(), g.deposition.data(), g.erosion.data(),
                               sanitize_bridge(rec.table()));
        EXPECT_TRUE(engine.erode());
        EXPECT_EQ(engine.level_count, c.levels);
        EXPECT_EQ(engine.layer_count, c.layers);
        // With 20 iterations per full layer, level count 1 gives 20 queries and level count 3
        // gives 3 x 20 = 60.
        EXPECT_EQ(cancel_queries(rec), c.iterations);
        // The plan matches the work done: the last report is exactly 100 %.
        ASSERT_FALSE(rec.progress_values().empty());
        EXPECT_EQ(rec.progress_values().back(), 100.0);
    }
}

TEST(ErosionEngine, ShapeScaleZeroKeepsFullShapeStrength) {
    Grids g(128, 128);
    parallel_erosion::Parameters p = record_with_levels(g.w, g.h, 4.0f);
    // No iterations run, but erode() still sets the shape and carve factors, which are read
    // afterwards.
    p.iterations = 0.0f;
    p.shape_scale = 0.0f;
    p.shape_strength = 0.75f;
    ParallelErosion engine(p, g.heights.data(), nullptr, g.flow.data(), g.deposition.data(), g.erosion.data(),
                           default_bridge);
    engine.erode();
    EXPECT_EQ(engine.shape_level_offset, 100.0f);
    EXPECT_EQ(engine.shape_factor, 0.75f) << "base layer, four layers below the top";
    EXPECT_LT(engine.carve_factor, p.erosion_strength) << "the carve factor does fall on the base";
}

TEST(ErosionEngine, NoIterationsStillBuildsAndFoldsThePyramid) {
    Grids g(96, 80);
    // Taken before the fills below, which touch only flow, deposition and erosion, so the heights
    // can be compared after the pyramid is folded back.
    const Grids original = g;
    std::fill(g.deposition.begin(), g.deposition.end(), 0.5f);
    std::fill(g.erosion.begin(), g.erosion.end(), 7.0f);
    std::fill(g.flow.begin(), g.flow.end(), 500.0f);
    g.flow[3] = 2500.0f;
    parallel_erosion::Parameters p = record_with_levels(g.w, g.h, 3.0f);
    // Zero, negative and NaN iteration counts must all mean no droplet work: no cancel query is
    // made for any of them.
    for (float iterations : {0.0f, -4.0f, NAN}) {
        p.iterations = iterations;
        // Each iteration count starts from the same filled grids.
        Grids run = g;
        RecordingBridge rec;
        EXPECT_TRUE(erode(run, p, false, rec.table()));
        EXPECT_EQ(cancel_queries(rec), 0);
        for (size_t i = 0; i < g.cells(); ++i) {
            // Rebuilt from the folded pyramid: the heights come back, deposition and erosion
            // are overwritten, and the flow is only scaled (and capped at 1).
            ASSERT_NEAR(run.heights[i], original.heights[i], 1e-5f) << i;
            ASSERT_EQ(run.deposition[i], 0.0f) << i;
            ASSERT_TRUE(run.erosion[i] >= 0.0f && run.erosion[i] < 1.0f) << i;
            // The filled 500 comes back as 0.5, while the single 2500 at cell 3 hits the cap of 1.
            ASSERT_EQ(run.flow[i], i == 3 ? 1.0f : 0.5f) << i;
        }
    }
}

TEST(ErosionEngine, SingleLayerKeepsIncomingDepositionAndErosion) {
    Grids g(64, 64);
    std::fill(g.deposition.begin(), g.deposition.end(), 0.5f);
    std::fill(g.erosion.begin(), g.erosion.end(), 7.0f);
    // A fractional level count below one leaves only the base layer, so nothing is folded back
    // over the incoming deposition and erosion.
    parallel_erosion::Parameters p = record_with_levels(g.w, g.h, 0.5f);
    p.iterations = 0.0f;
    EXPECT_TRUE(erode(g, p, false, nullptr));
    for (size_t i = 0; i < g.cells(); ++i) {
        ASSERT_EQ(g.deposition[i], 0.5f);
        ASSERT_EQ(g.erosion[i], 7.0f);
    }
}

TEST(ErosionEngine, ShortGridStopsThePyramidBeforeASideReachesZero) {
    // 1500 x 20 with six levels asks for layers down to 46 x 0; the pyramid stops at 93 x 1
    // and the layers left out run nothing, while the others keep their schedule entries.
    Grids g(1500, 20);
    parallel_erosion::Parameters p = record_with_levels(g.w, g.h, 6.0f);
    p.iterations = 3.0f;
    RecordingBridge rec;
    ParallelErosion engine(p, g.heights.data(), g.mask.data(), g.flow.data(), g.deposition.data(), g.erosion.data(),
                           sanitize_bridge(rec.table()));
    EXPECT_TRUE(engine.erode());
    // Six layers are planned, but halving 20 rows gives 10, 5, 2, 1 and then 0, so only five are
    // built.
    EXPECT_EQ(engine.layer_count, 6);
    EXPECT_EQ(engine.layers_done, 5);
    int expected = 0;
    // The five built layers' schedule entries, and only those, must match the queries made.
    for (int L = 1; L <= 5; ++L) expected += engine.iterations_of(L);
    EXPECT_EQ(cancel_queries(rec), expected);
    // Progress still ends at exactly 100 % although the sixth layer ran nothing.
    EXPECT_EQ(rec.progress_values().back(), 100.0);
    for (float v : g.heights) ASSERT_TRUE(std::isfinite(v));
}

TEST(ErosionEngine, CancelAtOnceStopsAfterOneIteration) {
    for (float levels : {1.0f, 3.0f, 4.0f}) {
        SCOPED_TRACE(levels);
        Grids g(128, 128);
        const Grids original = g;
        parallel_erosion::Parameters p = record_with_levels(g.w, g.h, levels);
        p.iterations = 5.0f;
        RecordingBridge rec;
        // The very first cancel query already asks to stop.
        rec.cancel_from_query(1);
        EXPECT_FALSE(erode(g, p, false, rec.table()));
        EXPECT_EQ(cancel_queries(rec), 1);
        // With one level the base is the host grid itself and may already be changed; with three
        // or four the first layer is an owned, coarser grid.
        if (levels >= 3.0f) {
            // Cancelled on a layer coarser than the half-size one: the host grids are untouched.
            EXPECT_EQ(g.all(), original.all());
        }
    }
}

TEST(ErosionEngine, FlatPlaneIsUnchanged) {
    for (bool with_mask : {false, true}) {
        Grids g(128, 128);
        std::fill(g.heights.begin(), g.heights.end(), 3.0f);
        parallel_erosion::Parameters p = realistic_record(g.w, g.h, 0.1f);
        // Checked with and without a mask: a constant surface must leave heights at 3 and flow,
        // deposition and erosion at zero.
        EXPECT_TRUE(erode(g, p, with_mask, nullptr));
        for (size_t i = 0; i < g.cells(); ++i) {
            ASSERT_EQ(g.heights[i], 3.0f);
            ASSERT_EQ(g.flow[i], 0.0f);
            ASSERT_EQ(g.deposition[i], 0.0f);
            ASSERT_EQ(g.erosion[i], 0.0f);
        }
    }
}

TEST(ErosionEngine, ReservedFieldsAreIgnoredAndTheSeedMatters) {
    const parallel_erosion::Parameters p = realistic_record(128, 128, 0.1f);
    Grids plain(128, 128);
    erode(plain, p, false, nullptr);

    parallel_erosion::Parameters noisy = p;
    noisy.reserved1 = 0xFFFFFFFFu;
    noisy.reserved2 = 0x7FC00001u;  // a NaN pattern
    noisy.reserved3 = 12345u;
    Grids with_noise(128, 128);
    erode(with_noise, noisy, false, nullptr);
    // Compared bit for bit over all four grids: garbage in the reserved fields must not change any
    // output.
    EXPECT_EQ(with_noise.all(), plain.all());

    parallel_erosion::Parameters reseeded = p;
    reseeded.seed += 1;
    Grids other(128, 128);
    erode(other, reseeded, false, nullptr);
    // Only the seed differs, and the heights must then differ.
    EXPECT_NE(other.heights, plain.heights);
}

TEST(ErosionEngine, SameGridsWithOneAndAllThreads) {
    // The grids must come out identical whether the run uses one thread or all of them.
    expect_same_with_one_and_all_threads([] {
        Grids g(160, 128);
        EXPECT_TRUE(erode(g, realistic_record(g.w, g.h, 0.1f), true, nullptr));
        return g.all();
    });
}

}  // namespace
