#include "erosion/directions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

namespace {

using parallel_erosion::make_directions;

// Entry k of the unshuffled table, computed the way the table defines it.
float2 unshuffled(int k) {
    const float angle = static_cast<float>(k) * (6.2831855f / 32.0f);
    return float2(std::cos(angle), std::sin(angle));
}

// Expected orders, computed outside the library with a separate 32-bit Mersenne Twister
// (standard seeding) and the same rejection shuffle: which unshuffled entry lands in slot i.
struct Order {
    uint32_t seed;
    std::array<int, 32> index;
};
const Order orders[] = {
    {0, {17, 27, 30, 7, 24, 11, 15, 16, 13, 31, 5, 18, 3, 10, 26, 1, 9, 4, 12, 0, 14, 22, 25, 23, 28, 6, 19, 8, 2, 20, 21, 29}},
    {1, {18, 28, 23, 30, 24, 8, 6, 4, 14, 26, 3, 1, 21, 15, 16, 10, 11, 25, 31, 2, 5, 17, 22, 19, 0, 13, 27, 9, 20, 29, 7, 12}},
    {12345, {5, 28, 8, 24, 13, 14, 7, 1, 6, 18, 9, 31, 0, 26, 2, 20, 22, 23, 11, 19, 21, 3, 29, 30, 4, 27, 12, 10, 17, 16, 25, 15}},
    {0xDEADBEEFu, {9, 14, 7, 25, 16, 8, 24, 26, 17, 18, 23, 2, 10, 1, 21, 29, 3, 19, 5, 0, 20, 6, 11, 27, 22, 13, 31, 28, 30, 4, 12, 15}},
};

TEST(Directions, SeededOrderMatchesAnIndependentShuffle) {
    for (const Order& o : orders) {
        const auto table = make_directions(32, o.seed);
        ASSERT_EQ(table.size(), 32u);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(table[i], unshuffled(o.index[i])) << "seed " << o.seed << " slot " << i;
    }
}

TEST(Directions, EveryAngleAppearsOnceAndRepeatsForTheSameSeed) {
    for (uint32_t seed : {7u, 99u, 0xFFFFFFFFu}) {
        const auto a = make_directions(32, seed);
        const auto b = make_directions(32, seed);
        EXPECT_EQ(a, b);
        std::set<int> seen;
        for (const float2& d : a) {
            int found = -1;
            for (int k = 0; k < 32; ++k)
                if (d == unshuffled(k)) found = k;
            ASSERT_GE(found, 0) << "not an entry of the unshuffled table";
            seen.insert(found);
            EXPECT_NEAR(d.x * d.x + d.y * d.y, 1.0f, 1e-6f);
        }
        EXPECT_EQ(seen.size(), 32u) << "seed " << seed;
    }
    EXPECT_NE(make_directions(32, 7), make_directions(32, 8));
}

}  // namespace
