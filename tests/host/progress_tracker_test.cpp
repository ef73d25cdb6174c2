/*
 * Tests the host-side progress tracker, the bridge sanitiser, the grid memory estimate and the
 * reservation helper. Each test drives them through a RecordingBridge, whose callback table logs
 * every call it receives. Trackers and reservations are built from a sanitize_bridge copy of that
 * table. current_bridge is a process-wide slot; tests that depend on its contents set it first
 * with replace.
 */
#include "host/bridge.h"
#include "host/memory_reservation.h"
#include "exports/export_guard.h"
#include "host/progress_tracker.h"

#include "recording_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

// current_bridge is reset to the default beforehand, so a match with rec's progress slot can only
// come from the tracker's constructor installing its own table.
TEST(ProgressTracker, ReportsZeroThenBecomesCurrent) {
    RecordingBridge rec;
    current_bridge.replace(default_bridge);
    ProgressTracker t(sanitize_bridge(rec.table()));
    // Construction alone produces exactly one report, 0.0, before any work is added.
    EXPECT_EQ(rec.progress_values(), std::vector<double>{0.0});
    EXPECT_EQ(current_bridge.get().on_progress, rec.table()->on_progress);
    EXPECT_FALSE(t.cancelled);
}

TEST(ProgressTracker, Cadence) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, double>> ops;  // 'w' add_work, 'a' advance
        std::vector<double> reports;               // after the initial 0.0
    };
    // A total of 100 followed by 40 unit advances.
    std::vector<std::pair<char, double>> forty(40, {'a', 1.0});
    forty.insert(forty.begin(), {'w', 100.0});
    std::vector<double> evens;
    // The expected reports are 2, 4, ..., 40: one report for every second percent, 20 in all.
    for (int p = 2; p <= 40; p += 2) evens.push_back(p);

    // One advance of 10 is reported once. Half steps are then reported up to 12.5, while 13.0 and
    // 13.5 pass silently before 14.0.
    std::vector<std::pair<char, double>> jump{{'w', 100.0}, {'a', 10.0}};
    for (int i = 0; i < 8; ++i) jump.push_back({'a', 0.5});

    // After 60 of 100 the total grows to 200, so the next advance reports 61 / 200 * 100 = 30.5
    // even though the percentage fell.
    std::vector<std::pair<char, double>> second{{'w', 100.0}, {'a', 60.0}, {'w', 100.0}, {'a', 1.0}};

    const Case cases[] = {
        {"forty single steps", forty, evens},
        {"one advance past several marks", jump, {10.0, 10.5, 11.0, 11.5, 12.0, 12.5, 14.0}},
        {"second add_work resets the mark", second, {60.0, 61.0 / 200.0 * 100.0}},
    };
    for (const auto& c : cases) {
        RecordingBridge rec;
        ProgressTracker t(sanitize_bridge(rec.table()));
        // 'w' calls add_work and every other op calls advance.
        for (auto [op, v] : c.ops) op == 'w' ? t.add_work(v) : t.advance(v);
        std::vector<double> got = rec.progress_values();
        // Drops the constructor's initial 0.0, so each case lists only what its own ops produce.
        got.erase(got.begin());
        ASSERT_EQ(got.size(), c.reports.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.reports[i], 1e-9) << c.name << " report " << i;
    }
}

// Without add_work the total stays zero. advance(0) reports 0/0 = NaN and advance(1) reports 1/0 =
// inf; both pass through unfiltered after the initial 0.
TEST(ProgressTracker, ZeroTotalReportsEveryAdvanceAsIeeeGivesIt) {
    RecordingBridge rec;
    ProgressTracker t(sanitize_bridge(rec.table()));
    t.advance(0.0);
    t.advance(1.0);
    auto v = rec.progress_values();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_TRUE(std::isinf(v[2]));
}

TEST(ProgressTracker, CancelQueryUsesOwnTable) {
    RecordingBridge rec;
    // As the checks below show, rec answers the first cancel query with no and the second with
    // yes.
    rec.cancel_from_query(2);
    ProgressTracker t(sanitize_bridge(rec.table()));
    current_bridge.replace(default_bridge);  // the tracker must not ask through the process copy
    t.query_cancel();
    EXPECT_FALSE(t.cancelled);
    t.query_cancel();
    EXPECT_TRUE(t.cancelled);
    // Both queries reached rec's table even though current_bridge held the default by then.
    EXPECT_EQ(rec.events_of(CallbackEvent::cancel_query).size(), 2u);
}

