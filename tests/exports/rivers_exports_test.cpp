// Rivers through the shared library: status values, memory and progress reports, the callback
// table it keeps, rejected input, and the outputs of a small run.
#include "recording_bridge.h"
#include "thread_count.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Baseline record that most tests use unchanged or with one field altered: seed 7, 40 sources, a
// bed grid written and no level offset, with width and height both set to `side`.
RiversParameters record(int side) {
    RiversParameters p{};
    p.width = side;
    p.height = side;
    p.seed = 7;
    p.meandering = 0.2f;
    p.depth = 0.2f;
    p.source_count = 40;
    p.trace_amount = 0.5f;
    p.variation = 0.3f;
    p.bed_output = 1;
    p.level_offset = 0;
    return p;
}

// A valley draining to the bottom border with some relief.
std::vector<float> terrain(int side) {
    // Heights in row-major order, side × side; the 0.5 × (1 − v) tilt drops about 0.5 from the top
    // row to the bottom one, and the |u − 0.5| term raises both edges by up to 0.15, so the lowest
    // ground runs down the middle column.
    std::vector<float> h(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float u = float(x) / float(side), v = float(y) / float(side);
            h[size_t(y) * size_t(side) + size_t(x)] =
                0.2f + 0.5f * (1.0f - v) + 0.3f * std::fabs(u - 0.5f) + 0.02f * std::sin(17.0f * u) * std::cos(13.0f * v);
        }
    return h;
}

// The seven grids of one call, each side × side; outputs start at `fill`, so any cell Rivers
// writes or leaves alone shows up when all() is compared before and after.
struct Grids {
    int side;
    std::vector<float> heights, mask, depth, bed, red, green, blue;
    explicit Grids(int s, float fill = -9.0f)
        : side(s), heights(terrain(s)), mask(cells(s), fill), depth(cells(s), fill), bed(cells(s), fill),
          red(cells(s), fill), green(cells(s), fill), blue(cells(s), fill) {}
    // Computed in size_t so that a large side does not overflow int when squared.
    static size_t cells(int s) { return size_t(s) * size_t(s); }

    // Source weights are optional and stay null unless a test passes its own.
    int32_t run(const RiversParameters& p, const InteropBridge* bridge, const float* sources = nullptr) {
        return Rivers(&p, heights.data(), sources, mask.data(), depth.data(), bed.data(), red.data(), green.data(),
                      blue.data(), bridge);
    }
    // All seven grids joined in a fixed order (heights first), for comparing whole runs at once.
    std::vector<float> all() const {
        std::vector<float> out;
        for (const auto* g : {&heights, &mask, &depth, &bed, &red, &green, &blue}) out.insert(out.end(), g->begin(), g->end());
        return out;
    }
};

}  // namespace

TEST(RiversExport, SmallRunCarvesRiversAndFillsEveryOutput) {
    RecordingBridge rec;
    Grids g(128);
    const std::vector<float> before = g.heights;
    ASSERT_EQ(g.run(record(128), rec.table()), 0);

    int river_cells = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_TRUE(g.mask[i] == 0.0f || g.mask[i] == 1.0f);
        ASSERT_GE(g.heights[i], 0.0f);
        ASSERT_GE(g.depth[i], 0.0f);
        // With p.depth at 0.2, no cell may be deeper than 0.2 × 0.005 = 0.001.
        ASSERT_LE(g.depth[i], 0.2f * 0.005f);
        // Depth is positive exactly on the cells the mask marks as river, and zero everywhere
        // else.
        ASSERT_EQ(g.depth[i] > 0.0f, g.mask[i] == 1.0f);
        for (float c : {g.red[i], g.green[i]}) ASSERT_TRUE(c >= 0.0f && c <= 1.0f);
        ASSERT_EQ(g.blue[i], 0.5019608f);
        river_cells += g.mask[i] == 1.0f;
    }
    EXPECT_GT(river_cells, 100);
    // Rivers run downhill towards the low border: their flow colour is mostly green > 0.5.
    int downhill = 0;
    double lowered = 0.0;
    for (size_t i = 0; i < before.size(); ++i)
        if (g.mask[i] == 1.0f) {
            downhill += g.green[i] > 0.5f;
            // Sums how far each river cell's height dropped from the input; the average over river
            // cells must come out positive.
            lowered += before[i] - g.heights[i];
        }
    EXPECT_GT(downhill, river_cells * 3 / 4);
    EXPECT_GT(lowered / river_cells, 0.0);

    const auto progress = rec.progress_values();
    // Progress needs at least a start, one step and an end, never goes backwards, and every
    // callback arrives on the thread that called Rivers.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(rec.all_on_thread(std::this_thread::get_id()));
}

