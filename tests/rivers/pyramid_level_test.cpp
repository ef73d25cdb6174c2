/*
 * Checks the Gaussian pyramid: the fixed 5 x 5 kernel, the level count for a side and offset, and
 * how a level is built from a finer one and upsampled back into it. The Pyramid helper makes a top
 * level that reads the caller's height vector in place, plus one coarser level built from it, so
 * upsample_into_finer writes its results straight into that vector. Row-based level passes are
 * compared exactly against per-cell formulas written out here, including clamped edges and odd
 * sides. The context tests build, walk and release a whole chain held by RiversContext.
 */
#include "host/bridge.h"
#include "rivers/gaussian_kernel.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using rivers::PyramidLevel;

// Six entries are pinned, and the two mirror symmetries checked below fix every other entry from
// them.
TEST(GaussianKernel, WeightsAndFloatSum) {
    const auto& K = rivers::gaussian5x5.weights;
    EXPECT_EQ(K[0][0], 0.003765f);
    EXPECT_EQ(K[0][1], 0.015019f);
    EXPECT_EQ(K[0][2], 0.023792f);
    EXPECT_EQ(K[1][1], 0.059912f);
    EXPECT_EQ(K[1][2], 0.094907f);
    EXPECT_EQ(K[2][2], 0.150342f);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(K[i][j], K[j][i]);
            EXPECT_EQ(K[i][j], K[4 - i][j]);
        }
    // Compared as bits rather than as a float, so a total that differs only in the last place also
    // fails here.
    EXPECT_EQ(std::bit_cast<uint32_t>(rivers::gaussian5x5.sum), 0x3F7FFFDFu);
}

// Each row gives a side, a level offset and the expected count. The rows show one more level per
// doubling of the side and per unit of offset: 1024 gives 6 at offset 0 and 8 at offset 2. They
// give none for sides of 0 or less, for side 1 at offset 2, and for a very negative offset. Huge
// offsets are capped: 4096 with the largest int offset gives 13.
TEST(PyramidLevelCount, Table) {
    struct Case {
        int side, offset, levels;
    } cases[] = {
        {64, 2, 4},  {1024, 0, 6}, {1024, 2, 8}, {16, 0, 0},    {1000, 0, 6},     {256, 0, 4},
        {0, 2, 0},   {-5, 2, 0},   {1, 2, 0},  {1, 5, 1},    {2, 100, 2},   {3, 2000000000, 2}, {8, 2, 1},
        {1 << 20, -100, 0},        {4096, 2147483647, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rivers::level_count(c.side, c.offset), c.levels) << c.side << " offset " << c.offset;
}

namespace {

// Two levels over a caller-owned height vector. top reads heights in place, and coarse is built
// from top and links back to it as its finer level. heights is declared first, so it is destroyed
// after both levels that read it.
struct Pyramid {
    explicit Pyramid(int side, std::vector<float> cells, bool noise = false) : heights(std::move(cells)) {
        top = std::make_unique<PyramidLevel>(side, heights.data(), noise);
        if (noise)
            for (int64_t i = 0; i < top->base->size(); ++i) top->base->data[i] = heights[size_t(i)] * 0.5f;
        coarse = std::make_unique<PyramidLevel>(top.get());
    }
    std::vector<float> heights;
    std::unique_ptr<PyramidLevel> top, coarse;
};

// A smooth wave plus a small ripple from (7x + 3y) mod 5, so neighbouring cells differ without
// large jumps.
std::vector<float> rough(int side) {
    std::vector<float> h(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            h[size_t(y * side + x)] = std::sin(0.37f * float(x)) * std::cos(0.23f * float(y)) + 0.01f * float((x * 7 + y * 3) % 5);
    return h;
}

}  // namespace

TEST(PyramidLevel, ConstantGridStaysConstantBothWays) {
    const float v = 0.625f;
    Pyramid p(9, std::vector<float>(81, v));
    // Side 9 gives a 4 x 4 coarse level, so the halving rounds down.
    ASSERT_EQ(p.coarse->resolution, (Resolution{4, 4}));
    EXPECT_EQ(p.coarse->index, 1);
    EXPECT_EQ(p.coarse->finer, p.top.get());
    // Every weighted total is divided by its total weight, so a constant input comes back as that
    // constant up to rounding, clamped edges included.
    for (int64_t i = 0; i < p.coarse->height->size(); ++i) EXPECT_NEAR(p.coarse->height->data[i], v, 1e-6f);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_NEAR(rivers::upsample_at(*p.coarse->height, x, y), p.coarse->height->at(0, 0), 1e-6f);
}

TEST(PyramidLevel, DetailRoundTripReproducesFinerHeight) {
    for (int side : {16, 17, 33}) {
        Pyramid p(side, rough(side));
        const std::vector<float> before = p.heights;
        // The top level's height map is p.heights itself. Comparing that vector with its copy
        // therefore checks that the upsampled coarse level plus the stored detail gives back the
        // original grid.
        rivers::upsample_into_finer(*p.coarse);
        for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(p.heights[i], before[i], 2e-6f) << side << " cell " << i;
    }
}

TEST(PyramidLevel, RowPassesGiveTheCellFormulasExactly) {
    // The level passes work row by row with the unclamped interior apart; every cell must hold
    // exactly what the per-cell definitions give, on sides whose halves are even, odd and tiny.
    const auto& K = rivers::gaussian5x5.weights;
    for (int side : {2, 3, 4, 5, 6, 7, 12, 13, 37}) {
        // Noise is on, so the base maps and base detail are checked alongside the heights.
        Pyramid p(side, rough(side), true);
        const Map<float>& fine = *p.top->height;
        const Map<float>& coarse = *p.coarse->height;
        for (int y = 0; y < coarse.height; ++y)
            for (int x = 0; x < coarse.width; ++x) {
                float sum = 0.0f;
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j)
                        sum += K[i][j] * fine.at(std::clamp(2 * x + j - 2, 0, side - 1), std::clamp(2 * y + i - 2, 0, side - 1));
                // Exact equality: the reference adds the 25 products kernel row by row, column
                // within row, and divides once by the stored sum, so the level pass must give the
                // same bits.
                ASSERT_EQ(coarse.at(x, y), sum / rivers::gaussian5x5.sum) << side << ": " << x << "," << y;
            }
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                ASSERT_EQ(p.top->detail->at(x, y), fine.at(x, y) - rivers::upsample_at(coarse, x, y)) << side;
                ASSERT_EQ(p.top->base_detail->at(x, y), p.top->base->at(x, y) - rivers::upsample_at(*p.coarse->base, x, y));
            }
        // Coarse cells are shifted by 0, 0.25 or 0.5 by index. The upsample then differs from the
        // one the detail was taken against, so the final check is not a plain round trip.
        for (int64_t i = 0; i < coarse.size(); ++i) p.coarse->height->data[i] += 0.25f * float(i % 3);
        rivers::upsample_into_finer(*p.coarse);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                ASSERT_EQ(fine.at(x, y), rivers::upsample_at(coarse, x, y) + p.top->detail->at(x, y)) << side;
    }
}

