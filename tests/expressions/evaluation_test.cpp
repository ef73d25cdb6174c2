/*
 * Drives compute_expression over grids and evaluate_scalar on single values. The checks cover
 * coordinate mapping, how rows are split among workers, the input grids a, b and c, constants,
 * compile errors and agreement with a native float formula. Each grid starts filled with a canary
 * value, so any cell the library never writes keeps it. Error texts come back as C strings that
 * the caller must release with std::free; a null pointer means success.
 */
#include "expressions/compute_expression.h"
#include "expressions/expression_evaluation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Result {
    std::string error;  // empty on success
    std::vector<float> out;
};

// Runs one grid evaluation and copies out any error text; the three input grids are optional and
// may be null.
Result compute(const char* expr, const char* constants, int w, int h, bool unit, unsigned workers,
               const float* a = nullptr, const float* b = nullptr, const float* c = nullptr) {
    const float canary = -12345.0f;
    Result r{{}, std::vector<float>(size_t(w) * size_t(h), canary)};
    // The unit flag is passed as 0 or 1, and the remaining three fields are left at zero.
    mathx::Parameters p{w, h, uint8_t(unit ? 1 : 0), {0, 0, 0}};
    char* e = compute_expression(expr, constants, r.out.data(), a, b, c, &p, workers);
    if (e) {
        r.error = e;
        std::free(e);
    }
    return r;
}

}  // namespace

TEST(ComputeExpression, CoordinatesUnitAndCentred) {
    for (unsigned workers : {1u, 3u, 8u}) {
        auto unit = compute("x", "", 4, 2, true, workers);
        // Unit mode gives x / w: on width 4 that is 0, 0.25, 0.5 and 0.75, the same on each row.
        EXPECT_EQ(unit.out, (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f, 0.75f}));
        auto centred = compute("x", "", 4, 1, false, workers);
        // Centred mode gives 2x / w - 1: on width 4, x = 0 maps to -1 and x = 3 maps to 0.5.
        EXPECT_EQ(centred.out, (std::vector<float>{-1, -0.5f, 0, 0.5f}));
        auto rows = compute("y", "", 1, 2, false, workers);
        EXPECT_EQ(rows.out, (std::vector<float>{-1, 0}));
    }
}

TEST(ComputeExpression, EveryBandSplitWritesEveryCellOnce) {
    // Heights below, at and above the worker count; the last band takes the remainder.
    for (int h : {0, 1, 5, 10, 17})
        for (unsigned workers : {1u, 3u, 4u, 8u}) {
            // The value y*100+x encodes both row and column, so a band that is written twice or in
            // the wrong place shows up; h = 0 yields an empty output and no error.
            auto r = compute("y*100+x", "", 3, h, true, workers);
            ASSERT_TRUE(r.error.empty());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < 3; ++x)
                    ASSERT_EQ(r.out[size_t(y * 3 + x)], float(y) / float(h) * 100.0f + float(x) / 3.0f)
                        << "h=" << h << " workers=" << workers;
        }
}

TEST(ComputeExpression, InputGridsAndConstants) {
    const std::vector<float> a{1, 2, 3, 4}, b{5, 6, 7, 8};
    // With no grid a supplied, a reads as 0, so a+1 gives 1 in every cell.
    EXPECT_EQ(compute("a+1", "", 2, 2, true, 2).out, (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(compute("a*b", "", 2, 2, true, 2, a.data(), b.data()).out, (std::vector<float>{5, 12, 21, 32}));
    // Grid c is given, so the constant c=100 is ignored while k=2 still applies.
    EXPECT_EQ(compute("c*k", "k=2;c=100", 2, 2, true, 2, nullptr, nullptr, a.data()).out,
              (std::vector<float>{2, 4, 6, 8}));  // the variable c wins over a constant c
    // Constant names match without regard to case: scale=4 serves SCALE.
    EXPECT_EQ(compute("SCALE*2", "scale=4", 1, 1, true, 1).out, (std::vector<float>{8}));
}

TEST(ComputeExpression, CompileErrorLeavesOutputUntouched) {
    for (int h : {0, 3}) {
        // A compile error is reported even when the grid has no rows to write.
        auto r = compute("sin(", "", 4, h, true, 4);
        EXPECT_FALSE(r.error.empty());
        for (float v : r.out) EXPECT_EQ(v, -12345.0f);
    }
    // PI does not compile without a constant named pi.
    EXPECT_FALSE(compute("PI*2", "", 1, 1, true, 2).error.empty());
    EXPECT_TRUE(compute("PI*2", "pi=3.14", 1, 1, true, 2).error.empty());
}

TEST(ComputeExpression, MatchesNativeFloatFormula) {
    const int w = 37, h = 23;
    std::vector<float> a(size_t(w * h));
    for (size_t i = 0; i < a.size(); ++i) a[i] = float(i % 11) * 0.1f;
    auto r = compute("sin(x*10)*cos(y*10)+a*0.5", "", w, h, false, 4, a.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float px = float(x) / float(w), py = float(y) / float(h);
            // The centred coordinate is computed in float as (p + p) - 1, so the tolerance only
            // has to cover differences in sin and cos.
            const float fx = (px + px) - 1.0f, fy = (py + py) - 1.0f;
            const float native = std::sin(fx * 10.0f) * std::cos(fy * 10.0f) + a[size_t(y * w + x)] * 0.5f;
            EXPECT_NEAR(r.out[size_t(y * w + x)], native, 4e-6f);
        }
}

TEST(EvaluateScalar, ValuesAndErrors) {
    struct Case {
        const char* expr;
        const char* constants;
        float value;  // NaN: a compile error is expected
    };
    const float nan = std::nanf("");
    // x is unknown to the scalar mode unless given as a constant; duplicate k keeps the first
    // value; "b" fails because the parsed name is ";b".
    const Case cases[] = {
        {"1+2", "", 3.0f},          {"k*2", "k=2.5", 5.0f}, {"x+1", "", nan},   {"X+1", "x=1", 2.0f},
        {"", "", nan},              {"2*", "", nan},        {"k", "k=1;k=2", 1.0f}, {"k", "K=7", 7.0f},
        {"a", "a=1;;b=2", 1.0f},    {"b", "a=1;;b=2", nan},
    };
    for (const auto& c : cases) {
        float result = 0.0f;
        char* e = evaluate_scalar(&result, c.expr, c.constants);
        if (std::isnan(c.value)) {
            ASSERT_NE(e, nullptr) << c.expr;
            // On failure the result is overwritten with one exact NaN bit pattern, compared
            // bitwise rather than with isnan.
            EXPECT_EQ(std::bit_cast<uint32_t>(result), 0x7FC00000u) << c.expr;
        } else {
            EXPECT_EQ(e, nullptr) << c.expr << ": " << (e ? e : "");
            EXPECT_EQ(result, c.value) << c.expr;
        }
        std::free(e);
    }
}