TEST(RiversExport, AnnouncesAndReleasesItsEstimateOnceThroughTheTableItKeeps) {
    RecordingBridge first, second;
    Grids g(100);
    ASSERT_EQ(g.run(record(100), first.table()), 0);
    EXPECT_EQ(first.events_of(CallbackEvent::reserved).size(), 1u);
    ASSERT_EQ(first.events_of(CallbackEvent::released).size(), 1u);
    // The same value is reserved and released; for a 100 × 100 grid the expected estimate is
    // 67108864.
    EXPECT_EQ(first.events_of(CallbackEvent::reserved)[0].value, 67108864.0);
    EXPECT_EQ(first.events_of(CallbackEvent::released)[0].value, 67108864.0);
    EXPECT_EQ(first.sequence().front(), "reserved 67108864");

    // The next call keeps its own table: the first one hears nothing more.
    first.clear();
    Grids h(16);
    ASSERT_EQ(h.run(record(16), second.table()), 0);
    EXPECT_TRUE(first.events().empty());
    EXPECT_EQ(second.events_of(CallbackEvent::released).size(), 1u);
}

TEST(RiversExport, RejectedInputReleasesItsEstimateAndLeavesGridsUntouched) {
    struct Case {
        const char* name;
        RiversParameters p;
        double estimate;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Copies the baseline record for a 32 × 32 grid and applies one change to it.
    auto with = [](auto change) {
        RiversParameters p = record(32);
        change(p);
        return p;
    };
    // The expected estimates follow side² × 13 with 67108864 as the lowest value: 4096² × 13 =
    // 218103808, while 32² × 13 = 13312 falls below the floor.
    const Case cases[] = {
        {"negative source count", with([](auto& p) { p.source_count = -1; }), 67108864.0},
        {"huge grid", with([](auto& p) { p.width = p.height = 4096, p.source_count = -1; }), 218103808.0},
        {"negative side", with([](auto& p) { p.width = p.height = -4; }), 67108864.0},
        {"height differs", with([](auto& p) { p.height = 31; }), 67108864.0},
        {"square beyond int32", with([](auto& p) { p.width = p.height = 46341; }), 46341.0 * 46341.0 * 13.0},
        {"infinite meandering", with([&](auto& p) { p.meandering = inf; }), 67108864.0},
        {"NaN depth", with([&](auto& p) { p.depth = nan; }), 67108864.0},
        {"infinite trace amount", with([&](auto& p) { p.trace_amount = inf; }), 67108864.0},
        {"NaN variation", with([&](auto& p) { p.variation = nan; }), 67108864.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBridge rec;
        // A fill of 5.0 is used so that any write to an output grid, even a zero, breaks the
        // equality with `before`.
        Grids g(32, 5.0f);
        const std::vector<float> before = g.all();
        // Rejection returns 3, and the only callbacks are the reserve and the matching release,
        // with no progress reports in between.
        EXPECT_EQ(g.run(c.p, rec.table()), 3);
        EXPECT_EQ(rec.sequence(), (std::vector<std::string>{"reserved " + std::to_string(int64_t(c.estimate)),
                                                            "released " + std::to_string(int64_t(c.estimate))}));
        EXPECT_EQ(g.all(), before);
    }

    // Null grids: every output, and the heights.
    for (int missing = 0; missing < 7; ++missing) {
        SCOPED_TRACE(missing);
        RecordingBridge rec;
        Grids g(32, 5.0f);
        const std::vector<float> before = g.all();
        std::vector<float*> ptrs{g.heights.data(), g.mask.data(), g.depth.data(), g.bed.data(),
                                 g.red.data(),     g.green.data(), g.blue.data()};
        // Index 0 nulls the heights grid and indices 1 to 6 null each output in turn; each case
        // also expects exactly one release.
        ptrs[size_t(missing)] = nullptr;
        const RiversParameters p = record(32);
        EXPECT_EQ(Rivers(&p, ptrs[0], nullptr, ptrs[1], ptrs[2], ptrs[3], ptrs[4], ptrs[5], ptrs[6], rec.table()), 3);
        EXPECT_EQ(rec.events_of(CallbackEvent::released).size(), 1u);
        EXPECT_EQ(g.all(), before);
    }
}

TEST(RiversExport, NullRecordFailsBeforeAnyCallbackAndNullTableMeansDefaults) {
    RecordingBridge rec;
    Grids g(16);
    // A null record returns 3 before any callback fires, while a valid record with a null table
    // still completes with status 0.
    EXPECT_EQ(Rivers(nullptr, g.heights.data(), nullptr, g.mask.data(), g.depth.data(), g.bed.data(), g.red.data(),
                     g.green.data(), g.blue.data(), rec.table()),
              3);
    EXPECT_TRUE(rec.events().empty());
    EXPECT_EQ(g.run(record(16), nullptr), 0);
}

TEST(RiversExport, EmptyGridIsACompletedRunThatChangesNothing) {
    RecordingBridge rec;
    float cell = 4.0f;
    const float weight = 1.0f;
    RiversParameters p = record(0);
    // Side 0: one float serves as every grid and one weight as the sources; the call must leave it
    // at 4.0 and still end with a progress report of 100.
    EXPECT_EQ(Rivers(&p, &cell, &weight, &cell, &cell, &cell, &cell, &cell, &cell, rec.table()), 0);
    EXPECT_EQ(cell, 4.0f);
    EXPECT_EQ(rec.progress_values().back(), 100.0);
}

TEST(RiversExport, SourceCountZeroReportsOnlyStartAndEnd) {
    RecordingBridge rec;
    Grids g(64);
    RiversParameters p = record(64);
    p.source_count = 0;
    ASSERT_EQ(g.run(p, rec.table()), 0);
    // With no sources, progress is exactly 0 and then 100 with no steps between, and no cell is
    // marked as river.
    EXPECT_EQ(rec.progress_values(), (std::vector<double>{0.0, 100.0}));
    EXPECT_TRUE(std::all_of(g.mask.begin(), g.mask.end(), [](float v) { return v == 0.0f; }));
}

TEST(RiversExport, SameOutputsForOneThreadAndAll) {
    // Large enough that the top level's row loops run on several threads.
    const int side = 192;
    const std::vector<float> source_weights = [&] {
        std::vector<float> w(size_t(side) * side);
        // Weights rise from 0 in column 0 to 191/192 in the last column, so sources are weighted
        // towards the right side of the grid.
        for (size_t i = 0; i < w.size(); ++i) w[i] = float(i % side) / float(side);  // more sources to the right
        return w;
    }();
    auto run = [&] {
        Grids g(side);
        RiversParameters p = record(side);
        p.variation = 0.6f;
        EXPECT_EQ(g.run(p, nullptr, source_weights.data()), 0);
        return g.all();
    };
    // Runs with a null table and compares the joined grids from a one-thread run and an
    // all-threads run.
    expect_same_with_one_and_all_threads(run);
}