TEST(PyramidLevel, UpsampleWeightsByParity) {
    // A coarse 4 x 4 map holding only one nonzero cell shows the weights each fine parity uses.
    Map<float> coarse(Resolution{4, 4}, 0.0f);
    // Only coarse cell (1, 1) is 1, so each result is that cell's weight over the total weight of
    // the fine cell's window. The 3 x 3 total 0.26057 is 4 x 0.003765 + 4 x 0.023792 + 0.150342,
    // the kernel entries whose row and column are both even.
    coarse.at(1, 1) = 1.0f;
    // odd x, odd y: plain mean of four.
    EXPECT_FLOAT_EQ(rivers::upsample_at(coarse, 3, 3), 0.25f);
    // even, even at the cell itself: centre over the sum of the 3 x 3 weights.
    EXPECT_FLOAT_EQ(rivers::upsample_at(coarse, 2, 2), 0.150342f / 0.26057f);
    // odd x, even y: two columns, rows 0.015019, 0.094907, 0.015019.
    EXPECT_FLOAT_EQ(rivers::upsample_at(coarse, 3, 2), 0.094907f / (2 * (0.015019f + 0.094907f + 0.015019f)));
    // Clamped index below 0 counts the edge cell twice, each with its own weight.
    Map<float> edge(Resolution{2, 2}, 0.0f);
    edge.at(0, 0) = 1.0f;
    // At fine (0, 0) on a 2 x 2 map, the window covers coarse -1, 0 and 1 on each axis, and -1
    // clamps to 0. The corner, both edge and centre weights therefore land on the one set cell,
    // while the divisor stays the full 3 x 3 total.
    EXPECT_FLOAT_EQ(rivers::upsample_at(edge, 0, 0), (0.003765f + 0.023792f + 0.023792f + 0.150342f) / 0.26057f);
}

TEST(PyramidLevel, OddSideClampsLastColumnAndRow) {
    const int side = 11;  // coarser side 5; fine index 10 takes coarse 4, 5 -> 4
    Pyramid p(side, rough(side));
    ASSERT_EQ(p.coarse->resolution, (Resolution{5, 5}));
    const Map<float>& c = *p.coarse->height;
    // Column 10 is even: coarse columns 4, 5 and 6, clamped to 4, 4, 4. Row 8: rows 3, 4, 5 -> 4.
    const float by_hand = [&] {
        float s = 0, ws = 0;
        const int rows[3] = {3, 4, 4};
        const int cols[3] = {4, 4, 4};
        const int k[3] = {4, 2, 0};
        const auto& K = rivers::gaussian5x5.weights;
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) {
                s += K[k[r]][k[q]] * c.at(cols[q], rows[r]);
                ws += K[k[r]][k[q]];
            }
        return s / ws;
    }();
    EXPECT_EQ(rivers::upsample_at(c, 10, 8), by_hand);
}

