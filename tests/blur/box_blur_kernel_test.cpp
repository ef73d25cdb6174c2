// The box-blur kernel variants against hand-worked lines and a double-precision box filter,
// against each other, and on the lines and cells a call may touch.
#include "kernel_variants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float sentinel = -12345.0f;

// Lines stored one after another, as the kernel reads them.
struct Lines {
    int32_t length;
    int32_t count;
    std::vector<float> cells;

    float& at(int32_t line, int32_t k) { return cells[size_t(line) * size_t(length) + size_t(k)]; }
    std::vector<float> line(int32_t l) const {
        return {cells.begin() + ptrdiff_t(l) * length, cells.begin() + ptrdiff_t(l + 1) * length};
    }
};

Lines random_lines(int32_t length, int32_t count, float amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Lines lines{length, count, std::vector<float>(size_t(length) * size_t(count))};
    for (float& c : lines.cells) c = dist(gen);
    return lines;
}

// Runs a kernel over lines first .. first + batch - 1; the destination starts as sentinels.
std::vector<float> run(const KernelVariant& v, const Lines& lines, float radius, int32_t first, int32_t batch) {
    std::vector<float> dst(lines.cells.size(), sentinel);
    v.run(lines.cells.data(), dst.data(), lines.length, lines.count, radius, first, batch);
    return dst;
}

std::vector<float> run_all(const KernelVariant& v, const Lines& lines, float radius) {
    return run(v, lines, radius, 0, lines.count);
}

// Output j of line l in a transposed destination.
float output(const std::vector<float>& dst, const Lines& lines, int32_t l, int32_t j) {
    return dst[size_t(l) + size_t(j) * size_t(lines.count)];
}

// The fractional box filter in double precision: weights f, 1, ..., 1, f over clamped
// neighbours, divided by their sum. Above radius 32 the edge weight is kept in sixteenths.
struct BoxFilter {
    int32_t r;
    double f;
    double d;

    explicit BoxFilter(float radius) {
        r = int32_t(radius);
        const float frac = radius - float(r);
        f = radius > 32.0f ? std::floor(double(frac) * 16.0) / 16.0 : double(frac);
        d = 2.0 * r + 1.0 + 2.0 * f;
    }

    double operator()(const std::vector<float>& v, int32_t j) const {
        const int32_t n = int32_t(v.size());
        auto at = [&](int32_t k) { return double(v[size_t(std::clamp(k, 0, n - 1))]); };
        double s = f * at(j - r - 1) + f * at(j + r + 1);
        for (int32_t k = j - r; k <= j + r; ++k) s += at(k);
        return s / d;
    }

    // The exponent by which the kernel scales a line of largest magnitude m down so that its
    // fixed-point sums stay inside 64 bits.
    int32_t scale_exponent(double m, bool large) const {
        double bound = std::min(0x1p34 / (2.0 * r + 5.0), 0x1p23);
        if (!large) bound = std::min(bound, 0x1p7);
        int32_t k = 0;
        while (std::ldexp(m, -k) >= bound) ++k;
        return k;
    }
};

double largest_magnitude(const std::vector<float>& v) {
    double m = 0.0;
    for (float x : v) m = std::max(m, double(std::fabs(x)));
    return m;
}

double ulp(double x) {
    const float a = std::fabs(float(x));
    return double(std::nextafter(a, std::numeric_limits<float>::infinity()) - a);
}

TEST(BoxBlurKernel, WorkedLines) {
    struct Case {
        float radius;
        std::vector<float> in, out;
    };
    const std::vector<Case> cases = {
        {0.5f, {0, 0, 1, 0, 0}, {0, 0.25f, 0.5f, 0.25f, 0}},
        {0.75f, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0.3f, 0.4f, 0.3f, 0, 0}},
        {1.0f, {1, 0, 0, 0, 0, 0}, {2.0f / 3.0f, 1.0f / 3.0f, 0, 0, 0, 0}},
        {1.0f, {1, 2, 3, 4}, {4.0f / 3.0f, 2, 3, 11.0f / 3.0f}},  // the middle phase is empty
        {0.0f, {0.5f, -3.25f, 7, 1e-9f, -1e-9f}, {0.5f, -3.25f, 7, 0, 0}},  // below 2^-28 truncates to 0
    };
    for (const KernelVariant& v : runnable_variants()) {
        for (const Case& c : cases) {
            const Lines lines{int32_t(c.in.size()), 1, c.in};
            const std::vector<float> dst = run_all(v, lines, c.radius);
            for (size_t j = 0; j < c.out.size(); ++j)
                EXPECT_NEAR(dst[j], c.out[j], 2e-7) << v.name << " radius " << c.radius << " output " << j;
        }
    }
}

