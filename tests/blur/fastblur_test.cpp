// The blur driver: radius clamping, the two passes and their blocks, iterations, rejections,
// and the kernel set's dispatch.
#include "blur/fastblur.h"
#include "blur/kernels/box_blur.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

std::vector<float> random_grid(int32_t width, int32_t height, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> g(size_t(width) * size_t(height));
    for (float& c : g) c = dist(gen);
    return g;
}

std::vector<float> blurred(std::vector<float> grid, fastblur::Parameters p, int32_t iterations) {
    fastblur::fastblur(p, iterations, grid.data());
    return grid;
}

std::vector<float> blurred4(std::vector<float> grid, fastblur::Parameters p) {
    fastblur::fastblur(p, grid.data());
    return grid;
}

TEST(FastBlur, RadiusIsClampedByWidthThenHeight) {
    struct Case {
        float radius;
        int32_t width, height;
        float expected;
    };
    const Case cases[] = {
        {9.0f, 10, 40, 4.0f},     // the width bound; the height bound 19 does not apply
        {9.0f, 40, 10, 4.0f},     // the height bound
        {3.0f, 10, 40, 3.0f},     // inside both
        {100.0f, 7, 9, 2.5f},     // odd width: 7 / 2 - 1
        {0.0f, 2, 2, 0.0f},       // the smallest grid that blurs
    };
    for (const Case& c : cases)
        EXPECT_EQ(fastblur::clamped_radius(c.radius, c.width, c.height), c.expected)
            << c.radius << " on " << c.width << " x " << c.height;
    EXPECT_TRUE(std::isnan(fastblur::clamped_radius(std::numeric_limits<float>::quiet_NaN(), 10, 10)));

    // The driver blurs with the clamped radius.
    const std::vector<float> grid = random_grid(10, 40, 1);
    EXPECT_EQ(blurred(grid, {10, 40, 9.0f, 0}, 1), blurred(grid, {10, 40, 4.0f, 0}, 1));
}

// Each pass blurs its lines in tasks of several lines on many threads, the tasks cut where
// the destination's 64-byte lines start; the result must be that of blurring every row, then
// every column, each pass as one kernel call, wherever the grid lies in memory.
TEST(FastBlur, PassesEqualWholeGridKernelCalls) {
    struct Case {
        int32_t width, height;
        float radius;
        int32_t iterations;
    };
    // The last case has lines enough in its column pass for the wide tasks.
    const Case cases[] = {{37, 21, 3.3f, 1}, {64, 16, 5.0f, 1}, {37, 21, 7.6f, 2}, {16, 70, 33.9f, 1}, {2085, 12, 4.2f, 1}};
    for (const Case& c : cases) {
        const std::vector<float> grid = random_grid(c.width, c.height, 2);
        std::vector<float> expected = grid, transposed(grid.size());
        const float radius = fastblur::clamped_radius(c.radius, c.width, c.height);
        for (int32_t i = 0; i < c.iterations; ++i) {
            blur_kernels::box_blur_transposed(expected.data(), transposed.data(), c.width, c.height, radius, 0,
                                              c.height);
            blur_kernels::box_blur_transposed(transposed.data(), expected.data(), c.height, c.width, radius, 0,
                                              c.width);
        }
        EXPECT_EQ(blurred(grid, {c.width, c.height, c.radius, 0}, c.iterations), expected)
            << c.width << " x " << c.height;
        // The same grid starting 0 to 15 cells past a 64-byte boundary.
        std::vector<float> buffer(grid.size() + 32);
        const size_t aligned = (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64 / sizeof(float);
        for (size_t shift = 0; shift < 16; shift += 5) {
            float* data = buffer.data() + aligned + shift;
            std::copy(grid.begin(), grid.end(), data);
            fastblur::fastblur({c.width, c.height, c.radius, 0}, c.iterations, data);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data))
                << c.width << " x " << c.height << " at " << shift << " cells past a line";
        }
    }
}