TEST(PyramidLevel, NoiseLevelsDampNegativeBaseDetail) {
    const int side = 16;
    Pyramid p(side, rough(side), true);
    ASSERT_NE(p.coarse->base, nullptr);
    ASSERT_NE(p.coarse->base_carve, nullptr);
    // Copied before upsample_into_finer overwrites the base map.
    const std::vector<float> base(p.top->base->data, p.top->base->data + p.top->base->size());
    // Four visits everywhere: negative detail comes back times e^-1, positive unchanged.
    p.coarse->accumulation->fill(4.0f);
    rivers::upsample_into_finer(*p.coarse);
    const float w = std::exp(-0.25f * 4.0f);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float d = p.top->base_detail->at(x, y);
            const float up = rivers::upsample_at(*p.coarse->base, x, y);
            EXPECT_EQ(p.top->base->at(x, y), up + d * (d > 0 ? 1.0f : w));
            // The undamped sum still matches the base as first filled, so the damping is the only
            // change.
            EXPECT_NEAR(up + d, base[size_t(y * side + x)], 2e-6f);
        }
}

// Builds a chain over a 64 x 64 grid (level_count(64, 2) is 4 in the table) and walks it from the
// coarsest level through the finer links: sides 8, 16, 32, 64.
TEST(PyramidLevel, FreshLevelMapsAndChain) {
    std::vector<float> h(64 * 64, 1.0f);
    rivers::RiversContext context(default_bridge);
    context.level = new PyramidLevel(64, h.data(), false);
    EXPECT_EQ(context.level->height->data, h.data());
    // The top level reads the caller's vector without owning it, so h must outlive the level.
    EXPECT_FALSE(context.level->height->owns_data);
    EXPECT_EQ(context.level->base, nullptr);
    // The queue must be reserved for at least one entry per cell of the level.
    EXPECT_GE(context.level->queue.capacity(), size_t(64 * 64));
    rivers::build_pyramid(context, rivers::level_count(64, 2));
    int sides[4], n = 0;
    for (PyramidLevel* l = context.level; l; l = l->finer) sides[n++] = l->resolution.width;
    ASSERT_EQ(n, 4);
    EXPECT_EQ(sides[0], 8);
    EXPECT_EQ(sides[3], 64);
    EXPECT_FALSE(context.level->has_coarser);
    EXPECT_TRUE(context.level->finer->has_coarser);
    // The coarsest of four levels has index 3, counting from the top level at 0.
    EXPECT_EQ(context.level->index, 3);
    // A fresh coarsest level starts with every state 0, no flow and no carve.
    for (int64_t i = 0; i < context.level->state->size(); ++i) {
        EXPECT_EQ(context.level->state->data[i], 0);
        EXPECT_EQ(context.level->flow->data[i], float2(0.0f, 0.0f));
        EXPECT_EQ(context.level->carve->data[i], 0.0f);
    }
    // Dropping the coarsest level leaves the 16 x 16 level as context.level.
    rivers::release_coarsest_level(context);
    EXPECT_EQ(context.level->resolution.width, 16);
    // The context destructor deletes the remaining chain.
}

// With a level count of 0 the top level stays alone: no finer link and no coarser flag.
TEST(PyramidLevel, SingleLevelIsTheCoarsest) {
    std::vector<float> h(16 * 16, 1.0f);
    rivers::RiversContext context(default_bridge);
    context.level = new PyramidLevel(16, h.data(), false);
    rivers::build_pyramid(context, rivers::level_count(16, 0));
    EXPECT_EQ(context.level->finer, nullptr);
    EXPECT_FALSE(context.level->has_coarser);
}

// Filling with a negative zero must still leave every byte zero, and any other value must land in
// every cell of the 7 x 3 map.
TEST(PyramidLevel, FillMapZeroAndValue) {
    Map<float2> m(Resolution{7, 3});
    rivers::fill_map(m, float2(-0.0f, 0.0f));
    for (int64_t i = 0; i < m.size(); ++i) EXPECT_EQ(std::bit_cast<uint64_t>(m.data[i]), 0u);
    rivers::fill_map(m, float2(1.5f, -2.0f));
    for (int64_t i = 0; i < m.size(); ++i) EXPECT_EQ(m.data[i], float2(1.5f, -2.0f));
}
