/*
 * Tests Map, a 2-D grid that either owns a buffer or views a caller's buffer, along with
 * Resolution shifts and float2 helpers. Cells are stored row-major, so (x, y) is at x + y * width.
 * The tests cover the fill constructors, bad_alloc on sizes that are negative or whose cell count
 * reaches 2^31, and ownership across moves and views.
 */
#include "grid/map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(Map, ViewLeavesHostBufferAlone) {
    std::vector<float> host(12, 3.0f);
    {
        // A view built over the host pointer does not own it.
        Map<float> view(Resolution{4, 3}, host.data());
        EXPECT_FALSE(view.owns_data);
        view.at(1, 2) = 9.0f;
        EXPECT_EQ(host[1 + 2 * 4], 9.0f);
        EXPECT_EQ(view.at(int2(1, 2)), 9.0f);
    }
    // Destroying the view must not release or alter the host buffer.
    EXPECT_EQ(host[0], 3.0f);  // still readable and unchanged after the view is gone
}

TEST(Map, FillConstructors) {
    Map<float> neg_zero(Resolution{3, 2}, -0.0f);
    for (int i = 0; i < 6; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &neg_zero.data[i], 4);
        EXPECT_EQ(bits, 0u);  // all bytes zero: +0.0
    }
    Map<float> f(Resolution{3, 2}, 1.5f);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.data[i], 1.5f);
    Map<int> seven(Resolution{5, 1}, 7);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seven.data[i], 7);
    Map<int> zero(Resolution{5, 1}, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.data[i], 0);
    EXPECT_TRUE(f.owns_data);
    EXPECT_EQ(f.resolution, (Resolution{3, 2}));
}

TEST(Map, EmptyAndOversizedAllocations) {
    // A zero side yields zero cells without throwing.
    Map<float> empty(Resolution{0, 5});
    EXPECT_EQ(empty.size(), 0);
    // Products between 2^31 and 2^32 - 1, above 2^32, and negative sides are all refused.
    EXPECT_THROW(Map<float>(Resolution{65536, 40000}), std::bad_alloc);
    // 65536 * 65537 = 4,295,032,832 overflows 32 bits entirely.
    EXPECT_THROW(Map<float>(Resolution{65536, 65537}), std::bad_alloc);
    EXPECT_THROW(Map<float>(Resolution{-4, 4}), std::bad_alloc);
}

TEST(Map, MoveTransfersOwnership) {
    Map<float> a(Resolution{2, 2}, 4.0f);
    Map<float> b(std::move(a));
    EXPECT_TRUE(b.owns_data);
    // The moved-from map keeps neither ownership nor a pointer, so its destructor frees nothing.
    EXPECT_FALSE(a.owns_data);
    EXPECT_EQ(a.data, nullptr);
    Map<float> v = b.view();
    EXPECT_FALSE(v.owns_data);
    EXPECT_EQ(v.data, b.data);
}

TEST(Resolution, ShiftGivesCoarserLevels) {
    // Each side is shifted separately, rounding down: 7 >> 1 = 3 and 5 >> 1 = 2.
    EXPECT_EQ((Resolution{7, 5} >> 1), (Resolution{3, 2}));
    EXPECT_EQ((Resolution{7, 5} >> 3), (Resolution{0, 0}));
    EXPECT_EQ((Resolution{1001, 600} >> 1), (Resolution{500, 300}));
    EXPECT_EQ((Resolution{1, 1} >> 1), (Resolution{0, 0}));
}

TEST(VectorTypes, Float2ArithmeticAndRsqrt) {
    const float2 v = float2(1.0f, 2.0f) * 3.0f + float2(0.5f);
    EXPECT_EQ(v, float2(3.5f, 6.5f));
    EXPECT_EQ(rsqrt(4.0f), 0.5f);
    // A negative input gives NaN rather than a finite value.
    EXPECT_TRUE(std::isnan(rsqrt(-1.0f)));
}
