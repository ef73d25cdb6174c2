/*
 * Tests the ambient-occlusion output of the lighting shader. Covered are flat-ground values,
 * valley versus ridge contrast, layer-count limits and results that do not depend on thread count.
 * It also tests the hybrid mode, which traces only the coarsest layer of a downsampled height
 * pyramid and corrects the result at full resolution. reference_hybrid rebuilds that hybrid result
 * from the same pyramid, normals, sweep and resolve helpers, and one test requires the shader to
 * match it bit for bit. Grids from lighting_support hold the heights and every output channel, and
 * shade fills them from a Parameters record made by ao_record.
 */
#include "lighting_support.h"

#include "grid/resampling.h"
#include "lighting/ao_directions.h"
#include "lighting/kernels/lighting_kernels.h"
#include "lighting/normals.h"
#include "lighting/ray_sweeps.h"
#include "lighting/ao_layer.h"

#include <gtest/gtest.h>

#include "thread_count.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

using lighting_test::Grids;

namespace {

ispc_lighting::Parameters ao_record(int side, int32_t level) {
    // The plain and hybrid levels are set alike, so both modes use the same direction set unless a
    // test overrides one of them.
    ispc_lighting::Parameters p = lighting_test::record(side);
    p.sky_enabled = 1;
    p.ao_enabled = 1;
    p.ao_level = level;
    p.hybrid_ao_level = level;
    return p;
}

// The hybrid pass written out step by step from its description, one cell at a time: trace
// the coarsest layer in one task, carry ao and low-pass up level by level, correct the top.
std::vector<float> reference_hybrid(const ispc_lighting::Parameters& p, const std::vector<float>& heights) {
    const int W = p.width, layers = p.hybrid_layers;
    const ispc_lighting::AoDirections dirs = ispc_lighting::build_ao_directions(p.hybrid_ao_level);
    std::vector<std::unique_ptr<Map<float>>> pyramid;
    pyramid.push_back(std::make_unique<Map<float>>(Resolution{W, W}));
    std::memcpy(pyramid[0]->data, heights.data(), heights.size() * sizeof(float));
    // Layer 0 is the full grid and each later layer is downsampled from the one before, so back()
    // is the coarsest.
    for (int i = 1; i < layers; ++i) pyramid.push_back(resampling::downsample_map_magic(pyramid.back().get()));

    Map<float>& B = *pyramid.back();
    const int n = B.width;
    std::vector<float> nx(size_t(n) * n), ny(nx.size()), nz(nx.size());
    ispc_lighting::Parameters coarse = p;
    coarse.width = coarse.height = n;
    ispc_lighting::compute_normals(coarse, B.data, nx.data(), ny.data(), nz.data());
    std::vector<int32_t> acc(nx.size(), 0);
    // The horizontal scale uses the coarse side n, because one coarse cell spans extent / n of
    // ground.
    ispc_lighting::sweep_sums(ispc_lighting::SweepKernels{}, B.data, nx.data(), ny.data(), nz.data(), n,
                              ispc_lighting::sweep_directions(dirs.set), p.extent / (float(n) * p.height_scale),
                              acc.data());
    auto ao = std::make_unique<Map<float>>(B.resolution);
    for (int r = 0; r < n; ++r)
        lighting_kernels::resolve_accum_row(n, acc.data(), ao->data, 1.0f / float(dirs.total << 16), r);
    auto low = std::make_unique<Map<float>>(B.resolution);
    // The low-pass starts as the coarsest heights themselves.
    std::memcpy(low->data, B.data, acc.size() * sizeof(float));
    // Carries ao and low-pass up to layer 1 only; the last step to full resolution happens per
    // cell below. With two layers the loop does not run.
    for (int level = layers - 2; level >= 1; --level) {
        const Resolution r = pyramid[size_t(level)]->resolution;
        auto finer_ao = std::make_unique<Map<float>>(r), finer_low = std::make_unique<Map<float>>(r);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                finer_ao->at(x, y) = resampling::upsample_magic_at(ao.get(), int2(x, y));
                finer_low->at(x, y) = resampling::upsample_magic_at(low.get(), int2(x, y));
            }
        ao = std::move(finer_ao);
        low = std::move(finer_low);
    }

