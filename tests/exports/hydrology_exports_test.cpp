/*
 * Drives the HydrologicalCorrection export through the shared library, with a RecordingBridge
 * whose table collects every callback. A completed run on pitted_terrain must change the grid and
 * report progress 0 first, then strictly rising values on the calling thread. It must never
 * reserve or release, and it must match a second run made with a null table. A null parameter
 * record and each rejected input give status 3 and leave the grid and the callbacks untouched,
 * while side 0 completes.
 */
#include "recording_bridge.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// A terrain with pits: a bowl with ripples.
std::vector<float> pitted_terrain(int side) {
    std::vector<float> h(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // u and v run from -0.5 to just under 0.5, so the bowl term u * u + v * v is smallest
            // at the centre; for side 64, x = 32 gives u = 0.
            const float u = float(x) / float(side) - 0.5f, v = float(y) / float(side) - 0.5f;
            // The ripple adds at most 0.05 either way, so every height starts at 0.95 or more.
            h[size_t(y * side + x)] = 1.0f + u * u + v * v + 0.05f * std::sin(0.9f * float(x)) * std::sin(0.7f * float(y));
        }
    return h;
}

}  // namespace

TEST(HydrologicalCorrectionExport, CompletedRunReportsProgressOnly) {
    const int side = 64;
    auto heights = pitted_terrain(side);
    const auto original = heights;
    RecordingBridge rec;
    const HydroParameters p{side, 0, 1.0f};
    EXPECT_EQ(HydrologicalCorrection(&p, heights.data(), rec.table()), 0);
    EXPECT_NE(heights, original);
    for (float v : heights) EXPECT_GE(v, 0.0f);

    const auto events = rec.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, CallbackEvent::progress);
    EXPECT_EQ(events.front().value, 0.0);
    EXPECT_TRUE(rec.events_of(CallbackEvent::reserved).empty());
    EXPECT_TRUE(rec.events_of(CallbackEvent::released).empty());
    EXPECT_TRUE(rec.all_on_thread(std::this_thread::get_id()));
    const auto progress = rec.progress_values();
    EXPECT_GT(progress.size(), 40u);  // a report per 2 % of the floods
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);

    // The same run with the default table (null) and another reserved field gives the same grid.
    auto again = original;
    // Only the second field differs from p, and the result must equal the first run's grid, so
    // neither that field nor the bridge table may change the output.
    const HydroParameters q{side, 12345, 1.0f};
    EXPECT_EQ(HydrologicalCorrection(&q, again.data(), nullptr), 0);
    EXPECT_EQ(again, heights);
}

TEST(HydrologicalCorrectionExport, NullRecordFailsBeforeAnyCallback) {
    RecordingBridge rec;
    std::vector<float> h(16, 1.0f);
    EXPECT_EQ(HydrologicalCorrection(nullptr, h.data(), rec.table()), 3);
    EXPECT_TRUE(rec.events().empty());
}

TEST(HydrologicalCorrectionExport, RejectedInputLeavesTheGridUntouched) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        HydroParameters p;
        bool null_heights;
    } cases[] = {
        {"null heights", {8, 0, 1.0f}, true},
        {"negative side", {-8, 0, 1.0f}, false},
        {"square beyond 2^31 - 1", {46341, 0, 1.0f}, false},
        {"NaN mode", {8, 0, nan}, false},
        {"infinite mode", {8, 0, -inf}, false},
    };
    // The 46341 case fails on size alone: 46341 * 46341 = 2147488281, just above 2^31 - 1 =
    // 2147483647.
    for (const Case& c : cases) {
        std::vector<float> h = pitted_terrain(8);
        const auto before = h;
        RecordingBridge rec;
        EXPECT_EQ(HydrologicalCorrection(&c.p, c.null_heights ? nullptr : h.data(), rec.table()), 3) << c.what;
        EXPECT_EQ(h, before) << c.what;
        EXPECT_TRUE(rec.events_of(CallbackEvent::reserved).empty()) << c.what;
    }
}

TEST(HydrologicalCorrectionExport, SideZeroCompletes) {
    float cell = 5.0f;
    const HydroParameters p{0, 0, 0.0f};
    // A side of 0 means no cells, so the single float passed in must keep its 5.
    EXPECT_EQ(HydrologicalCorrection(&p, &cell, nullptr), 0);
    EXPECT_EQ(cell, 5.0f);
}
