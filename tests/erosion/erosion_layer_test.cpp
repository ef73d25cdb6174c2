/*
 * Checks SpectralLayer, one level of the erosion pyramid. A base layer views the host grids
 * without owning them and has wetness grids only when given a mask; constructing a child from a
 * parent halves the resolution, samples the child height with downsample_magic_at and stores in
 * the parent's detail what the halving lost, so that parent equals upsampled child plus detail.
 * reconstruct_previous_layer<M>(ratio) then writes the parent's height, deposition and erosion
 * back from the upsampled child grids and the detail, and with M = 1 also upsamples wetness. The
 * tests compare these results with traced constant cases and with a cell-by-cell reference of the
 * same rule.
 */
#include "erosion/erosion_layer.h"
#include "grid/resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Host-owned grids standing in for the caller's arrays: mask all 1, flow, deposition and erosion
// zero, heights a mix of waves plus a slope along x.
struct HostGrids {
    int w, h;
    std::vector<float> heights, mask, flow, deposition, erosion;
    HostGrids(int w_, int h_)
        : w(w_), h(h_), heights(size()), mask(size(), 1.0f), flow(size(), 0.0f), deposition(size(), 0.0f),
          erosion(size(), 0.0f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) heights[x + y * w] = 0.3f * std::sin(0.7f * x) + 0.2f * std::cos(0.45f * y) + 0.01f * x;
    }
    size_t size() const { return size_t(w) * size_t(h); }
    // Without a mask the layer gets a null mask and, as the first test checks, no wetness grids
    // either.
    SpectralLayer base(bool with_mask) {
        return SpectralLayer(Resolution{w, h}, heights.data(), with_mask ? mask.data() : nullptr, flow.data(),
                             deposition.data(), erosion.data());
    }
};

TEST(SpectralLayer, BaseViewsHostGridsAndChildHalves) {
    for (bool with_mask : {false, true}) {
        HostGrids g(9, 6);
        SpectralLayer base = g.base(with_mask);
        EXPECT_EQ(base.height->data, g.heights.data());
        // The base only views the host memory; it does not own it.
        EXPECT_FALSE(base.height->owns_data);
        EXPECT_EQ(base.flow->data, g.flow.data());
        EXPECT_EQ(base.deposition->data, g.deposition.data());
        EXPECT_EQ(base.erosion->data, g.erosion.data());
        EXPECT_EQ(base.mask != nullptr, with_mask);
        EXPECT_EQ(base.wetness != nullptr, with_mask);
        EXPECT_EQ(base.wetness_next != nullptr, with_mask);
        // A layer has no detail grid until a child is built from it.
        EXPECT_EQ(base.detail, nullptr);

        {
            SpectralLayer child(&base);
            // Halving rounds down: 9 x 6 gives 4 x 3.
            EXPECT_EQ(child.resolution, (Resolution{4, 3}));
            EXPECT_EQ(child.parent, &base);
            EXPECT_EQ(child.mask != nullptr, with_mask);
            EXPECT_EQ(child.wetness != nullptr, with_mask);
            for (auto* grid : {child.height.get(), child.flow.get(), child.scratch.get(), child.deposition.get(),
                               child.erosion.get()})
                EXPECT_EQ(grid->resolution, child.resolution);
            EXPECT_EQ(child.height->at(2, 1), resampling::downsample_magic_at(base.height.get(), int2(2, 1)));
            // The parent's detail is what the halving lost: parent = upsampled child + detail.
            ASSERT_NE(base.detail, nullptr);
            // Every parent cell, including the odd ninth column, is recovered from the child and
            // the detail to within 1e-6.
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x)
                    EXPECT_NEAR(resampling::upsample_magic_at(child.height.get(), int2(x, y)) + base.detail->at(x, y),
                                g.heights[x + y * g.w], 1e-6f);
        }
    }
}

// A pair of layers whose coarse grids are constant, so every upsampled sample is that
// constant, and whose parent detail is constant too.
struct ReconstructCase {
    // Coarse values fill the child's grids, detail fills the parent's detail grid, ratio is passed
    // to the reconstruction, and the parent values are what all its cells must hold afterwards.
    const char* name;
    float coarse_height, coarse_deposition, coarse_erosion, detail, ratio;
    float parent_height, parent_deposition, parent_erosion;
};