    std::vector<float> normal_x(heights.size()), normal_y(heights.size()), normal_z(heights.size());
    ispc_lighting::compute_normals(p, heights.data(), normal_x.data(), normal_y.data(), normal_z.data());
    // After the loop, ao has layer 1's resolution whatever the layer count, so V is the scale of
    // that layer.
    const float V = p.extent / (float(ao->width) * p.height_scale);
    const float k1 = 0.04f / V, k2 = 1.0f / V;
    // The correction strength grows by 0.3 per extra layer: three layers give D = 0.6, and one
    // layer gives 0.
    const float D = std::max(float(layers - 1) * 0.3f, 0.0f);
    // Coordinates are clamped, so border cells reuse the edge heights as neighbours.
    auto H = [&](int x, int y) {
        return heights[size_t(std::clamp(y, 0, W - 1)) * size_t(W) + size_t(std::clamp(x, 0, W - 1))];
    };
    std::vector<float> out(heights.size());
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x) {
            const float c = resampling::upsample_magic_at(ao.get(), int2(x, y));
            const float l = resampling::upsample_magic_at(low.get(), int2(x, y));
            const float h = H(x, y);
            const float e = normal_z[size_t(y) * size_t(W) + size_t(x)];
            // Height above the low-pass; raised cells count 1.7 times as much as sunken ones.
            float d = (h - l) * k1;
            if (d > 0.0f) d = d * 1.7f;
            const float edges = H(x - 1, y) + H(x, y - 1) + H(x, y + 1) + H(x + 1, y);
            const float corners = H(x + 1, y - 1) + H(x - 1, y - 1) + H(x - 1, y + 1) + H(x + 1, y + 1);
            // Curvature is the cell minus a weighted mean of its eight neighbours: edges count 1/6
            // each and corners 1/12 each, 4/6 + 4/12 = 1. It is clamped to plus or minus 0.5 and
            // scaled by 0.7. Convex cells then add half of it and concave cells 1.5 times it.
            float v = (h - edges * 0.16666667f - corners * 0.083333336f) * k2;
            v = std::min(std::max(v, -0.5f), 0.5f) * 0.7f;
            d = d + D * v * (v > 0.0f ? 0.5f : 1.5f);
            // Tilted normals (e below 1) and negative d darken through the exponent, while
            // positive d multiplies by 1 + d. The product is capped at 1.
            const float a = (d > 0.0f ? d + 1.0f : 1.0f) * expf((e * 0.7f - 0.7f) * D + std::min(d, 0.0f)) * c;
            out[size_t(y) * size_t(W) + size_t(x)] = std::min(a, 1.0f);
        }
    return out;
}

}  // namespace

// Flat ground sees the upper half of the icosphere: at level 0 the kept directions' up
// components sum to 2.8944272 of 12 directions, 2^18 units each, resolved over 12 * 2^16.
TEST(AmbientOcclusion, FlatGroundAtLevelZero) {
    const int side = 16;
    Grids g(side);
    g.shade(ao_record(side, 0));
    // Every cell matches the level-0 value, whatever its position.
    for (float a : g.ao) ASSERT_NEAR(a, 0.964806f, 3e-6f);
}

