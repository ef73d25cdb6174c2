/*
 * These tests check the river tracing stage on small LevelFixture grids. They cover how the
 * variation setting is remapped, how many traces each level runs and how far each one advances,
 * lifting of single pits, and counting and carving along a receiver path. They also cover
 * recording and smoothing the path profile, deepening by flow, and the carve smoothing schedule
 * inside trace_rivers. Most tests build a fixture from a height function and flood it so each cell
 * has a receiver. They then call one stage and compare the level's maps with values worked out
 * from the fixture's own receiver_path or by hand.
 */
#include "river_fixture.h"
#include "rivers/river_trace.h"
#include "rivers/grid_filters.h"
#include "rivers/single_pits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace rivers;

// The ends are pinned: 0 gives 0, 1 gives 1, and anything above 1 is clamped to 1. The middle
// input is checked against a fixed constant.
TEST(RiverTrace, SmoothingStrengthRemapsVariation) {
    EXPECT_NEAR(path_smoothing_strength(0.5f), 0.1192029f, 1e-6f);
    EXPECT_EQ(path_smoothing_strength(0.0f), 0.0f);
    EXPECT_NEAR(path_smoothing_strength(1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(path_smoothing_strength(1.5f), 1.0f);
    EXPECT_EQ(path_smoothing_strength(40.0f), 1.0f);
}

TEST(RiverTrace, TraceCounts) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int64_t most = std::numeric_limits<int64_t>::max();
    // Each row gives accepted sources, trace amount, source count, and the expected coarse and
    // finest counts. The finest count is the traces per source, g, times the accepted sources: the
    // first row gives 20 × 200 = 4000.
    struct Case {
        int64_t accepted;
        float amount;  // already multiplied by 4000
        int32_t count;
        int64_t coarse;
        int side;
        int64_t finest;
    } cases[] = {
        {200, 2000.0f, 200, 2000, 1024, 4000},  // g = 2 * 2000 / 200 = 20
        {150, 2000.0f, 200, 1500, 1024, 3000},  // a mask kept 150 of 200
        {200, 2000.0f, 200, 2000, 511, 200},    // below 512: one trace per source
        {200, 2000.0f, 200, 2000, 512, 2000},   // g = 1 * 2000 / 200
        {3, 0.5f, 200, 0, 4096, 3},             // amount too small: g clamps to 1
        {0, 2000.0f, 200, 0, 1024, 0},          // no sources
        {5, 2000.0f, 0, 0, 1024, 0},            // no count
        {5, 2000.0f, -3, 0, 1024, 0},
        {5, nan, 200, 0, 1024, 5},  // g = max(1, NaN) = 1
        {5, inf, 200, most, 1024, most},
        {5, -4000.0f, 200, 0, 1024, 5},
    };
    // SCOPED_TRACE names the row when either count fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.accepted << " " << c.amount << " " << c.count << " " << c.side);
        EXPECT_EQ(coarse_trace_count(c.accepted, c.amount, c.count), c.coarse);
        EXPECT_EQ(finest_trace_count(c.side, c.accepted, c.amount, c.count), c.finest);
    }
    // The per-trace progress adds up to the planned 2 * side^2 * amount * S / N.
    const int64_t t = finest_trace_count(1024, 150, 2000.0f, 200);
    // Worked value: 2 × 1024² × 0.5 × 150/200 = 786432, with 0.5 being 2000/4000. The tolerance of
    // 1 absorbs float rounding of progress times count.
    EXPECT_NEAR(double(finest_trace_progress(1024, 150, 2000.0f, 200, t)) * double(t), 2.0 * 1024 * 1024 * 0.5 * 0.75, 1.0);
}

TEST(RiverTrace, PitLiftStopsJustBelowTheLowestNeighbour) {
    // Cell (2,2) at 0 is the only pit. Its lowest neighbour is 1 because (1,1) sits at 1.5.
    // heights[12] is (2,2), since 2×5+2 = 12, and it is lifted to 1 × 0.99999.
    LevelFixture f(5, [](int x, int y) { return x == 2 && y == 2 ? 0.0f : 1.0f + 0.5f * float(x == 1 && y == 1); });
    fill_single_pits(f.context, 2, 2);
    EXPECT_EQ(f.heights[12], 0.99999f);
    // On a flat grid there is no pit, so the height stays at 1.
    LevelFixture flat(5, [](int, int) { return 1.0f; });
    fill_single_pits(flat.context, 2, 2);
    EXPECT_EQ(flat.heights[12], 1.0f);
}

