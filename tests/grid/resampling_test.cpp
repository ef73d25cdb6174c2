/*
 * Checks downsample_map_magic, its sharpened variant and upsample_magic_at against independently
 * written references. Each coarse cell is a 4 x 4 separable 1-3-3-1 sum over fine cells 2c-1 to
 * 2c+2, clamped to the map and scaled by 1/64. The sharp variant then applies a 3 x 3 kernel with
 * per-axis weights -0.25, 1.5 and -0.25 to that half map, with clamped borders. Most checks use
 * exact float equality, so the references add terms in a fixed order; changing the summation order
 * would fail them just as wrong weights would. Sizes include odd, even, thin and single-cell maps,
 * and one test runs the sharp variant with one thread and with all threads.
 */
#include "grid/resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "thread_count.h"

namespace {

// Fills a w x h map cell by cell from f, which makes grids that are easy to reproduce in tests.
Map<float> grid_of(int w, int h, float (*f)(int, int)) {
    Map<float> m(Resolution{w, h});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) m.at(x, y) = f(x, y);
    return m;
}

// Independent reference of one coarse cell: the weighted taps with explicit clamping, summed
// in the same row-major order.
float reference_down(const Map<float>& fine, int cx, int cy) {
    const int w = fine.width, h = fine.height;
    // For cx = 0 the columns are {0, 0, 1, 2}; for cx = 1 on width 4 they are {1, 2, 3, 3}.
    const int cols[4] = {std::max(2 * cx - 1, 0), 2 * cx, std::min(2 * cx + 1, w - 1), std::min(2 * cx + 2, w - 1)};
    const int rows[4] = {std::max(2 * cy - 1, 0), 2 * cy, std::min(2 * cy + 1, h - 1), std::min(2 * cy + 2, h - 1)};
    // The 1-3-3-1 weights sum to 8 per axis, 64 in total, hence the scale 0.015625 = 1/64.
    const float wt[4] = {1, 3, 3, 1};
    float s = 0.0f;
    bool first = true;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const float term = wt[i] * wt[j] * fine.at(cols[i], rows[j]);
            // Starting from the first term rather than from 0.0f keeps a sum of -0.0 terms at
            // -0.0, so exact comparison is not upset by the sign of zero.
            s = first ? term : s + term;
            first = false;
        }
    return s * 0.015625f;
}

// Produces distinct, non-symmetric values in both axes, so a swapped or misplaced tap changes the
// result.
float hash_value(int x, int y) { return std::sin(float(x) * 1.37f + float(y) * 0.71f) * 10.0f + float(x * y % 7); }

}  // namespace

TEST(Resampling, DownsampleMatchesReferenceOnOddAndEvenSizes) {
    // 2 x 3 halves to a single cell; 17 x 33 exercises odd sides with clamping at the far edges.
    for (auto [w, h] : {std::pair{4, 4}, {5, 5}, {9, 4}, {17, 33}, {2, 3}}) {
        Map<float> fine = grid_of(w, h, hash_value);
        auto coarse = resampling::downsample_map_magic(&fine);
        ASSERT_EQ(coarse->resolution, (Resolution{w >> 1, h >> 1}));
        for (int y = 0; y < coarse->height; ++y)
            for (int x = 0; x < coarse->width; ++x)
                EXPECT_EQ(coarse->at(x, y), reference_down(fine, x, y)) << w << "x" << h << " at " << x << "," << y;
    }
}

TEST(Resampling, TapsClampAtEdges) {
    // 4 x 4: coarse (0, 0) uses fine columns 0, 0, 1, 2. A marker in column 3 must not reach it.
    Map<float> fine(Resolution{4, 4}, 0.0f);
    fine.at(3, 0) = 64.0f;
    auto c = resampling::downsample_map_magic(&fine);
    EXPECT_EQ(c->at(0, 0), 0.0f);
    // Coarse (1, 0) clamps column 3 twice (weights 3 + 1) and row 0 twice (weights 1 + 3).
    EXPECT_EQ(c->at(1, 0), 64.0f * 16.0f / 64.0f);

    // 5 x 5: column 4 is only the outer tap (weight 1) of coarse column 1.
    Map<float> five(Resolution{5, 5}, 0.0f);
    five.at(4, 2) = 64.0f;
    auto c5 = resampling::downsample_map_magic(&five);
    EXPECT_EQ(c5->at(0, 1), 0.0f);
    // Coarse (1, 1) reads columns {1, 2, 3, 4} and rows {1, 2, 3, 4}, so the marker gets weight 1
    // * 3 = 3, giving 64 * 3 / 64 = 3; coarse (0, 1) reads columns {0, 0, 1, 2} only.
    EXPECT_EQ(c5->at(1, 1), 64.0f * 1.0f * 3.0f / 64.0f);
}