TEST(Bridge, NullTableAndNullSlotsBecomeDefaults) {
    // A null table yields the defaults, and the default cancel query answers 0.
    const InteropBridge d = sanitize_bridge(nullptr);
    EXPECT_EQ(d.on_progress, default_bridge.on_progress);
    EXPECT_EQ(d.is_cancel_requested(), 0);
    // A zero-initialised table with one slot set keeps that slot and gets defaults for the rest.
    // Calling the filled-in slots must not crash, and only the release reaches rec.
    InteropBridge partial{};
    RecordingBridge rec;
    partial.on_memory_released = rec.table()->on_memory_released;
    const InteropBridge s = sanitize_bridge(&partial);
    s.on_progress(1.0);
    s.on_memory_reserved(5);
    s.on_message("x");
    s.on_memory_released(7);
    ASSERT_EQ(rec.events().size(), 1u);
    EXPECT_EQ(rec.events()[0].value, 7.0);
}

TEST(MemoryEstimate, MinimumAndLargeGrids) {
    // 100 * 100 * 72 = 720000 is below the floor of 67108864 (2^26), so the floor comes back. 6000
    // * 6000 * 72 and 1000 * 1000 * 80 are above it and come back unchanged.
    EXPECT_EQ(grid_memory_estimate(100, 100, 72), 67108864);
    EXPECT_EQ(grid_memory_estimate(6000, 6000, 72), 2592000000LL);
    EXPECT_EQ(grid_memory_estimate(1000, 1000, 80), 80000000);
    EXPECT_EQ(grid_memory_estimate(46341, 46341, 80), 46341LL * 46341LL * 80LL);  // beyond 32 bits
}

TEST(MemoryEstimate, ProductsBeyondSixtyFourBitsSaturate) {
    // Sizes the exports reject only after announcing the estimate: the product of the sides
    // fits in 64 bits, the product with the bytes per cell does not. Volatile keeps the
    // compiler from folding the arithmetic.
    constexpr int32_t max32 = std::numeric_limits<int32_t>::max();
    constexpr int32_t min32 = std::numeric_limits<int32_t>::min();
    constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
    struct Case {
        int32_t width, height;
        int64_t bytes_per_cell, expected;
    };
    // max32 squared times 80 or 72 overflows, as does min32 squared (2^62) times 13; all saturate
    // to max64. min32 times max32 is negative and falls to the floor. max32 squared times 1 fits
    // exactly.
    const Case cases[] = {
        {max32, max32, 80, max64},
        {max32, max32, 72, max64},
        {min32, min32, 13, max64},     // two negative sides: a positive cell count
        {min32, max32, 80, 67108864},  // a negative cell count: the minimum
        {max32, max32, 1, int64_t{max32} * max32},
    };
    for (const Case& c : cases) {
        volatile int32_t w = c.width, h = c.height;
        volatile int64_t k = c.bytes_per_cell;
        EXPECT_EQ(grid_memory_estimate(w, h, k), c.expected)
            << c.width << " x " << c.height << " x " << c.bytes_per_cell;
    }
}

TEST(MemoryReservation, ReservesThroughOneTableAndReleasesOnceThroughCurrent) {
    RecordingBridge host, current;
    current_bridge.replace(sanitize_bridge(current.table()));
    // The reservation goes through the table passed in, the release through current_bridge. A
    // callable that throws bad_alloc makes run_reserved return false, and the 1234 bytes are still
    // released exactly once.
    const bool r = run_reserved(sanitize_bridge(host.table()), 1234, false, []() -> bool { throw std::bad_alloc(); });
    EXPECT_FALSE(r);
    EXPECT_EQ(host.sequence(), std::vector<std::string>{"reserved 1234"});
    EXPECT_EQ(current.sequence(), std::vector<std::string>{"released 1234"});

    host.clear();
    current.clear();
    // When the callable returns normally, its own result, 5, comes back.
    EXPECT_EQ(run_reserved(sanitize_bridge(host.table()), 99, -1, [] { return 5; }), 5);
    EXPECT_EQ(host.sequence(), std::vector<std::string>{"reserved 99"});
    EXPECT_EQ(current.sequence(), std::vector<std::string>{"released 99"});
    // current's table dies with this test, so the process slot goes back to the default.
    current_bridge.replace(default_bridge);
}

TEST(RecordingBridge, KeepsByteCountsExact) {
    // Byte counts above 2^53 do not survive a round trip through double.
    RecordingBridge rec;
    const InteropBridge t = sanitize_bridge(rec.table());
    t.on_memory_reserved(std::numeric_limits<int64_t>::max());
    t.on_memory_released((int64_t{1} << 53) + 1);
    // The recorded strings keep the integers exact; 2^53 + 1 would round to 2^53 if it passed
    // through double.
    EXPECT_EQ(rec.sequence(), (std::vector<std::string>{"reserved 9223372036854775807", "released 9007199254740993"}));
}
