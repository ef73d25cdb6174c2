#include "host/bridge.h"
#include "rivers/grid_filters.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace rivers;

namespace {

std::unique_ptr<Map<float>> grid(int side, float value) {
    return std::make_unique<Map<float>>(Resolution{side, side}, value);
}

// A context with one level of the given side over its own heights.
struct FilterFixture {
    explicit FilterFixture(int side, float h = 1.0f) : heights(size_t(side) * size_t(side), h), context(default_bridge) {
        context.level = new PyramidLevel(side, heights.data(), false);
    }
    std::vector<float> heights;
    RiversContext context;
};

}  // namespace

TEST(MinSmooth, ConstantAndSpikes) {
    auto src = grid(5, 2.0f), dst = grid(5, 0.0f);
    min_smooth(*src, *dst);
    for (int64_t i = 0; i < dst->size(); ++i) EXPECT_NEAR(dst->data[i], 2.0f, 1e-6f);

    // A low spike stays and pulls its neighbours towards it.
    src->at(2, 2) = 0.0f;
    min_smooth(*src, *dst);
    EXPECT_EQ(dst->at(2, 2), 0.0f);
    EXPECT_LT(dst->at(2, 1), 2.0f);
    EXPECT_FLOAT_EQ(dst->at(2, 1), 2.0f * (1.0f - smooth_edge));
    EXPECT_FLOAT_EQ(dst->at(1, 1), 2.0f * (1.0f - smooth_corner));
    EXPECT_FLOAT_EQ(dst->at(0, 0), 2.0f);

    // A high spike drops to its weighted mean; its neighbours stay.
    src = grid(5, 0.0f);
    src->at(2, 2) = 1.0f;
    min_smooth(*src, *dst);
    EXPECT_FLOAT_EQ(dst->at(2, 2), smooth_centre);
    EXPECT_EQ(dst->at(2, 1), 0.0f);
    EXPECT_EQ(dst->at(1, 1), 0.0f);
}

TEST(MinSmooth, ClampedWindowAtTheCornerAndCopy) {
    auto src = grid(3, 0.0f), dst = grid(3, 0.0f);
    src->at(0, 0) = 1.0f;  // stands for four window positions of the corner cell (0, 0)
    min_smooth(*src, *dst);
    EXPECT_FLOAT_EQ(dst->at(0, 0), smooth_corner + smooth_edge + smooth_edge + smooth_centre);
    copy_map(*src, *dst);
    for (int64_t i = 0; i < dst->size(); ++i) EXPECT_EQ(dst->data[i], src->data[i]);
}

TEST(SmoothMapMasked, AllAndZeroFlagsWithEmptyMask) {
    FilterFixture f(4);
    auto mask = grid(4, 0.0f);
    auto target = grid(4, 3.0f);
    target->at(1, 2) = -5.0f;
    smooth_map_masked(f.context, target, *mask, true, true, 1.0f, 1.0f);
    for (int64_t i = 0; i < target->size(); ++i) EXPECT_EQ(target->data[i], 0.0f);

    target = grid(4, 3.0f);
    target->at(1, 2) = -5.0f;
    const Map<float>* old = target.get();
    smooth_map_masked(f.context, target, *mask, true, false, 1.0f, 1.0f);
    EXPECT_NE(target.get(), old);
    EXPECT_TRUE(target->owns_data);
    EXPECT_EQ(target->at(1, 2), -5.0f);
    EXPECT_EQ(target->at(0, 0), 3.0f);
}

