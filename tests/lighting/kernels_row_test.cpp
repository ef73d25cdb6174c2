// Row kernels of every variant against plain scalar references, with canary cells around
// and outside the computed row.
#include "kernels_test_support.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Cells of padding before and after each grid, where a stray write outside the row would land.
constexpr int kPad = 40;
constexpr uint32_t kCanaryBits = 0x7FC0DEADu;  // a NaN with a recognisable payload

// A width x height grid inside a buffer padded on both sides; every cell starts as `fill`.
template <class T>
struct PaddedGrid {
    int32_t width, height;
    std::vector<T> buffer;
    // The buffer holds width * height cells plus kPad on each side. data() skips the leading
    // padding, so writes before cell 0 or past the last cell hit the padding.
    PaddedGrid(int32_t w, int32_t h, T fill) : width(w), height(h), buffer(size_t(w) * h + 2 * kPad, fill) {}
    T* data() { return buffer.data() + kPad; }
    // The index is computed in 64 bits, so y * width cannot overflow.
    T& at(int32_t x, int32_t y) { return data()[int64_t(y) * width + x]; }
};

// The canary is a NaN, which never compares equal to itself, so detection compares bits.
float canary() { return std::bit_cast<float>(kCanaryBits); }
bool is_canary(float v) { return std::bit_cast<uint32_t>(v) == kCanaryBits; }

// Every buffer cell outside row `row` (including the padding) still holds the canary.
void expect_only_row_written(PaddedGrid<float>& g, int32_t row, const char* what) {
    for (size_t i = 0; i < g.buffer.size(); ++i) {
        // Positions are taken relative to data(): padding gives negative indices or indices of
        // width * height and above, which never fall in the row.
        const int64_t cell = int64_t(i) - kPad;
        const bool in_row = cell >= int64_t(row) * g.width && cell < int64_t(row + 1) * g.width;
        if (!in_row) {
            ASSERT_TRUE(is_canary(g.buffer[i])) << what << ": buffer index " << i << " written, row " << row;
        }
    }
}

std::vector<float> random_floats(size_t n, float lo, float hi, uint32_t seed) {
    // A fixed seed makes every case repeatable.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

struct Normal {
    float x, y, z;
};

// The 3-10-3 gradient with clamped neighbours, normalised with an exact division.
Normal reference_normal(const std::vector<float>& h, int32_t w, int32_t ht, float xf, float yf, float z, int32_t x,
                        int32_t row) {
    // Neighbour coordinates are clamped to the grid, so edge cells reuse their own row or column.
    auto at = [&](int32_t i, int32_t j) {
        const int32_t cx = std::clamp(x + i, 0, w - 1);
        const int32_t cy = std::clamp(row + j, 0, ht - 1);
        return h[size_t(cy) * w + cx];
    };
    // Gx is the right column minus the left, and Gy the row above minus the row below, weighted
    // 3-10-3. The parentheses fix the summation order.
    const float Gx = ((3 * at(1, -1) + 10 * at(1, 0)) + 3 * at(1, 1) - 3 * at(-1, -1) - 10 * at(-1, 0)) - 3 * at(-1, 1);
    const float Gy = ((3 * at(-1, -1) + 10 * at(0, -1)) + 3 * at(1, -1) - 3 * at(-1, 1) - 10 * at(0, 1)) - 3 * at(1, 1);
    const float gx = xf * Gx, gy = yf * Gy;
    const float len = std::sqrt((gx * gx + gy * gy) + z * z);
    // A zero vector yields a zero normal rather than NaN.
    const float inv = len == 0.0f ? 0.0f : 1.0f / len;
    return {gx * inv, gy * inv, z * inv};
}

// Width 0 gives an empty row and width 1 a single column. The widths around 16 and 33 exercise
// both full and partial blocks of lanes.
constexpr int32_t kWidths[] = {0, 1, 3, 15, 16, 17, 33};
constexpr int32_t kHeights[] = {1, 2, 5};

}  // namespace

using KernelsRows = KernelVariantTest;