TEST(RiverTrace, CoarseTraceCountsAndCarvesDownstreamOfItsStart) {
    // A bumpy slope draining to the left border, with one deep pit.
    LevelFixture f(24, [](int x, int y) {
        if (x == 9 && y == 12) return -0.5f;
        return 0.05f * float(x) + 0.3f * std::sin(float(x * 7 + y * 3)) * 0.1f;
    });
    // Flooding gives every cell a receiver, which receiver_path and trace_receivers both follow.
    f.flood();
    f.level().index = 1;
    // The expected path is taken before tracing, from the same flooded heights the trace starts
    // on.
    const std::vector<int2> path = f.receiver_path(20, 12);
    trace_receivers(f.context, 20, 12);

    double total = 0.0;
    // This sums all 576 cells. Each visited cell after the start gets exactly 1, so the sum equals
    // the number of steps.
    for (float v : std::vector<float>(f.level().accumulation->data, f.level().accumulation->data + 24 * 24)) total += v;
    EXPECT_EQ(total, double(path.size() - 1));  // the start cell is not counted
    EXPECT_EQ(f.level().accumulation->at(20, 12), 0.0f);
    // Along the path the carved level, height plus carve, must never rise, and carve must never be
    // positive.
    float previous = f.level().height->at(20, 12);
    for (size_t i = 1; i < path.size(); ++i) {
        const int2 c = path[i];
        EXPECT_EQ(f.level().accumulation->at(c), 1.0f);
        const float carved = f.level().height->at(c) + f.level().carve->at(c);
        EXPECT_LE(carved, previous) << "step " << i;
        EXPECT_LE(f.level().carve->at(c), 0.0f);
        previous = carved;
    }
    EXPECT_TRUE(f.context.path.empty());  // variation 0 records nothing

    // From a border cell nothing is counted or carved.
    LevelFixture g(8, [](int x, int) { return float(x); });
    g.flood();
    trace_receivers(g.context, 0, 3);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(g.level().accumulation->data[i], 0.0f);
        EXPECT_EQ(g.level().carve->data[i], 0.0f);
    }
}

TEST(RiverTrace, PathIsRecordedWhenProfilesAreSmoothed) {
    LevelFixture f(16, [](int x, int) { return 0.1f * float(x); }, true);
    f.flood();
    // A non-zero variation makes trace_receivers record each path cell. Its level is height +
    // carve and its base_level is base + base_carve.
    f.context.params.variation = path_smoothing_strength(0.5f);
    trace_receivers(f.context, 9, 7);
    const std::vector<int2> cells = f.receiver_path(9, 7);
    ASSERT_EQ(f.context.path.size(), cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(f.context.path[i].x, cells[i].x);
        EXPECT_EQ(f.context.path[i].y, cells[i].y);
        EXPECT_EQ(f.context.path[i].level, f.level().height->at(cells[i]) + f.level().carve->at(cells[i]));
        EXPECT_EQ(f.context.path[i].base_level, f.level().base->at(cells[i]) + f.level().base_carve->at(cells[i]));
    }
}

TEST(RiverTrace, PitsOnTheWayAreLiftedFromSide256) {
    // Sides 255 and 256 sit on either side of the point where pits met on the way start being
    // lifted.
    for (int side : {255, 256}) {
        SCOPED_TRACE(side);
        // A slope to the left; after the flood one cell on the trace's way is sunk into a pit.
        LevelFixture f(side, [](int x, int) { return 1.0f + 0.01f * float(x); });
        f.flood();
        f.level().index = 1;
        const std::vector<int2> path = f.receiver_path(200, 100);
        ASSERT_GT(path.size(), 100u);
        // The slope rises with x, so this cell's lowest neighbour is the one at x - 1. The pit is
        // lifted to (neighbour_min - 0) × 0.99999 + 0.
        const int2 pit = path[60];
        const float neighbour_min = 1.0f + 0.01f * float(pit.x - 1);
        f.level().height->at(pit) = 0.0f;
        trace_receivers(f.context, 200, 100);
        ASSERT_EQ(f.level().accumulation->at(pit), 1.0f);
        if (side < 256) EXPECT_EQ(f.level().height->at(pit), 0.0f);
        else EXPECT_EQ(f.level().height->at(pit), (neighbour_min - 0.0f) * 0.99999f + 0.0f);
    }
}