// A cell far from the borders gets the separable fractional box filter: a single 1 spreads
// into the outer product of the two one-dimensional windows.
TEST(FastBlur, SpreadsAnImpulseIntoTheSeparableWindow) {
    const int32_t w = 31, h = 25;
    std::vector<float> grid(size_t(w) * h, 0.0f);
    grid[12 * w + 15] = 1.0f;
    const std::vector<float> out = blurred(grid, {w, h, 2.5f, 0}, 1);
    const auto weight = [](int32_t distance) { return distance <= 2 ? 1.0 : distance == 3 ? 0.5 : 0.0; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double expected = weight(std::abs(x - 15)) * weight(std::abs(y - 12)) / (6.0 * 6.0);
            ASSERT_NEAR(out[size_t(y) * w + x], expected, 1e-7) << x << ", " << y;
        }
}

TEST(FastBlur, FourIterationsAtAThirdOfTheRadius) {
    const std::vector<float> grid = random_grid(40, 36, 3);
    for (auto [radius, effective] : {std::pair{10.0f, 3.5f}, std::pair{20.0f, 7.0f}}) {
        const std::vector<float> four = blurred4(grid, {40, 36, radius, 0});
        EXPECT_EQ(four, blurred(grid, {40, 36, effective, 0}, 4)) << radius;
        EXPECT_EQ(four, blurred4(grid, {40, 36, radius, 9})) << "the iteration field is not read";
    }
}

TEST(FastBlur, NoIterationsLeaveTheGridAlone) {
    const std::vector<float> grid = random_grid(20, 20, 4);
    for (int32_t iterations : {0, -3}) EXPECT_EQ(blurred(grid, {20, 20, 3.0f, 0}, iterations), grid);
}

TEST(FastBlur, ConstantGridStaysConstant) {
    const std::vector<float> grid(48 * 33, 0.37f);
    for (float y : blurred(grid, {48, 33, 6.4f, 0}, 3)) ASSERT_NEAR(y, 0.37f, 4e-7f);
}

TEST(FastBlur, SameResultWithOneAndAllThreads) {
    const std::vector<float> grid = random_grid(300, 200, 5);
    expect_same_with_one_and_all_threads([&] { return blurred(grid, {300, 200, 4.6f, 0}, 2); });
}

// Records the driver cannot blur are rejected before the grid is touched; grids with a side
// of 0 or 1 have nothing to blur.
TEST(FastBlur, RejectsWhatItCannotBlur) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const fastblur::Parameters rejected[] = {
        {8, 8, -0.5f, 1}, {8, 8, nan, 1}, {-1, 5, 1.0f, 1}, {5, -1, 1.0f, 1},
        {1 << 15, 1 << 14, 1.0f, 1},  // 2^29 cells
    };
    std::vector<float> grid = random_grid(8, 8, 6);
    const std::vector<float> before = grid;
    for (const fastblur::Parameters& p : rejected) {
        EXPECT_THROW(fastblur::fastblur(p, 1, grid.data()), std::invalid_argument) << p.width << " " << p.radius;
        EXPECT_THROW(fastblur::fastblur(p, grid.data()), std::invalid_argument) << p.width << " " << p.radius;
        EXPECT_EQ(grid, before);
    }
    EXPECT_THROW(fastblur::fastblur({8, 8, 1.0f, 1}, 1, nullptr), std::invalid_argument);
    for (const fastblur::Parameters& p : {fastblur::Parameters{1, 8, 2.0f, 1}, fastblur::Parameters{8, 1, 2.0f, 1},
                                          fastblur::Parameters{0, 8, 2.0f, 1}}) {
        fastblur::fastblur(p, 1, grid.data());
        EXPECT_EQ(grid, before);
    }
}

// The dispatcher detects the blur set's level into the set's own cache and runs the variant
// that level selects.
TEST(BlurKernelDispatch, FollowsTheDetectedLevel) {
    std::vector<float> src = random_grid(40, 4, 7), via_dispatch(src.size()), direct(src.size());
    blur_kernels::box_blur_transposed(src.data(), via_dispatch.data(), 40, 4, 3.2f, 0, 4);
    const platform::SimdLevel level = platform::detect_simd_level();
    EXPECT_EQ(blur_kernels::blur_simd_level.load(), level);
    blur_kernels::box_blur_variant(platform::simd_variant(level))(src.data(), direct.data(), 40, 4, 3.2f, 0, 4);
    EXPECT_EQ(via_dispatch, direct);
}

}  // namespace