TEST_P(KernelsRows, NormalsMatchReferenceOnEveryWidthAndRow) {
    for (int32_t w : kWidths) {
        for (int32_t ht : kHeights) {
            // Each size gets its own seed, so different sizes see different heights.
            const auto h = random_floats(size_t(w) * ht, -1.0f, 1.0f, uint32_t(w * 31 + ht));
            const float xf = -1.5f, yf = 0.75f, z = 2.0f;
            for (int32_t row = 0; row < ht; ++row) {
                PaddedGrid<float> nx(w, ht, canary()), ny(w, ht, canary()), nz(w, ht, canary());
                kernels.normals_row(w, ht, xf, yf, z, h.data(), nx.data(), ny.data(), nz.data(), row);
                expect_only_row_written(nx, row, "normal x");
                expect_only_row_written(ny, row, "normal y");
                expect_only_row_written(nz, row, "normal z");
                for (int32_t x = 0; x < w; ++x) {
                    const Normal r = reference_normal(h, w, ht, xf, yf, z, x, row);
                    EXPECT_NEAR(nx.at(x, row), r.x, 1e-5f) << "w " << w << " h " << ht << " x " << x << " row " << row;
                    EXPECT_NEAR(ny.at(x, row), r.y, 1e-5f) << "w " << w << " h " << ht << " x " << x << " row " << row;
                    EXPECT_NEAR(nz.at(x, row), r.z, 1e-5f) << "w " << w << " h " << ht << " x " << x << " row " << row;
                }
            }
        }
    }
}

// h = a x + b y: the interior gradient is (32 a, -32 b) (right minus left, above minus
// below); the first and last column and row see a one-cell difference, half of that.
TEST_P(KernelsRows, NormalsOfAPlane) {
    const int32_t w = 19, ht = 6;
    const float a = 0.5f, b = -0.25f, xf = -2.0f, yf = 3.0f, z = 8.0f;
    std::vector<float> h(size_t(w) * ht);
    for (int32_t y = 0; y < ht; ++y)
        for (int32_t x = 0; x < w; ++x) h[size_t(y) * w + x] = a * x + b * y;
    std::vector<float> nx(h.size()), ny(h.size()), nz(h.size());
    for (int32_t row = 0; row < ht; ++row) kernels.normals_row(w, ht, xf, yf, z, h.data(), nx.data(), ny.data(), nz.data(), row);
    for (int32_t y = 0; y < ht; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Weights 3 + 10 + 3 = 16 per side. Inside the grid the two-cell difference gives 32a,
            // but at a clamped edge one neighbour is the cell itself, giving 16a.
            const double half_x = (x == 0 || x == w - 1) ? 0.5 : 1.0;
            const double half_y = (y == 0 || y == ht - 1) ? 0.5 : 1.0;
            const double gx = xf * 32.0 * a * half_x, gy = yf * -32.0 * b * half_y;
            const double len = std::sqrt(gx * gx + gy * gy + double(z) * z);
            const size_t i = size_t(y) * w + x;
            EXPECT_NEAR(nx[i], gx / len, 2e-6) << x << "," << y;
            EXPECT_NEAR(ny[i], gy / len, 2e-6) << x << "," << y;
            EXPECT_NEAR(nz[i], z / len, 2e-6) << x << "," << y;
        }
    }
    // Rising towards +x with the driver's negative x factor tilts the normal towards -x.
    EXPECT_LT(nx[size_t(2) * w + 5], 0.0f);
}