// Traced, detail above deposit: e = 0.2, d = 0.5, so e - d <= 0; share = min(1, 2 / 0.5) = 1,
// height 1 + 0.3 = 1.3, deposition 0, erosion max(0, 0.5 - 0.5) = 0. With erosion 4 and ratio 1
// the share is 0.25, giving 1.075 and erosion 3.5; with erosion 100 it is 0.01, raised to 0.1,
// giving 1.03. Deposit over detail: d = 0.1 > 0, share (0.5 + 0.5) / 0.5 - 0.25 = 1.75 capped at
// 1, so height 1.1 and deposition 0.4.
TEST(SpectralLayer, ReconstructionCases) {
    const ReconstructCase cases[] = {
        // Nothing deposited or eroded: the detail comes back in full.
        {"untouched", 1.0f, 0.0f, 0.0f, -0.25f, 1.0f, 0.75f, 0.0f, 0.25f},
        {"untouched raised", 1.0f, 0.0f, 0.0f, 0.25f, 1.0f, 1.25f, 0.0f, 0.0f},
        // Detail above the deposit: the deposit is absorbed, the rest of the detail restored.
        {"detail above deposit", 1.0f, 0.2f, 0.5f, 0.5f, 2.0f, 1.3f, 0.0f, 0.0f},
        // With ratio / f below 1 the restored share shrinks, but not below 0.1.
        {"detail above deposit, eroded", 1.0f, 0.2f, 4.0f, 0.5f, 1.0f, 1.075f, 0.0f, 3.5f},
        {"detail above deposit, share floor", 1.0f, 0.2f, 100.0f, 0.5f, 1.0f, 1.03f, 0.0f, 99.5f},
        // A hollow under the deposit stays filled.
        {"hollow under deposit", 1.0f, 0.2f, 0.0f, -0.1f, 1.0f, 1.0f, 0.2f, 0.1f},
        // A deposit above a small positive detail takes up part of the detail.
        {"deposit over detail", 1.0f, 0.5f, 0.0f, 0.1f, 0.5f, 1.1f, 0.4f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostGrids g(8, 6);
        SpectralLayer base = g.base(false);
        SpectralLayer child(&base);
        child.height->fill(c.coarse_height);
        child.deposition->fill(c.coarse_deposition);
        child.erosion->fill(c.coarse_erosion);
        // Overwrites the detail computed when the child was made, so each case controls it
        // directly.
        base.detail->fill(c.detail);
        // The template argument is 0 here because this base has no mask and so no wetness to
        // carry.
        child.reconstruct_previous_layer<0>(c.ratio);
        for (size_t i = 0; i < g.size(); ++i) {
            ASSERT_NEAR(g.heights[i], c.parent_height, 1e-6f) << i;
            ASSERT_NEAR(g.deposition[i], c.parent_deposition, 1e-6f) << i;
            ASSERT_NEAR(g.erosion[i], c.parent_erosion, 1e-6f) << i;
        }
    }
}

TEST(SpectralLayer, UntouchedChildGivesBackTheParent) {
    HostGrids g(10, 7);
    const std::vector<float> original = g.heights;
    SpectralLayer base = g.base(false);
    SpectralLayer child(&base);
    // Copied before the call so the expected erosion uses the detail as it stood when the child
    // was built.
    const std::vector<float> detail(base.detail->data, base.detail->data + g.size());
    child.reconstruct_previous_layer<0>(0.5f);
    for (size_t i = 0; i < g.size(); ++i) {
        EXPECT_NEAR(g.heights[i], original[i], 1e-6f);
        EXPECT_EQ(g.deposition[i], 0.0f);
        // With no deposit the whole detail is added back, so the heights return; erosion is the
        // negative part of the detail, as max(0, 0 - d).
        EXPECT_EQ(g.erosion[i], std::max(0.0f, -detail[i]));
    }
}

TEST(SpectralLayer, OddParentIsRebuiltEntirelyAndCarriesWetness) {
    for (int M : {0, 1}) {
        // An 11 x 9 parent halves to 5 x 4, leaving a last column and row that the doubling of the
        // child does not cover on its own.
        HostGrids g(11, 9);  // 2w + 1 by 2h + 1 over a 5 x 4 child
        SpectralLayer base = g.base(M == 1);
        SpectralLayer child(&base);
        child.deposition->fill(0.0f);
        child.erosion->fill(0.0f);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) child.height->at(x, y) = float(x + 10 * y);
        if (M == 1) {
            child.wetness->fill(0.5f);
            child.wetness_next->fill(0.75f);
        }
        // NaN in every parent cell shows any cell the reconstruction fails to write.
        for (float* grid : {g.heights.data(), g.deposition.data(), g.erosion.data()})
            std::fill(grid, grid + g.size(), NAN);
        // Zero detail makes each parent height the upsampled child height itself.
        base.detail->fill(0.0f);
        if (M == 1) child.reconstruct_previous_layer<1>(1.0f);
        else child.reconstruct_previous_layer<0>(1.0f);
        for (size_t i = 0; i < g.size(); ++i) {
            ASSERT_FALSE(std::isnan(g.heights[i]) || std::isnan(g.deposition[i]) || std::isnan(g.erosion[i])) << i;
        }
        // The last column and row replicate the child's last column and row.
        EXPECT_EQ(g.heights[10 + 7 * 11], child.height->at(4, 3));
        EXPECT_EQ(g.heights[10 + 8 * 11], child.height->at(4, 3));
        EXPECT_EQ(g.heights[0 + 8 * 11], child.height->at(0, 3));
        if (M == 1) {
            // 99 is the 11 x 9 parent; constant child wetness must reach every parent cell
            // unchanged.
            for (int i = 0; i < 99; ++i) {
                ASSERT_EQ(base.wetness->data[i], 0.5f);
                ASSERT_EQ(base.wetness_next->data[i], 0.75f);
            }
        }
    }
}