TEST(AmbientOcclusion, ValleysSeeLessSkyThanRidges) {
    const int side = 32;
    Grids g(side);
    g.heights = lighting_test::hills(side);
    // On hills the darkest cell must fall below 80% of the brightest.
    g.shade(ao_record(side, 2));
    float lo = 2.0f, hi = -1.0f;
    for (float a : g.ao) {
        ASSERT_GE(a, 0.0f);
        ASSERT_LT(a, 1.5f);  // not capped: a steep cell may see a little more than 1
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    EXPECT_LT(lo, 0.8f * hi);
}

// With one layer the hybrid pass traces the full grid and stores the plain result.
TEST(AmbientOcclusion, HybridWithOneLayerIsPlain) {
    const int side = 32;
    // Layer counts of 1, 0 and -4 all fall back to the plain pass. Setting ao_level to 99 shows
    // that the hybrid level is the one used, since the bytes must equal the plain run.
    for (int32_t layers : {1, 0, -4}) {
        Grids plain(side), hybrid(side);
        plain.heights = hybrid.heights = lighting_test::hills(side);
        ispc_lighting::Parameters p = ao_record(side, 2);
        plain.shade(p);
        p.use_hybrid_ao = 1;
        p.ao_level = 99;  // not the level of the pass that runs
        p.hybrid_layers = layers;
        hybrid.shade(p);
        EXPECT_EQ(std::memcmp(plain.ao.data(), hybrid.ao.data(), plain.cells * sizeof(float)), 0) << layers;
    }
}

// Flat ground: no height above the low-pass, no curvature and an upright normal, so the
// result is the upsampled coarse value.
TEST(AmbientOcclusion, HybridOnFlatGroundIsTheCoarseValue) {
    const int side = 32;
    Grids g(side);
    ispc_lighting::Parameters p = ao_record(side, 0);
    p.use_hybrid_ao = 1;
    p.hybrid_layers = 3;
    g.shade(p);
    // With three layers the upsampled coarse value matches the plain level-0 figure, within a
    // looser 1e-5.
    for (float a : g.ao) ASSERT_NEAR(a, 0.964806f, 1e-5f);
}

// Hilly terrain, odd and even sides, two to four layers, scales other than 1: the pass gives
// the step-by-step result bit for bit.
TEST(AmbientOcclusion, HybridMatchesItsStepByStepDescription) {
    for (int side : {32, 17}) {
        for (int32_t layers : {2, 3, 4}) {
            Grids g(side);
            g.heights = lighting_test::hills(side);
            ispc_lighting::Parameters p = ao_record(side, 2);
            p.extent = 21.0f;
            p.height_scale = 1.3f;
            p.use_hybrid_ao = 1;
            p.hybrid_layers = layers;
            g.shade(p);
            // The reference takes the same record and heights that the shader just used.
            const std::vector<float> expected = reference_hybrid(p, g.heights);
            SCOPED_TRACE(::testing::Message() << "side " << side << ", layers " << layers);
            for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(g.ao[i], expected[i]) << "cell " << i;
        }
    }
}

TEST(AmbientOcclusion, HybridCorrectionStaysWithinZeroAndOne) {
    // Unlike the plain pass, the hybrid correction is capped at 1, and on hills it must also stay
    // non-negative.
    const int side = 32;
    Grids g(side);
    g.heights = lighting_test::hills(side);
    ispc_lighting::Parameters p = ao_record(side, 1);
    p.use_hybrid_ao = 1;
    p.hybrid_layers = 3;
    g.shade(p);
    for (float a : g.ao) {
        ASSERT_GE(a, 0.0f);
        ASSERT_LE(a, 1.0f);
    }
}

TEST(AmbientOcclusion, HybridLayersAreCappedAtOneCellPerSide) {
    // A 16 by 16 grid allows 5 layers (16, 8, 4, 2, 1). A request of 3 is kept, 0 becomes 1, a
    // single cell allows only 1, and 17 by 5 is limited by its shorter side to 3.
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(100, Resolution{16, 16}), 5);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(3, Resolution{16, 16}), 3);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(0, Resolution{16, 16}), 1);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(9, Resolution{1, 1}), 1);
    EXPECT_EQ(ispc_lighting::hybrid_layer_count(9, Resolution{17, 5}), 3);

    // Far more layers than the grid has: traced on a single cell, still finite.
    const int side = 16;
    Grids g(side);
    g.heights = lighting_test::hills(side);
    ispc_lighting::Parameters p = ao_record(side, 1);
    p.use_hybrid_ao = 1;
    p.hybrid_layers = 40;
    g.shade(p);
    for (float a : g.ao) ASSERT_TRUE(a >= 0.0f && a <= 1.0f);
}

TEST(AmbientOcclusion, SameResultWithOneAndAllThreads) {
    const int side = 48;
    for (int32_t hybrid : {0, 1}) {
        // Each run builds and shades a fresh grid, so the one-thread and all-thread runs share no
        // state. All six output channels are concatenated, so a difference in any of them shows.
        expect_same_with_one_and_all_threads([&] {
            Grids g(side);
            g.heights = lighting_test::hills(side);
            ispc_lighting::Parameters p = ao_record(side, 2);
            p.sun_enabled = 1;
            p.shadows_enabled = 1;
            p.shadow_samples = 2;
            p.sun_size = 3.0f;
            p.use_hybrid_ao = hybrid;
            p.hybrid_layers = 3;
            g.shade(p);
            std::vector<float> all = g.diffuse;
            for (const auto* v : {&g.shadow, &g.ao, &g.red, &g.green, &g.blue}) all.insert(all.end(), v->begin(), v->end());
            return all;
        });
    }
}