TEST_P(KernelsRows, NormalsOfFlatGroundSingleColumnsAndNaN) {
    const int32_t w = 21, ht = 3;
    std::vector<float> h(size_t(w) * ht, 7.25f);
    std::vector<float> nx(h.size()), ny(h.size()), nz(h.size());
    // Flat heights give (0, 0, 1) for every cell of row 1.
    kernels.normals_row(w, ht, -1.0f, 1.0f, 4.0f, h.data(), nx.data(), ny.data(), nz.data(), 1);
    for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(nx[w + x], 0.0f);
        EXPECT_EQ(ny[w + x], 0.0f);
        EXPECT_NEAR(nz[w + x], 1.0f, 1e-6f);
    }
    // With z 0 the vector is zero everywhere, so the normal is all zeros.
    kernels.normals_row(w, ht, -1.0f, 1.0f, 0.0f, h.data(), nx.data(), ny.data(), nz.data(), 1);
    for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(nx[w + x], 0.0f) << "zero vector gives (0, 0, 0)";
        EXPECT_EQ(nz[w + x], 0.0f);
    }
    // A NaN height poisons exactly the cells whose 3 x 3 neighbourhood holds it.
    h[size_t(1) * w + 10] = std::numeric_limits<float>::quiet_NaN();
    kernels.normals_row(w, ht, -1.0f, 1.0f, 4.0f, h.data(), nx.data(), ny.data(), nz.data(), 0);
    for (int32_t x = 0; x < w; ++x) {
        // The NaN sits at row 1, column 10. Row 0 reads rows 0 and 1 at columns x - 1 to x + 1, so
        // only columns 9 to 11 are affected.
        const bool reads_nan = x >= 9 && x <= 11;
        EXPECT_EQ(std::isnan(nz[x]), reads_nan) << x;
    }
    // Width 1: left and right are the same column, so there is no x gradient.
    std::vector<float> col = {1.0f, 4.0f, 9.0f};
    float cx[3], cy[3], cz[3];
    // Each row of the single column is computed separately.
    for (int32_t row = 0; row < 3; ++row) kernels.normals_row(1, 3, -1.0f, 1.0f, 1.0f, col.data(), cx, cy, cz, row);
    for (int32_t row = 0; row < 3; ++row) {
        EXPECT_NEAR(cx[row], 0.0f, 1e-6f);
        EXPECT_LT(cy[row], 0.0f) << "height rising towards +y tilts towards -y";
    }
}

TEST_P(KernelsRows, DiffuseMatchesReferenceAndNeverGoesNegative) {
    for (int32_t w : kWidths) {
        const int32_t ht = 3;
        auto nx = random_floats(size_t(w) * ht, -1, 1, 1u + w), ny = random_floats(size_t(w) * ht, -1, 1, 2u + w),
             nz = random_floats(size_t(w) * ht, -1, 1, 3u + w);
        // For widths over 4, a NaN normal at row 1, column 2 must resolve to 0, because NaN > 0 is
        // false.
        if (w > 4) nx[size_t(w) + 2] = std::numeric_limits<float>::quiet_NaN();
        const float lx = 0.3f, ly = -0.5f, lz = 0.8f;
        for (int32_t row = 0; row < ht; ++row) {
            PaddedGrid<float> out(w, ht, canary());
            kernels.diffuse_row(w, lx, ly, lz, nx.data(), ny.data(), nz.data(), out.data(), row);
            expect_only_row_written(out, row, "diffuse");
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = size_t(row) * w + x;
                const float dot = (ly * ny[i] + lx * nx[i]) + lz * nz[i];
                const float expected = dot > 0.0f ? dot : 0.0f;
                EXPECT_NEAR(out.at(x, row), expected, 1e-6f) << w << " " << x << " " << row;
                EXPECT_GE(out.at(x, row), 0.0f) << "never negative, NaN gives 0";
            }
        }
    }
    // A light opposite to the normal gives exactly 0.
    const float n0[1] = {0.0f}, n1[1] = {1.0f};
    float out[1] = {5.0f};
    // Light along -z against a normal along +z gives a dot product of -1, clamped to 0. The output
    // starts at 5, so a skipped write would show.
    kernels.diffuse_row(1, 0.0f, 0.0f, -1.0f, n0, n0, n1, out, 0);
    EXPECT_EQ(out[0], 0.0f);
}

namespace {

struct ComposeCase {
    // Flag bytes for sun, sky, shadows and ao, plus whether per-cell tints are passed.
    uint8_t sun, sky, shadows, ao;
    bool tints;
};

}  // namespace