TEST(BoxBlurKernel, AboveRadius32TheEdgeWeightIsInSixteenths) {
    // 32.3: f is just below 0.3, so q = 4, the edge weight is 0.25 and d = 65.5.
    Lines lines{200, 1, std::vector<float>(200, 0.0f)};
    lines.at(0, 100) = 1.0f;
    for (const KernelVariant& v : runnable_variants()) {
        const std::vector<float> dst = run_all(v, lines, 32.3f);
        EXPECT_FLOAT_EQ(dst[100], float(1.0 / 65.5)) << v.name;
        EXPECT_FLOAT_EQ(dst[100 + 32], float(1.0 / 65.5)) << v.name;
        EXPECT_FLOAT_EQ(dst[100 + 33], float(0.25 / 65.5)) << v.name;
        EXPECT_FLOAT_EQ(dst[100 - 33], float(0.25 / 65.5)) << v.name;
        EXPECT_EQ(dst[100 + 34], 0.0f) << v.name;
    }
}

// Every variant against the double-precision filter, within the error of the fixed-point
// taps (each floored on its own), and all variants bit for bit alike. Line lengths odd and
// even, and 1024, whose lines lie 4 KiB apart (the 16-lane variant copies their cells before
// reading them); 21 lines so that every variant has a partial lane group; radii that keep the
// leaving terms and radii that compute them again; amplitudes that force the scaling of
// large samples.
TEST(BoxBlurKernel, MatchesTheBoxFilterAndVariantsAgree) {
    const std::vector<KernelVariant> variants = runnable_variants();
    struct Shape {
        int32_t length;
        std::vector<float> radii;
    };
    const std::vector<float> short_radii = {0.0f, 0.5f, 3.4f, 31.7f, 32.0f, 32.3f, 40.3f};
    for (const auto& [length, radii] : {Shape{83, short_radii}, Shape{96, short_radii}, Shape{1024, {10.5f, 70.6f}}}) {
        for (float radius : radii) {
            const BoxFilter filter(radius);
            const bool large = radius > 32.0f;
            for (float amplitude : {1.0f, 1000.0f, 1e6f}) {
                const Lines lines = random_lines(length, 21, amplitude, unsigned(length * 7 + radius * 10));
                const std::string what = "radius " + std::to_string(radius) + " length " + std::to_string(length) +
                                         " amplitude " + std::to_string(amplitude);
                // The filter's outputs, and how far each may lie from them.
                std::vector<double> ref(lines.cells.size()), tolerance(lines.cells.size());
                for (int32_t l = 0; l < lines.count; ++l) {
                    const std::vector<float> line = lines.line(l);
                    const int32_t k = filter.scale_exponent(largest_magnitude(line), large);
                    const double unit = std::ldexp(1.0, k - 28);
                    for (int32_t j = 0; j < length; ++j) {
                        const size_t at = size_t(l) * size_t(length) + size_t(j);
                        ref[at] = filter(line, j);
                        tolerance[at] = (2.0 * filter.r + 3.0) * unit / filter.d + 2.0 * ulp(ref[at]);
                    }
                }
                std::vector<float> first;
                for (const KernelVariant& v : variants) {
                    const std::vector<float> dst = run_all(v, lines, radius);
                    if (first.empty()) first = dst;
                    else EXPECT_EQ(std::memcmp(dst.data(), first.data(), dst.size() * 4), 0) << v.name << " " << what;

                    int failures = 0;
                    for (int32_t l = 0; l < lines.count; ++l)
                        for (int32_t j = 0; j < length; ++j) {
                            const size_t at = size_t(l) * size_t(length) + size_t(j);
                            const double y = output(dst, lines, l, j);
                            if (std::fabs(y - ref[at]) > tolerance[at] && ++failures <= 3)
                                ADD_FAILURE() << v.name << " " << what << " line " << l << " output " << j << ": " << y
                                              << " vs " << ref[at] << " (tolerance " << tolerance[at] << ")";
                        }
                }
            }
        }
    }
}

TEST(BoxBlurKernel, ConstantLinesStayConstant) {
    for (const KernelVariant& v : runnable_variants()) {
        for (float radius : {0.3f, 7.9f, 33.6f}) {
            for (float value : {0.7f, -250.0f}) {
                const Lines lines{80, 3, std::vector<float>(240, value)};
                const std::vector<float> dst = run_all(v, lines, radius);
                for (float y : dst) ASSERT_NEAR(y, value, 4 * ulp(value)) << v.name << " radius " << radius;
            }
        }
    }
}

