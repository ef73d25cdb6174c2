/*
 * Pins the xorshift32 generator: its first three unit-interval draws from a default-constructed
 * state, its step as the 13, 17, 5 shift triple applied to 1, and both end points of its mapping
 * from state to float. It also checks that platform::parallel_for calls its body exactly once per
 * index for range sizes from 0 up to 100003.
 */
#include "platform/parallel.h"
#include "platform/xorshift32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

TEST(Xorshift32, FirstDrawsFromTheFixedSeed) {
    xorshift32 g;
    EXPECT_FLOAT_EQ(g.next(), 0.78876835f);
    EXPECT_FLOAT_EQ(g.next(), 0.63964456f);
    EXPECT_FLOAT_EQ(g.next(), 0.19826527f);
}

TEST(Xorshift32, StepIsMarsaglia13_17_5) {
    // Written out independently of the implementation.
    uint32_t z = 1;
    z ^= z << 13;
    z ^= z >> 17;
    z ^= z << 5;
    EXPECT_EQ(xorshift32::step(1), z);
    EXPECT_EQ(z, 270369u);
}

TEST(Xorshift32, OutputRoundsProductToNearestFloat) {
    // A product of 2^32 - 1 rounds up to 2^32, giving exactly 1.0.
    const uint32_t inverse = 0x36764C81u;  // 0x2545F381 * inverse == 1 (mod 2^32)
    static_assert(uint32_t(0x2545F381u * 0x36764C81u) == 1u);
    // 0 - inverse times the multiplier is 2^32 - 1 mod 2^32, the largest possible product, and it
    // must still map to no more than 1.0.
    EXPECT_EQ(xorshift32::to_unit(uint32_t(0u - inverse)), 1.0f);
    EXPECT_EQ(xorshift32::to_unit(0), 0.0f);
}

TEST(ParallelFor, VisitsEveryIndexOnce) {
    for (int64_t n : {0, 1, 2, 1000, 100003}) {
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        platform::parallel_for(0, n, [&](int64_t i) { hits[static_cast<size_t>(i)]++; });
        for (int64_t i = 0; i < n; ++i) ASSERT_EQ(hits[static_cast<size_t>(i)].load(), 1) << "n=" << n << " i=" << i;
    }
}
