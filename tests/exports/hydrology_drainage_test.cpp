// How much of a rough terrain's depressions HydrologicalCorrection removes, measured with a
// fill of our own: a priority flood from the border over eight neighbours gives the lowest
// surface from which every cell drains to the border; where it lies above the terrain, the
// terrain holds a depression that deep.
#include "value_noise_terrain.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace {

// The value-noise terrain plus white noise of amplitude 0.01: full of pits and larger basins.
std::vector<float> rough_terrain(int side) {
    std::vector<float> h = value_noise_terrain(uint32_t(side), uint32_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            h[size_t(y) * size_t(side) + size_t(x)] += 0.01f * lattice_value(uint32_t(x), uint32_t(y), 99);
    return h;
}

struct Depressions {
    double volume = 0.0;  // sum of the depths, in height units times cells
    double deepest = 0.0;
};

Depressions depressions(const std::vector<float>& heights, int side) {
    std::vector<float> fill(heights.size());
    std::vector<uint8_t> reached(heights.size(), 0);
    using Entry = std::pair<float, int>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            if (x == 0 || y == 0 || x == side - 1 || y == side - 1) {
                const int i = y * side + x;
                fill[size_t(i)] = heights[size_t(i)];
                reached[size_t(i)] = 1;
                open.push({heights[size_t(i)], i});
            }
    while (!open.empty()) {
        const auto [level, i] = open.top();
        open.pop();
        const int x = i % side, y = i / side;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= side || ny >= side) continue;
                const size_t n = size_t(ny) * size_t(side) + size_t(nx);
                if (reached[n]) continue;
                reached[n] = 1;
                fill[n] = std::max(heights[n], level);
                open.push({fill[n], int(n)});
            }
    }
    Depressions d;
    for (size_t i = 0; i < heights.size(); ++i) {
        const double depth = double(fill[i]) - double(heights[i]);
        d.volume += depth;
        d.deepest = std::max(d.deepest, depth);
    }
    return d;
}

}  // namespace

TEST(HydrologicalCorrectionDrainage, FillMeasuresKnownDepressions) {
    // A 6 x 6 plateau at 1 with a rim cell at 0.75 on the border; inside, a basin of two cells
    // at 0.5 and 0.25 spills over a saddle at 0.75 towards that rim cell.
    std::vector<float> h(36, 1.0f);
    h[3] = 0.75f;  // (3, 0): the border outlet
    h[9] = 0.75f;  // (3, 1): the saddle
    h[14] = 0.5f;  // (2, 2) and (3, 2): the basin
    h[15] = 0.25f;
    const Depressions d = depressions(h, 6);
    EXPECT_DOUBLE_EQ(d.volume, 0.25 + 0.5);
    EXPECT_DOUBLE_EQ(d.deepest, 0.5);
}

TEST(HydrologicalCorrectionDrainage, RemovesNearlyAllDepressionVolumeInEveryMode) {
    const int side = 256;
    const std::vector<float> terrain = rough_terrain(side);
    const Depressions before = depressions(terrain, side);
    ASSERT_GT(before.volume, 100.0);
    ASSERT_GT(before.deepest, 0.1);
    for (float mode : {-1.0f, 0.0f, 1.0f}) {
        std::vector<float> h = terrain;
        const HydroParameters p{side, 0, mode};
        ASSERT_EQ(HydrologicalCorrection(&p, h.data(), nullptr), 0) << mode;
        const Depressions after = depressions(h, side);
        EXPECT_LT(after.volume, 0.01 * before.volume) << "mode " << mode;
        EXPECT_LT(after.deepest, 0.05 * before.deepest) << "mode " << mode;
    }
}
