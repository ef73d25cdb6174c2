/*
 * Checks the seeded 3D simplex noise function and the fractal sum built on it. It covers the value
 * range and spread over random points, continuity along small steps, zeros at lattice points,
 * dependence on the seed, the fractal normalisation bound, the octave recipe, and filling a row
 * from one thread and from many. Every random draw comes from a fixed-seed std::mt19937, so a
 * failure reproduces. The FractalNoise tests build their objects through make_noise, which sets
 * frequency, octaves and seed before any evaluation.
 */
#include "platform/parallel.h"
#include "platform/simplex_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using platform::FractalNoise;
using platform::simplex_noise;

namespace {

// Returns a configured object that the tests only read through const methods, so the parallel grid
// test can share one instance across threads.
FractalNoise make_noise(float frequency, int octaves, int32_t seed) {
    FractalNoise n;
    n.set_frequency(frequency);
    n.set_octaves(octaves);
    n.set_seed(seed);
    return n;
}

}  // namespace

TEST(SimplexNoise, StaysInRangeWithMeanNearZeroAndUsesMostOfIt) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(-40.0f, 40.0f);
    double sum = 0.0, sum2 = 0.0;
    // lo and hi start at 0, so they record only excursions past zero; the checks below need the
    // field to go below -0.7 and above 0.7.
    float lo = 0.0f, hi = 0.0f;
    const int n = 200000;
    for (int s = 0; s < n; ++s) {
        // s % 5 cycles the seed through 0 to 4, so the statistics pool five fields.
        const float v = simplex_noise(s % 5, pos(rng), pos(rng), pos(rng));
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        sum2 += double(v) * v;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    // The standard deviation is computed as sqrt(E[v^2] - mean^2) in double, which limits
    // cancellation over 200000 samples.
    EXPECT_GT(std::sqrt(sum2 / n - mean * mean), 0.15);  // not a near-constant field
    EXPECT_LT(lo, -0.7f);
    EXPECT_GT(hi, 0.7f);
}

TEST(SimplexNoise, IsContinuousAcrossSimplexFaces) {
    // A wrong simplex choice or kernel radius shows up as jumps between neighbouring points.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> pos(-10.0f, 10.0f);
    std::uniform_real_distribution<float> dir(-1.0f, 1.0f);
    for (int line = 0; line < 200; ++line) {
        const float x = pos(rng), y = pos(rng), z = pos(rng);
        const float dx = dir(rng), dy = dir(rng), dz = dir(rng);
        float prev = simplex_noise(11, x, y, z);
        for (int step = 1; step <= 2000; ++step) {
            // Each step moves at most sqrt(3) * 0.001, about 0.0017, in space, so a jump of 0.02
            // points to a discontinuity rather than a steep slope; 2000 steps cover t up to 2.
            const float t = float(step) * 0.001f;
            const float v = simplex_noise(11, x + dx * t, y + dy * t, z + dz * t);
            ASSERT_LT(std::fabs(v - prev), 0.02f) << "line " << line << " step " << step;
            prev = v;
        }
    }
}

TEST(SimplexNoise, VanishesOnLatticePointsAndDependsOnSeed) {
    // Lattice points are compared with EXPECT_EQ, so the result must be exactly 0.0f, not merely
    // small.
    EXPECT_EQ(simplex_noise(5, 0.0f, 0.0f, 0.0f), 0.0f);
    EXPECT_EQ(simplex_noise(5, 3.0f, -2.0f, -1.0f), 0.0f);  // x + y + z = 0: a corner itself
    int differing = 0;
    for (int i = 0; i < 100; ++i) {
        const float x = 0.37f * float(i), y = 0.21f * float(i) + 0.5f;
        if (simplex_noise(1, x, y, 0.0f) != simplex_noise(2, x, y, 0.0f)) ++differing;
    }
    EXPECT_GT(differing, 90);
}