TEST(RiverTrace, ProfileSmoothingSpreadsAStepOverTheCellsBeforeIt) {
    // Levels 1, 1, 1, 0 along a row: the two cells before the drop come down half way.
    struct Case {
        float strength;
        float carve1, carve2;
    } cases[] = {{1.0f, -0.5f, -0.5f}, {0.5f, -0.25f, -0.25f}};
    for (const Case& c : cases) {
        LevelFixture f(8, [](int x, int) { return x == 4 ? 0.0f : 1.0f; });
        f.context.params.variation = c.strength;
        f.context.path = {{1, 3, 1.0f, 0.0f}, {2, 3, 1.0f, 0.0f}, {3, 3, 1.0f, 0.0f}, {4, 3, 0.0f, 0.0f}};
        smooth_river_path(f.context);
        EXPECT_EQ(f.level().carve->at(1, 3), 0.0f);
        EXPECT_FLOAT_EQ(f.level().carve->at(2, 3), c.carve1);
        EXPECT_FLOAT_EQ(f.level().carve->at(3, 3), c.carve2);
        EXPECT_EQ(f.level().carve->at(4, 3), 0.0f);
    }
    // An evenly falling three-cell profile stays as it is.
    LevelFixture even(8, [](int x, int) { return 1.0f - 0.5f * float(x - 1); });
    even.context.params.variation = 1.0f;
    even.context.path = {{1, 2, 1.0f, 0.0f}, {2, 2, 0.5f, 0.0f}, {3, 2, 0.0f, 0.0f}};
    smooth_river_path(even.context);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(even.level().carve->data[i], 0.0f);
}

TEST(RiverTrace, ProfileSmoothingNeverLiftsEvenAboveFullStrength) {
    // A cell carved to 1 below its recorded level: a strength of 2 would push its carve to +1.
    LevelFixture f(8, [](int, int) { return 1.0f; }, true);
    f.level().carve->at(2, 2) = -1.0f;
    f.level().base_carve->at(2, 2) = -1.0f;
    f.context.params.variation = 2.0f;
    f.context.path = {{1, 2, 1.0f, 1.0f}, {2, 2, 1.0f, 1.0f}, {3, 2, 1.0f, 1.0f}};
    // Even at strength 2, every carve and base_carve stays at or below 0.
    smooth_river_path(f.context);
    for (int i = 0; i < 64; ++i) {
        EXPECT_LE(f.level().carve->data[i], 0.0f);
        EXPECT_LE(f.level().base_carve->data[i], 0.0f);
    }
}

TEST(RiverTrace, DeepenByFlowLowersBySquareRootOfVisits) {
    LevelFixture f(4, [](int, int) { return 0.0f; });
    // 16 visits have a square root of 4. Cell (0,0) has no visits, so its carve is unchanged.
    f.level().accumulation->at(1, 2) = 16.0f;
    f.level().carve->at(1, 2) = -0.5f;
    deepen_by_flow(f.context, -0.005f / 4.0f);
    EXPECT_FLOAT_EQ(f.level().carve->at(1, 2), -0.5f + 4.0f * (-0.005f / 4.0f) * 4.0f);
    EXPECT_EQ(f.level().carve->at(0, 0), 0.0f);
}

TEST(RiverTrace, CarveSmoothingScheduleDependsOnLevelAndFloodCount) {
    // With no sources only the schedule runs: min_smooth passes on carve and base_carve.
    struct Case {
        bool has_coarser;
        int flood_count;
        int passes;  // an odd count ends with a copy back from scratch
    } cases[] = {{false, 0, 1}, {false, 5, 1}, {true, 0, 2}, {true, 2, 2}, {true, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.has_coarser << " " << c.flood_count);
        LevelFixture f(12, [](int, int) { return 1.0f; }, true);
        f.level().index = 1;
        f.level().has_coarser = c.has_coarser;
        f.context.flood_count = c.flood_count;
        f.level().carve->at(5, 5) = -1.0f;
        f.level().carve->at(9, 2) = -0.25f;
        f.level().base_carve->at(3, 3) = -2.0f;

        // This is the expected result. min_smooth alternates between the map and scratch, so after
        // an odd pass count the result sits in scratch and is copied back.
        Map<float> carve(f.level().resolution, 0.0f), base_carve(f.level().resolution, 0.0f),
            scratch(f.level().resolution, 0.0f);
        copy_map(*f.level().carve, carve);
        copy_map(*f.level().base_carve, base_carve);
        for (Map<float>* m : {&carve, &base_carve}) {
            for (int pass = 0; pass < c.passes; ++pass) {
                if (pass % 2 == 0) min_smooth(*m, scratch);
                else min_smooth(scratch, *m);
            }
            if (c.passes % 2 == 1) copy_map(scratch, *m);
        }

        // The context has no sources, so trace_rivers only runs the smoothing schedule.
        trace_rivers(f.context);
        for (int i = 0; i < 144; ++i) {
            ASSERT_EQ(f.level().carve->data[i], carve.data[i]) << i;
            ASSERT_EQ(f.level().base_carve->data[i], base_carve.data[i]) << i;
        }
        // (5,4) borders the -1 spike at (5,5), so min_smooth spreads the spike onto it.
        EXPECT_LT(f.level().carve->at(5, 4), 0.0f);  // the spike spread to its neighbours
    }
}
