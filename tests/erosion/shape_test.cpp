#include "erosion/parallel_erosion.h"
#include "erosion_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace erosion_test;
using namespace parallel_erosion;

// An engine over a w x h layer whose cell measures one height unit.
struct ShapeBench {
    Grids g;
    std::unique_ptr<ParallelErosion> engine;
    ShapeBench(int w, int h, bool with_mask, float fill) : g(w, h) {
        std::fill(g.heights.begin(), g.heights.end(), fill);
        Parameters p = realistic_record(w, h);
        p.terrain_size = float(w);
        p.vertical_scale = 1.0f;
        p.shape_slope_weight = 0.5f;
        engine = std::make_unique<ParallelErosion>(p, g.heights.data(), with_mask ? g.mask.data() : nullptr,
                                                   g.flow.data(), g.deposition.data(), g.erosion.data(), default_bridge);
        engine->shape_factor = 0.5f;
        engine->curvature_factor = 2.0f;
    }
    float& h(int x, int y) { return g.heights[size_t(y) * g.w + x]; }
    float& e(int x, int y) { return g.erosion[size_t(y) * g.w + x]; }
    void pass(int M) {
        if (M == 1) engine->shape<1>(*engine->base_layer);
        else engine->shape<0>(*engine->base_layer);
    }
};

TEST(ShapePass, FlatLayersStayFlat) {
    for (float v : {0.0f, 0.5f, 1.0f, 3.0f, 100.0f}) {
        SCOPED_TRACE(v);
        ShapeBench b(9, 7, false, v);
        b.pass(0);
        for (size_t i = 0; i < b.g.cells(); ++i) {
            ASSERT_EQ(b.g.heights[i], v);
            ASSERT_EQ(b.g.erosion[i], 0.0f);
        }
    }
}

TEST(ShapePass, PeaksAreWornDownAndPitsFilled) {
    for (float base : {0.0f, 1.0f, 3.0f}) {
        SCOPED_TRACE(base);
        for (float delta : {0.5f, 3.0f}) {
            ShapeBench peak(9, 9, false, base);
            peak.h(4, 4) = base + delta;
            peak.pass(0);
            const float lowered = base + delta - peak.h(4, 4);
            EXPECT_GT(lowered, 0.0f);
            EXPECT_LE(lowered, delta * 0.5f) << "at most the drop times the shape factor";

            ShapeBench pit(9, 9, false, base);
            pit.h(4, 4) = base - delta;
            pit.pass(0);
            EXPECT_GT(pit.h(4, 4), base - delta);
            // The erosion grid takes the signed change of every cell.
            for (ShapeBench* b : {&peak, &pit})
                for (int y = 0; y < 9; ++y)
                    for (int x = 0; x < 9; ++x) {
                        const float before = (x == 4 && y == 4) ? (b == &peak ? base + delta : base - delta) : base;
                        ASSERT_NEAR(b->e(x, y), b->h(x, y) - before, 1e-6f) << x << "," << y;
                    }
        }
    }
}

TEST(ShapePass, SingleCellLayerIsUnchanged) {
    for (int M : {0, 1}) {
        ShapeBench b(1, 1, M == 1, 42.0f);
        b.g.flow[0] = 8.0f;
        b.pass(M);
        EXPECT_EQ(b.h(0, 0), 42.0f);
        EXPECT_EQ(b.e(0, 0), 0.0f);
    }
}

TEST(ShapePass, WithAMaskOnlyWetCellsChange) {
    ShapeBench b(12, 12, true, 0.0f);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) b.h(x, y) = 3.0f * std::sin(float(x)) + 2.0f * std::cos(float(y) * 1.3f);
    const std::vector<float> dry = b.g.heights;
    b.pass(1);
    EXPECT_EQ(b.g.heights, dry) << "no water yet: nothing changes";

    // Wetness is a quarter of the visit count, reaching 1 at four visits; it spreads to
    // neighbours that lie well above a wet cell.
    ShapeBench w(5, 5, true, 0.0f);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) w.h(x, y) = 10.0f * float(std::abs(x - 2) + std::abs(y - 2));
    w.g.flow[2 * 5 + 2] = 4.0f;  // the bottom of the bowl
    w.g.flow[0] = 2.0f;          // a corner, higher than all its neighbours
    w.pass(1);
    SpectralLayer& layer = *w.engine->base_layer;
    // After the swap, wetness holds the spread values and wetness_next the pass's input.
    EXPECT_EQ(layer.wetness_next->at(2, 2), 1.0f);
    EXPECT_EQ(layer.wetness_next->at(0, 0), 0.5f);
    EXPECT_EQ(layer.wetness_next->at(1, 2), 0.0f);
    EXPECT_EQ(layer.wetness->at(1, 2), 1.0f) << "edge neighbour above the wet bottom";
    EXPECT_EQ(layer.wetness->at(1, 1), 1.0f) << "diagonal neighbour above the wet bottom";
    EXPECT_EQ(layer.wetness->at(0, 2), 0.0f) << "two cells away: one ring per pass";
    EXPECT_EQ(layer.wetness->at(1, 0), 0.0f) << "the wet corner lies above it";
}

// Inside a row, cells are computed several at a time and at the row's end one at a time; a
// cell's change must not depend on which of the two computes it. The same terrain is passed
// once as it is and once shifted right by `shift` columns (with other values in front):
// every cell whose neighbourhood lies inside both grids must come out with the same bits.
TEST(ShapePass, ACellsChangeDoesNotDependOnItsPlaceInTheRow) {
    constexpr int w = 23, h = 6;
    auto value = [](int x, int y) {
        return 2.0f * std::sin(1.7f * float(x) + 0.3f * float(y * y)) + 0.4f * std::cos(2.9f * float(x * y));
    };
    for (int M : {0, 1}) {
        ShapeBench plain(w, h, M == 1, 0.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                plain.h(x, y) = value(x, y);
                plain.g.flow[size_t(y) * w + x] = float((x * 7 + y * 3) % 5);
            }
        plain.pass(M);
        for (int shift : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "M " << M << " shift " << shift);
            const int ws = w + shift;
            ShapeBench moved(ws, h, M == 1, 0.0f);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < ws; ++x) {
                    const int source = x - shift;
                    moved.h(x, y) = source >= 0 ? value(source, y) : 5.0f + float(x);
                    moved.g.flow[size_t(y) * ws + x] = source >= 0 ? plain.g.flow[size_t(y) * w + source] : 1.0f;
                }
            moved.pass(M);
            for (int y = 0; y < h; ++y)
                for (int x = 1; x < w - 1; ++x) {
                    ASSERT_EQ(moved.h(x + shift, y), plain.h(x, y)) << x << "," << y;
                    ASSERT_EQ(moved.e(x + shift, y), plain.e(x, y)) << x << "," << y;
                }
        }
    }
}

}  // namespace
