// The blur exports through the shared library and its public header only.
#include "recording_bridge.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<float> ramp(size_t n) {
    std::vector<float> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = float((i * 7) % 23) * 0.5f;
    return g;
}

// Without any table stored, the reports go to the default callbacks, which do nothing.
TEST(BlurExports, BlurInPlace) {
    const std::vector<float> grid = ramp(50 * 30);
    std::vector<float> once = grid, four = grid, repeated = grid;
    const fastblur::Parameters p{50, 30, 10.0f, 1};
    ASSERT_TRUE(FastBlur_Process(&p, once.data()));
    EXPECT_NE(once, grid);

    // Four iterations at 0.35 x 10, whatever the iteration field says.
    const fastblur::Parameters four_fields{50, 30, 10.0f, 123};
    ASSERT_TRUE(FastBlur4_Process(&four_fields, four.data()));
    const fastblur::Parameters explicit_four{50, 30, 3.5f, 4};
    ASSERT_TRUE(FastBlur_Process(&explicit_four, repeated.data()));
    EXPECT_EQ(four, repeated);
}

// The blur takes no table: it reports to the one the last operation that took a table stored.
TEST(BlurExports, ReportThroughTheTableLastStoredByAnotherExport) {
    using Strings = std::vector<std::string>;
    std::vector<float> heights(16 * 16, 1.0f), grid = ramp(100 * 100);
    const HydroParameters hydro{16, 0, 0.0f};
    const fastblur::Parameters p{100, 100, 2.5f, 1};
    RecordingBridge first, second;

    ASSERT_EQ(HydrologicalCorrection(&hydro, heights.data(), first.table()), 0);
    first.clear();
    EXPECT_TRUE(FastBlur_Process(&p, grid.data()));
    EXPECT_TRUE(FastBlur4_Process(&p, grid.data()));
    EXPECT_EQ(first.sequence(),
              (Strings{"reserved 67108864", "released 67108864", "reserved 67108864", "released 67108864"}));
    EXPECT_TRUE(first.all_on_thread(std::this_thread::get_id()));

    ASSERT_EQ(HydrologicalCorrection(&hydro, heights.data(), second.table()), 0);
    first.clear();
    second.clear();
    const fastblur::Parameters large{10000, 10000, -1.0f, 1};  // rejected: reports, allocates nothing
    EXPECT_FALSE(FastBlur_Process(&large, grid.data()));
    EXPECT_EQ(second.sequence(), (Strings{"reserved 100000000", "released 100000000"}));
    EXPECT_TRUE(first.events().empty());

    // Leave the defaults stored for the tests that follow.
    ASSERT_EQ(HydrologicalCorrection(&hydro, heights.data(), nullptr), 0);
}

TEST(BlurExports, NothingToDoLeavesTheGrid) {
    std::vector<float> grid = ramp(20 * 20);
    const std::vector<float> before = grid;
    const fastblur::Parameters no_iterations{20, 20, 3.0f, 0};
    EXPECT_TRUE(FastBlur_Process(&no_iterations, grid.data()));
    const fastblur::Parameters one_row{400, 1, 3.0f, 2};
    EXPECT_TRUE(FastBlur_Process(&one_row, grid.data()));
    EXPECT_EQ(grid, before);
}

TEST(BlurExports, FailuresReturnFalseAndLeaveTheGrid) {
    std::vector<float> grid = ramp(64);
    const std::vector<float> before = grid;
    const fastblur::Parameters negative_width{-1, 5, 1.0f, 1}, negative_radius{8, 8, -2.0f, 1}, fine{8, 8, 1.0f, 1};
    for (auto* process : {&FastBlur_Process, &FastBlur4_Process}) {
        EXPECT_FALSE(process(&negative_width, grid.data()));
        EXPECT_FALSE(process(&negative_radius, grid.data()));
        EXPECT_FALSE(process(nullptr, grid.data()));
        EXPECT_FALSE(process(&fine, nullptr));
    }
    EXPECT_EQ(grid, before);
}

}  // namespace
