/*
 * Checks runtime_srand and runtime_rand: the exact first outputs for seed 1, repeatability on
 * reseeding, that every value lies in 0..runtime_rand_max, and that each thread keeps its own
 * state.
 */
#include "platform/runtime_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// Draws n values in order from the calling thread's current state.
std::vector<int> draws(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(platform::runtime_rand());
    return v;
}

}  // namespace

TEST(RuntimeRandom, FirstValuesOfSeedOne) {
    platform::runtime_srand(1);
    // The exact first six values for seed 1 are pinned, so any change to the generator breaks this
    // test.
    EXPECT_EQ(draws(6), (std::vector<int>{41, 18467, 6334, 26500, 19169, 15724}));
}

TEST(RuntimeRandom, ReseedingRestartsTheSequenceAndSeedsDiffer) {
    platform::runtime_srand(12345);
    const auto a = draws(100);
    platform::runtime_srand(12345);
    EXPECT_EQ(draws(100), a);
    platform::runtime_srand(12346);
    EXPECT_NE(draws(100), a);
}

TEST(RuntimeRandom, ValuesStayWithinFifteenBits) {
    platform::runtime_srand(0xDEADBEEFu);
    // lo starts at the maximum and hi at zero, so both bounds can only be met by values actually
    // drawn over the 200000 draws.
    int lo = platform::runtime_rand_max, hi = 0;
    for (int v : draws(200000)) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, platform::runtime_rand_max);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, platform::runtime_rand_max);
}

TEST(RuntimeRandom, StateIsPerThread) {
    platform::runtime_srand(1);
    EXPECT_EQ(platform::runtime_rand(), 41);
    std::vector<int> other;
    std::thread t([&] {
        // A fresh thread starts from seed 1 and its draws leave this thread's state alone.
        other = draws(3);
        platform::runtime_srand(99);
        draws(10);
    });
    t.join();
    EXPECT_EQ(other, (std::vector<int>{41, 18467, 6334}));
    // The main thread's second value after seed 1 shows that the other thread's draws and its
    // reseed to 99 left this state untouched.
    EXPECT_EQ(platform::runtime_rand(), 18467);
}