// The row loops compute most cells four at a time and the row ends one at a time; every cell
// must come out as the cell-by-cell doubling tap and reconstruction rule give it, bit for bit,
// with coarse values that take each branch of the rule (deposit or none, detail above the
// deposit, positive below it, a hollow) at every position in a row.
TEST(SpectralLayer, RowLoopsMatchTheCellByCellRule) {
    auto wave = [](int x, int y, float a, float b) { return std::sin(a * float(x) + b * float(y * y + 1)); };
    // Parent widths 23, 24 and 13 leave 3, 0 and 1 cells past a multiple of four, and odd heights
    // leave an extra row.
    for (const auto& size : {std::pair{23, 9}, std::pair{24, 8}, std::pair{13, 5}}) {
        for (int M : {0, 1}) {
            SCOPED_TRACE(testing::Message() << size.first << " x " << size.second << " M " << M);
            HostGrids g(size.first, size.second);
            SpectralLayer base = g.base(M == 1);
            SpectralLayer child(&base);
            // The detail is the parent minus the doubled child.
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x)
                    ASSERT_EQ(base.detail->at(x, y),
                              g.heights[x + y * g.w] - resampling::upsample_magic_at(child.height.get(), int2(x, y)));
            const Resolution r = child.resolution;
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    // Deposition and erosion are clamped at zero, so some cells have no deposit
                    // and others a positive one, and the detail below has both signs.
                    child.height->at(x, y) = 2.0f * wave(x, y, 0.9f, 0.3f);
                    child.deposition->at(x, y) = std::max(0.0f, 0.4f * wave(x, y, 1.7f, 0.8f));
                    child.erosion->at(x, y) = std::max(0.0f, wave(x, y, 2.3f, 0.1f));
                    if (M == 1) {
                        child.wetness->at(x, y) = std::fabs(wave(x, y, 0.5f, 0.9f));
                        child.wetness_next->at(x, y) = std::fabs(wave(x, y, 1.1f, 0.2f));
                    }
                }
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) base.detail->at(x, y) = 0.3f * wave(x, y, 1.3f, 0.6f);
            // Any value works here; it is the same ratio the reference below uses.
            const float ratio = 0.7f;
            if (M == 1) child.reconstruct_previous_layer<1>(ratio);
            else child.reconstruct_previous_layer<0>(ratio);
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) {
                    const int2 cell(x, y);
                    float c = resampling::upsample_magic_at(child.height.get(), cell);
                    const float d = base.detail->at(x, y);
                    float e = resampling::upsample_magic_at(child.deposition.get(), cell);
                    const float f = resampling::upsample_magic_at(child.erosion.get(), cell);
                    // Reference rule: no deposit adds the full detail; a deposit at or below the
                    // detail is absorbed and a share of the rest restored, floored at 0.1; a
                    // deposit above a positive detail takes up part of it; a hollow under a
                    // deposit changes nothing.
                    if (e > 0.0f) {
                        if (e - d <= 0.0f) {
                            const float share = std::min(1.0f, ratio / f);
                            c += (share > 0.1f ? share : 0.1f) * (d - e);
                            e = 0.0f;
                        } else if (d > 0.0f) {
                            // For e = 0.5 this share is 1.4 / 0.5 - 0.25 = 2.55, capped at 1, so
                            // the whole positive detail moves from deposit to height.
                            const float share = (ratio + ratio) / e - 0.25f;
                            const float gain = (share < 1.0f ? share : 1.0f) * d;
                            c += gain;
                            e -= gain;
                        }
                    } else {
                        c += d;
                    }
                    const size_t i = size_t(x) + size_t(y) * size_t(g.w);
                    ASSERT_EQ(g.heights[i], c) << x << "," << y;
                    ASSERT_EQ(g.deposition[i], e) << x << "," << y;
                    // In every branch the parent's erosion is the child's erosion less the detail,
                    // floored at zero.
                    ASSERT_EQ(g.erosion[i], std::max(0.0f, f - d)) << x << "," << y;
                    if (M == 1) {
                        // With M = 1 each parent wetness cell is the upsampled child value, bit
                        // for bit.
                        ASSERT_EQ(base.wetness->at(x, y), resampling::upsample_magic_at(child.wetness.get(), cell));
                        ASSERT_EQ(base.wetness_next->at(x, y),
                                  resampling::upsample_magic_at(child.wetness_next.get(), cell));
                    }
                }
        }
    }
}

}  // namespace