// A window of finite samples averages them, so it cannot leave the float range, even where
// the rounded normaliser is a little above 1 / d and the samples sit at the largest float.
TEST(BoxBlurKernel, FiniteLinesAtTheTopOfTheRangeStayFinite) {
    const float top = std::numeric_limits<float>::max();
    for (const KernelVariant& v : runnable_variants()) {
        for (float radius : {0.0f, 0.3f, 2.7f, 5.5f, 31.9f, 33.3f, 45.7f}) {
            for (float value : {top, -top}) {
                const Lines lines{100, 2, std::vector<float>(200, value)};
                const std::vector<float> dst = run_all(v, lines, radius);
                const float lowest = std::nextafter(std::nextafter(std::fabs(value), 0.0f), 0.0f);
                for (float y : dst)
                    ASSERT_TRUE(std::isfinite(y) && std::fabs(y) >= lowest && std::signbit(y) == std::signbit(value))
                        << v.name << " radius " << radius << " value " << value << " gives " << y;
            }
        }
    }
}

// A call reads and writes its own lines only; an empty batch writes nothing.
TEST(BoxBlurKernel, CallTouchesOnlyItsLines) {
    Lines lines = random_lines(40, 16, 1.0f, 5);
    for (int32_t l = 0; l < lines.count; ++l)
        if (l < 3 || l >= 8)
            for (int32_t k = 0; k < lines.length; ++k) lines.at(l, k) = std::numeric_limits<float>::quiet_NaN();
    const BoxFilter filter(2.5f);
    for (const KernelVariant& v : runnable_variants()) {
        const std::vector<float> dst = run(v, lines, 2.5f, 3, 5);
        for (int32_t l = 0; l < lines.count; ++l)
            for (int32_t j = 0; j < lines.length; ++j) {
                const float y = output(dst, lines, l, j);
                if (l < 3 || l >= 8) ASSERT_EQ(y, sentinel) << v.name << " line " << l;
                else ASSERT_NEAR(y, filter(lines.line(l), j), 1e-6) << v.name << " line " << l << " output " << j;
            }
        const std::vector<float> none = run(v, lines, 2.5f, 3, 0);
        for (float y : none) ASSERT_EQ(y, sentinel) << v.name;
    }
}

// A line's outputs do not depend on the lines blurred beside it, however large or
// non-finite their samples are.
TEST(BoxBlurKernel, LinesAreIndependent) {
    const Lines alone = random_lines(50, 1, 1.0f, 11);
    Lines mixed = random_lines(50, 7, 1e6f, 12);
    for (int32_t k = 0; k < 50; ++k) mixed.at(3, k) = alone.cells[size_t(k)];
    mixed.at(1, 20) = std::numeric_limits<float>::quiet_NaN();
    mixed.at(5, 0) = std::numeric_limits<float>::infinity();
    for (const KernelVariant& v : runnable_variants()) {
        for (float radius : {4.7f, 24.0f}) {
            const std::vector<float> single = run_all(v, alone, radius);
            const std::vector<float> together = run_all(v, mixed, radius);
            for (int32_t j = 0; j < 50; ++j)
                ASSERT_EQ(output(together, mixed, 3, j), single[size_t(j)]) << v.name << " output " << j;
        }
    }
}

// A NaN or infinite sample reaches only the windows that hold it (positions j - r - 1 ..
// j + r + 1, clamped): those give what adding the samples would give, and every other output
// is the same as with a 0 in its place.
TEST(BoxBlurKernel, NonFiniteSamplesStayInTheirWindows) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<std::pair<int32_t, float>> samples;
    };
    const std::vector<Case> cases = {
        {{{20, nan}}}, {{{20, inf}}}, {{{20, -inf}}}, {{{15, inf}, {22, -inf}}}, {{{0, nan}}}, {{{39, -inf}}},
    };
    const float radius = 2.5f;
    const int32_t reach = 3;  // r + 1
    for (const KernelVariant& v : runnable_variants()) {
        for (const Case& c : cases) {
            Lines clean = random_lines(40, 1, 1.0f, 3);
            Lines dirty = clean;
            for (auto [pos, value] : c.samples) {
                clean.at(0, pos) = 0.0f;
                dirty.at(0, pos) = value;
            }
            const std::vector<float> expected = run_all(v, clean, radius);
            const std::vector<float> got = run_all(v, dirty, radius);
            for (int32_t j = 0; j < 40; ++j) {
                bool up = false, down = false;
                for (auto [pos, value] : c.samples) {
                    const bool held = (pos == 0 && j <= reach) || (pos == 39 && j >= 39 - reach) ||
                                      std::abs(j - pos) <= reach;
                    if (!held) continue;
                    up |= std::isnan(value) || value > 0;
                    down |= std::isnan(value) || value < 0;
                }
                const float y = got[size_t(j)];
                if (up && down) EXPECT_TRUE(std::isnan(y)) << v.name << " output " << j << " = " << y;
                else if (up) EXPECT_EQ(y, inf) << v.name << " output " << j;
                else if (down) EXPECT_EQ(y, -inf) << v.name << " output " << j;
                else EXPECT_EQ(y, expected[size_t(j)]) << v.name << " output " << j;
            }
        }
    }
}

}  // namespace