TEST_P(KernelsRows, ComposeFollowsItsFlagsAndReadsOnlyUsedGrids) {
    // Flag bytes count by their lowest bit: 2 is off, 3 is on.
    const ComposeCase cases[] = {
        {1, 1, 1, 1, true}, {1, 1, 1, 1, false}, {3, 0, 2, 0, true}, {0, 1, 0, 0, false}, {0, 1, 1, 1, true},
        {1, 0, 0, 0, false}, {0, 0, 1, 1, true}, {2, 3, 3, 2, false},
    };
    const float sun_c[3] = {1.5f, 1.25f, 0.75f};
    const float sky_c[3] = {0.25f, 0.5f, 2.0f};
    const float fallback = 0.875f;
    for (int32_t w : kWidths) {
        const int32_t ht = 2;
        const size_t n = size_t(w) * ht;
        const auto diffuse = random_floats(n, 0, 1, 10u + w), shadow = random_floats(n, 0, 1, 11u + w),
                   ao = random_floats(n, 0, 1, 12u + w), tr = random_floats(n, 0, 2, 13u + w),
                   tg = random_floats(n, 0, 2, 14u + w), tb = random_floats(n, 0, 2, 15u + w);
        const float* tints[3] = {tr.data(), tg.data(), tb.data()};
        for (const ComposeCase& c : cases) {
            // Shadows count only while the sun is on, and ao only while the sky is on.
            const bool sun = c.sun & 1, sky = c.sky & 1, sh = sun && (c.shadows & 1), a = sky && (c.ao & 1);
            for (int32_t row = 0; row < ht; ++row) {
                PaddedGrid<float> out[3] = {{w, ht, canary()}, {w, ht, canary()}, {w, ht, canary()}};
                // Grids the flags leave unread are passed as null: a read would crash.
                kernels.compose_row(w, sun ? diffuse.data() : nullptr, sh ? shadow.data() : nullptr,
                                    a ? ao.data() : nullptr, c.tints ? tr.data() : nullptr,
                                    c.tints ? tg.data() : nullptr, c.tints ? tb.data() : nullptr, out[0].data(),
                                    out[1].data(), out[2].data(), sun_c, sky_c, fallback, c.sun, c.sky,
                                    c.shadows, c.ao, row);
                for (int ch = 0; ch < 3; ++ch) {
                    expect_only_row_written(out[ch], row, "compose");
                    for (int32_t x = 0; x < w; ++x) {
                        const size_t i = size_t(row) * w + x;
                        // Expected value: the tint or the fallback, times sun diffuse times shadow
                        // times the sun colour, plus sky ao times the sky colour. For case {3, 0,
                        // 2, 0, true} only the sun applies, unshadowed, giving tint * diffuse *
                        // sun_c[ch].
                        const float s = sun ? diffuse[i] * (sh ? shadow[i] : 1.0f) : 0.0f;
                        const float k = sky ? (a ? ao[i] : 1.0f) : 0.0f;
                        const float m = c.tints ? tints[ch][i] : fallback;
                        EXPECT_NEAR(out[ch].at(x, row), m * (s * sun_c[ch] + k * sky_c[ch]), 2e-6f)
                            << "case " << int(&c - cases) << " w " << w << " x " << x;
                    }
                }
            }
        }
    }
}

TEST_P(KernelsRows, ResolveIsExact) {
    // 16777217 and -16777217 (2^24 + 1) cannot be held exactly in a float, so exact here means the
    // same rounding as scale * float(v).
    const int32_t specials[] = {0, 1, -1, 7, INT32_MAX, INT32_MIN, 16777217, -16777217, 262144, 123456789};
    for (int32_t w : kWidths) {
        const int32_t ht = 3;
        std::vector<int32_t> grid(size_t(w) * ht);
        std::mt19937 rng{static_cast<uint32_t>(w)};
        for (size_t i = 0; i < grid.size(); ++i)
            grid[i] = i % 3 == 0 ? specials[i % std::size(specials)] : int32_t(rng());
        // The last scale matches resolving level 1's 42 directions at 2^16 units each.
        for (const float scale : {1.0f, 1.0f / 61.0f, 1.0f / float(42 << 16)}) {
            for (int32_t row = 0; row < ht; ++row) {
                PaddedGrid<float> counts(w, ht, canary()), accum(w, ht, canary());
                kernels.resolve_counts_row(w, grid.data(), counts.data(), scale, row);
                kernels.resolve_accum_row(w, grid.data(), accum.data(), scale, row);
                expect_only_row_written(counts, row, "counts");
                expect_only_row_written(accum, row, "accum");
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t v = grid[size_t(row) * w + x];
                    // Counts keep their sign, while accumulated sums clamp negatives to 0 before
                    // scaling.
                    EXPECT_EQ(std::bit_cast<uint32_t>(counts.at(x, row)), std::bit_cast<uint32_t>(scale * float(v)));
                    EXPECT_EQ(std::bit_cast<uint32_t>(accum.at(x, row)),
                              std::bit_cast<uint32_t>(scale * float(std::max(v, 0))))
                        << v;
                }
            }
        }
    }
}

// Runs every KernelsRows test once for each SIMD variant.
INSTANTIATE_FOR_EVERY_VARIANT(KernelsRows);
