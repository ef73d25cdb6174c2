// The blur exports, built into this test program: their memory reports go through the table
// last stored in current_bridge, and every failure becomes false with the reports paired.
#include "blur/fastblur.h"
#include "host/bridge.h"
#include "recording_bridge.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Stores a recorder's table as the current one for the length of a test.
class BlurExports : public ::testing::Test {
protected:
    void SetUp() override { current_bridge.replace(sanitize_bridge(recorder.table())); }
    void TearDown() override { current_bridge.replace(default_bridge); }
    RecordingBridge recorder;
};

std::vector<float> ramp(size_t n) {
    std::vector<float> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = float(i % 17) * 0.25f;
    return g;
}

TEST_F(BlurExports, ReportTheEstimateThroughTheLastStoredTable) {
    std::vector<float> grid = ramp(100 * 100);
    const fastblur::Parameters p{100, 100, 3.0f, 2};
    EXPECT_TRUE(FastBlur_Process(&p, grid.data()));
    EXPECT_TRUE(FastBlur4_Process(&p, grid.data()));
    EXPECT_EQ(recorder.sequence(),
              (Strings{"reserved 67108864", "released 67108864", "reserved 67108864", "released 67108864"}));

    // A later table replaces the first.
    RecordingBridge later;
    current_bridge.replace(sanitize_bridge(later.table()));
    EXPECT_TRUE(FastBlur_Process(&p, grid.data()));
    EXPECT_EQ(later.sequence(), (Strings{"reserved 67108864", "released 67108864"}));
    EXPECT_EQ(recorder.sequence().size(), 4u);
}

TEST_F(BlurExports, BlurAsTheDriverDoes) {
    const std::vector<float> grid = ramp(30 * 20);
    const fastblur::Parameters p{30, 20, 2.7f, 3};
    std::vector<float> a = grid, b = grid, c = grid, d = grid;
    ASSERT_TRUE(FastBlur_Process(&p, a.data()));
    fastblur::fastblur(p, 3, b.data());
    EXPECT_EQ(a, b);
    ASSERT_TRUE(FastBlur4_Process(&p, c.data()));
    fastblur::fastblur(p, d.data());
    EXPECT_EQ(c, d);
    EXPECT_NE(a, grid);
}

TEST_F(BlurExports, NoIterationsLeaveTheGridButStillReport) {
    std::vector<float> grid = ramp(40 * 40);
    const std::vector<float> before = grid;
    const fastblur::Parameters p{40, 40, 3.0f, 0};
    EXPECT_TRUE(FastBlur_Process(&p, grid.data()));
    EXPECT_EQ(grid, before);
    EXPECT_EQ(recorder.sequence(), (Strings{"reserved 67108864", "released 67108864"}));
}

// Rejected records report the estimate and its release once, return false and leave the
// grid alone. A 10000 x 10000 record estimates the cell count itself, above the minimum.
TEST_F(BlurExports, RejectionsReportOnceAndFail) {
    struct Case {
        fastblur::Parameters p;
        int64_t bytes;
    };
    const Case cases[] = {
        {{-1, 5, 1.0f, 1}, 67108864},
        {{10000, 10000, -1.0f, 1}, 100000000},
        {{10000, 10000, std::numeric_limits<float>::quiet_NaN(), 1}, 100000000},
        {{1 << 15, 1 << 14, 1.0f, 1}, int64_t{1} << 29},
    };
    std::vector<float> grid = ramp(64);
    const std::vector<float> before = grid;
    for (const Case& c : cases) {
        for (auto* process : {&FastBlur_Process, &FastBlur4_Process}) {
            recorder.clear();
            EXPECT_FALSE(process(&c.p, grid.data()));
            const std::string bytes = std::to_string(c.bytes);
            EXPECT_EQ(recorder.sequence(), (Strings{"reserved " + bytes, "released " + bytes}));
            EXPECT_EQ(grid, before);
        }
    }
    recorder.clear();
    const fastblur::Parameters p{8, 8, 1.0f, 1};
    EXPECT_FALSE(FastBlur_Process(&p, nullptr));
    EXPECT_EQ(recorder.sequence(), (Strings{"reserved 67108864", "released 67108864"}));
}

TEST_F(BlurExports, NullRecordFailsBeforeAnyCallback) {
    std::vector<float> grid = ramp(64);
    EXPECT_FALSE(FastBlur_Process(nullptr, grid.data()));
    EXPECT_FALSE(FastBlur4_Process(nullptr, grid.data()));
    EXPECT_TRUE(recorder.events().empty());
}

void throwing_reserve(int64_t) { throw std::runtime_error("host refuses"); }
int releases = 0;
void count_release(int64_t) { ++releases; }

// A reservation callback that throws fails the call; nothing was reserved, so nothing is
// released.
TEST_F(BlurExports, ThrowingReservationFailsWithoutRelease) {
    InteropBridge table = default_bridge;
    table.on_memory_reserved = &throwing_reserve;
    table.on_memory_released = &count_release;
    current_bridge.replace(table);
    std::vector<float> grid = ramp(64);
    const std::vector<float> before = grid;
    const fastblur::Parameters p{8, 8, 1.0f, 1};
    releases = 0;
    EXPECT_FALSE(FastBlur_Process(&p, grid.data()));
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(grid, before);
}

}  // namespace