TEST(FractalNoise, BoundIsOneOverTheSumOfOctaveAmplitudes) {
    const struct {
        int octaves;
        float bound;
    } cases[] = {{1, 1.0f}, {2, 1.0f / 1.5f}, {3, 1.0f / 1.75f}, {4, 1.0f / 1.875f}, {0, 1.0f}, {-3, 1.0f}};
    for (const auto& c : cases) {
        FractalNoise n;
        n.set_octaves(c.octaves);
        EXPECT_FLOAT_EQ(n.fractal_bound(), c.bound) << c.octaves;
        EXPECT_GE(n.octaves(), 1);
    }
}

TEST(FractalNoise, OneOctaveIsPlainSimplexAndOctavesAddHalvedDoubledCopies) {
    const FractalNoise one = make_noise(0.1f, 1, 42);
    const FractalNoise three = make_noise(0.1f, 3, 42);
    for (int i = 0; i < 50; ++i) {
        const float x = 0.73f * float(i), y = 1.9f - 0.31f * float(i), z = 0.05f * float(i);
        EXPECT_EQ(one.fractal(x, y, z), simplex_noise(42, x, y, z));
        // Octave k uses seed + k, coordinates times 2^k and amplitude 0.5^k, and the sum is scaled
        // by 1 / 1.75 to stay in [-1, 1].
        const float expected = (simplex_noise(42, x, y, z) + simplex_noise(43, 2 * x, 2 * y, 2 * z) * 0.5f +
                                simplex_noise(44, 4 * x, 4 * y, 4 * z) * 0.25f) *
                               (1.0f / 1.75f);
        EXPECT_FLOAT_EQ(three.fractal(x, y, z), expected);
    }
}

TEST(FractalNoise, RowFillWritesExactlyTheRowAndMatchesPointEvaluation) {
    const int side = 37;
    const FractalNoise noise = make_noise(64.0f / float(side), 3, -9);
    // Four guard cells of 12345 on each side catch writes before or after the 37 cells at offset
    // 4.
    std::vector<float> buffer(side + 8, 12345.0f);
    const int row = 5;
    noise.fill_row(buffer.data() + 4, side, row);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[size_t(i)], 12345.0f);
    for (int i = side + 4; i < side + 8; ++i) EXPECT_EQ(buffer[size_t(i)], 12345.0f);
    const float f = 64.0f / float(side);
    for (int x = 0; x < side; ++x) {
        const float v = buffer[size_t(x + 4)];
        // fractal takes its coordinates as given, since the one-octave test matches simplex_noise
        // at unscaled points despite frequency 0.1, so fill_row is what scales cell indices, here
        // by 64 / 37.
        EXPECT_EQ(v, noise.fractal(float(x) * f, float(row) * f, 0.0f)) << x;
        EXPECT_TRUE(v >= -1.0f && v <= 1.0f);
    }
}

TEST(FractalNoise, SameSeedSameGridFromManyThreadsAndSeedsDiffer) {
    const int side = 256;
    auto grid = [&](int32_t seed, bool parallel) {
        const FractalNoise noise = make_noise(64.0f / float(side), 3, seed);
        std::vector<float> g(size_t(side) * side);
        // Each call writes only g[y * side, (y + 1) * side), so rows may run in any order on any
        // thread.
        auto row = [&](int64_t y) { noise.fill_row(g.data() + y * side, side, int(y)); };
        if (parallel) platform::parallel_for(0, side, row);
        else
            for (int y = 0; y < side; ++y) row(y);
        return g;
    };
    const std::vector<float> serial = grid(1234, false);
    // Whole-vector equality requires bit-identical floats from the serial and parallel fills.
    EXPECT_EQ(grid(1234, true), serial);
    const std::vector<float> other = grid(1235, true);
    size_t differing = 0;
    double sum = 0.0;
    for (size_t i = 0; i < serial.size(); ++i) {
        differing += serial[i] != other[i];
        sum += serial[i];
    }
    // More than 90% of the 65536 cells must differ between seeds 1234 and 1235.
    EXPECT_GT(differing, serial.size() * 9 / 10);
    EXPECT_NEAR(sum / double(serial.size()), 0.0, 0.05);
}