TEST(Resampling, ConstantsStayConstant) {
    for (float k : {5.0f, -3.0f, 0.1f}) {
        Map<float> fine(Resolution{11, 7}, k);
        auto plain = resampling::downsample_map_magic(&fine);
        auto sharp = resampling::downsample_map_magic_sharp(&fine);
        for (int i = 0; i < plain->size(); ++i) {
            // Integer constants stay exact; 0.1 picks up rounding, and the sharp pass adds more
            // because it sums mixed-sign terms, hence its looser bound.
            if (k == std::round(k)) {
                EXPECT_EQ(plain->data[i], k);
                EXPECT_EQ(sharp->data[i], k);
            } else {
                EXPECT_NEAR(plain->data[i], k, 1e-6f);
                EXPECT_NEAR(sharp->data[i], k, 1e-5f);
            }
        }
    }
}

// A side of 1 halves to 0, so both variants must return an empty map rather than read outside it.
TEST(Resampling, ThinMapsHalveToEmpty) {
    for (auto r : {Resolution{1, 9}, Resolution{9, 1}, Resolution{1, 1}}) {
        Map<float> fine(r, 2.0f);
        auto c = resampling::downsample_map_magic(&fine);
        EXPECT_EQ(c->size(), 0);
        auto s = resampling::downsample_map_magic_sharp(&fine);
        EXPECT_EQ(s->size(), 0);
    }
}

TEST(Resampling, SharpenOfSingleCellIsTheCell) {
    // A 2 x 3 fine map halves to one cell; the sharp variant must return it unchanged.
    Map<float> fine = grid_of(2, 3, hash_value);
    auto plain = resampling::downsample_map_magic(&fine);
    auto sharp = resampling::downsample_map_magic_sharp(&fine);
    ASSERT_EQ(sharp->size(), 1);
    // Every clamped neighbour is the cell itself, and the per-axis weights -0.25 + 1.5 - 0.25 sum
    // to 1, so only rounding can separate the result from the plain value.
    EXPECT_FLOAT_EQ(sharp->data[0], plain->data[0]);
}

TEST(Resampling, SharpenMatchesDoubleReferenceWithClampedBorders) {
    for (auto [fw, fh] : {std::pair{14, 10}, {3, 9}, {5, 2}}) {
        Map<float> fine = grid_of(fw, fh, hash_value);
        auto half = resampling::downsample_map_magic(&fine);
        auto sharp = resampling::downsample_map_magic_sharp(&fine);
        const int w = half->width, h = half->height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0.0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // The per-axis weights multiply to 1/16 at corners, -3/8 at edges and 9/4
                        // at the centre, matching the float constants checked below.
                        const double wx = dx == 0 ? 1.5 : -0.25;
                        const double wy = dy == 0 ? 1.5 : -0.25;
                        sum += wx * wy * half->at(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
                    }
                EXPECT_NEAR(sharp->at(x, y), sum, 1e-4) << x << "," << y;
                // And exactly the float terms in their fixed order.
                auto c = [&](int cx, int cy) { return half->at(std::clamp(cx, 0, w - 1), std::clamp(cy, 0, h - 1)); };
                // Corners are added first, then edges, each in a fixed neighbour order, because
                // the exact comparison depends on that order.
                const float corners = ((c(x + 1, y - 1) + c(x - 1, y - 1)) + c(x - 1, y + 1)) + c(x + 1, y + 1);
                const float edges = ((c(x + 1, y) + c(x, y - 1)) + c(x - 1, y)) + c(x, y + 1);
                EXPECT_EQ(sharp->at(x, y), (corners * 0.0625f - edges * 0.375f) + 2.25f * c(x, y)) << x << "," << y;
            }
    }
}

TEST(Resampling, UpsampleTap) {
    Map<float> coarse(Resolution{3, 2});
    for (int i = 0; i < 6; ++i) coarse.data[i] = float(i + 1);
    // Fine (0, 0): every tap falls on coarse (0, 0).
    EXPECT_EQ(resampling::upsample_magic_at(&coarse, int2(0, 0)), 1.0f);
    // Fine (3, 1): m = (1, 0), x1 = 2, y1 = 1.
    EXPECT_EQ(resampling::upsample_magic_at(&coarse, int2(3, 1)), (9.0f * 2 + 3.0f * 3 + 3.0f * 5 + 6) * 0.0625f);
    // Odd fine width 2w + 1 = 7: column 6 reads coarse column 2 with all its weight.
    EXPECT_EQ(resampling::upsample_magic_at(&coarse, int2(6, 0)), 3.0f);
    // Fine (2, 0): m = 1, x1 = 0.
    EXPECT_EQ(resampling::upsample_magic_at(&coarse, int2(2, 0)), (9.0f * 2 + 3.0f * 1 + 3.0f * 2 + 1) * 0.0625f);
}

TEST(Resampling, SameResultWithOneAndAllThreads) {
    // 513 x 301 is odd in both axes and large enough that multiple threads split the work; the
    // lambda copies the cells into a plain vector so the two runs can be compared.
    Map<float> fine = grid_of(513, 301, hash_value);
    expect_same_with_one_and_all_threads([&] {
        auto s = resampling::downsample_map_magic_sharp(&fine);
        return std::vector<float>(s->data, s->data + s->size());
    });
}