TEST(SmoothMapMasked, WeightsAndOutsideFactor) {
    FilterFixture f(3);
    auto mask = grid(3, 1.0f);
    mask->at(2, 2) = 0.0f;  // outside the mask: contributes nothing, scaled by `of` itself
    auto target = grid(3, 0.0f);
    target->at(1, 1) = 1.0f;
    target->at(2, 1) = 2.0f;
    smooth_map_masked(f.context, target, *mask, true, false, 0.5f, 0.25f);
    // Centre (1, 1): every cell but (2, 2) counts: weights 21 * 3 + 31 * 4 + 24.
    EXPECT_FLOAT_EQ(target->at(1, 1), (24.0f * 1.0f + 31.0f * 2.0f) / (21.0f * 3 + 31.0f * 4 + 24.0f));
    // Cell (2, 2) is outside the mask, its window clamped to columns and rows 1, 2, 2:
    // corner (1, 1) 21 x 1, edge (2, 1) 31 x 2, corner (2, 1) 21 x 2, edge (1, 2) 31 x 0,
    // corner (1, 2) 21 x 0; the four positions on (2, 2) are masked out. Scaled by of.
    const float expected = (21.0f * 1.0f + 31.0f * 2.0f + 21.0f * 2.0f + 31.0f * 0.0f + 21.0f * 0.0f) /
                           (21.0f + 31.0f + 21.0f + 31.0f + 21.0f) * 0.25f;
    EXPECT_FLOAT_EQ(target->at(2, 2), expected);
}

TEST(SmoothFlowMasked, QuarterCentreWeight) {
    FilterFixture f(3);
    auto mask = grid(3, 1.0f);
    auto flow = std::make_unique<Map<float2>>(Resolution{3, 3}, float2(0.0f, 0.0f));
    flow->at(1, 1) = float2(1.0f, -1.0f);
    flow->at(1, 0) = float2(0.0f, 2.0f);
    smooth_flow_masked(f.context, flow, *mask, false, false, 0.25f, 1.0f);
    const float total = 12.0f + 4 * 31.0f + 4 * 21.0f;
    EXPECT_FLOAT_EQ(flow->at(1, 1).x, 12.0f / total);
    EXPECT_FLOAT_EQ(flow->at(1, 1).y, (-12.0f + 31.0f * 2.0f) / total);
}

TEST(SmoothBed, StaysBelowSurfaceAndOutsideNeverRises) {
    const int side = 6;
    FilterFixture f(side, 1.0f);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) f.context.level->height->at(x, y) = 0.2f * float(x);
    f.context.bed_height = grid(side, 0.0f);
    auto mask = grid(side, 0.0f);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            f.context.bed_height->at(x, y) = float((x * 5 + y * 3) % 7) * 0.1f;
            mask->at(x, y) = (x + y) % 3 == 0 ? 1.0f : 0.0f;
        }
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<float> before(f.context.bed_height->data, f.context.bed_height->data + side * side);
        smooth_bed(f.context, *mask);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float b = f.context.bed_height->at(x, y);
                EXPECT_LE(b, f.context.level->height->at(x, y) - 0.00001f);
                if (mask->at(x, y) == 0.0f) {
                    EXPECT_LE(b, before[size_t(y * side + x)]);
                }
            }
    }
}

TEST(BlendBanks, NoVisitsUnchangedManyVisitsTakeTheMean) {
    const int side = 5;
    FilterFixture f(side);
    f.context.bed_height = grid(side, -10.0f);  // far below: the mean never crosses it on dry cells
    auto visits = grid(side, 0.0f);
    auto target = grid(side, 0.0f);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) target->at(x, y) = float(x * x + y);
    const std::vector<float> before(target->data, target->data + side * side);
    blend_banks(f.context, target, *visits, 1.0f);
    for (int i = 0; i < side * side; ++i) EXPECT_EQ(target->data[i], before[size_t(i)]);

    visits->at(2, 2) = 30.0f;  // every cell whose window holds (2, 2) has o = 1; (2, 2) is visited
    f.context.bed_height = grid(side, 100.0f);  // far above: the visited cell keeps the mean
    blend_banks(f.context, target, *visits, 1.0f);
    auto at = [&](int x, int y) { return before[size_t(y * side + x)]; };
    const float mean =
        (21.0f * (at(1, 1) + at(3, 1) + at(1, 3) + at(3, 3)) + 31.0f * (at(2, 1) + at(1, 2) + at(3, 2) + at(2, 3)) +
         48.0f * at(2, 2)) /
        256.0f;
    EXPECT_FLOAT_EQ(target->at(2, 2), mean);
    // A dry cell next to the visits whose mean lies below the bed keeps its value.
    EXPECT_EQ(target->at(1, 1), at(1, 1));
    EXPECT_EQ(target->at(0, 0), at(0, 0));  // no visits in its window
}
