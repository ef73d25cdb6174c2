#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

TEST(ExpressionExports, ComputeFillsTheGrid) {
    std::vector<float> out(6, -1.0f), a{1, 2, 3, 4, 5, 6};
    mathx::Parameters p{3, 2, 1, {0, 0, 0}};
    EXPECT_EQ(MathX_Compute("a*k+x", "k=10", out.data(), a.data(), nullptr, nullptr, &p), nullptr);
    const float third = 1.0f / 3.0f, two_thirds = 2.0f / 3.0f;
    EXPECT_EQ(out, (std::vector<float>{10, 20 + third, 30 + two_thirds, 40, 50 + third, 60 + two_thirds}));
}

TEST(ExpressionExports, PaddingBytesAreNotRead) {
    std::vector<float> clean(8), dirty(8);
    mathx::Parameters p{4, 2, 0, {0, 0, 0}};
    mathx::Parameters q{4, 2, 0, {0xAB, 0xCD, 0xEF}};
    EXPECT_EQ(MathX_Compute("x*y", "", clean.data(), nullptr, nullptr, nullptr, &p), nullptr);
    EXPECT_EQ(MathX_Compute("x*y", "", dirty.data(), nullptr, nullptr, nullptr, &q), nullptr);
    EXPECT_EQ(clean, dirty);
    // Any nonzero byte means unit coordinates.
    mathx::Parameters two{4, 2, 2, {0, 0, 0}};
    EXPECT_EQ(MathX_Compute("x", "", dirty.data(), nullptr, nullptr, nullptr, &two), nullptr);
    EXPECT_EQ(dirty[1], 0.25f);
}

TEST(ExpressionExports, FunctionErrorTextAndNaN) {
    float r = 0.0f;
    char* e = MathX_Function(&r, "2*", "");
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e).find("ERR"), std::string::npos) << e;  // the parser's first diagnostic
    EXPECT_EQ(std::bit_cast<uint32_t>(r), 0x7FC00000u);
    MathX_FreeErrorMessage(e);
    MathX_FreeErrorMessage(nullptr);
    EXPECT_EQ(MathX_Function(&r, "Scale*2", "SCALE=4"), nullptr);
    EXPECT_EQ(r, 8.0f);
}

TEST(ExpressionExports, InvalidArgumentsNameTheArgumentAndWriteNothing) {
    std::vector<float> out(4, 7.0f);
    mathx::Parameters p{2, 2, 1, {0, 0, 0}};
    mathx::Parameters negative{-2, 2, 1, {0, 0, 0}};
    struct Case {
        char* text;
        const char* mentions;
    };
    float r = 3.0f;
    const Case cases[] = {
        {MathX_Compute(nullptr, "", out.data(), nullptr, nullptr, nullptr, &p), "expression"},
        {MathX_Compute("x", nullptr, out.data(), nullptr, nullptr, nullptr, &p), "constants"},
        {MathX_Compute("x", "", nullptr, nullptr, nullptr, nullptr, &p), "output"},
        {MathX_Compute("x", "", out.data(), nullptr, nullptr, nullptr, nullptr), "parameter"},
        {MathX_Compute("x", "", out.data(), nullptr, nullptr, nullptr, &negative), "negative"},
        {MathX_Function(nullptr, "1", ""), "result"},
        {MathX_Function(&r, nullptr, ""), "expression"},
        {MathX_Function(&r, "1", nullptr), "constants"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.text, nullptr) << c.mentions;
        EXPECT_NE(std::string(c.text).find(c.mentions), std::string::npos) << c.text;
        MathX_FreeErrorMessage(c.text);
    }
    EXPECT_EQ(out, std::vector<float>(4, 7.0f));
    EXPECT_EQ(r, 3.0f);
}

TEST(ExpressionExports, VectorsAreRefusedAndScalarLocalsWork) {
    // A vector index computed at run time is not bounds-checked by the expression library, so
    // vectors are refused with a text naming them; the output and result are left as a
    // compile error leaves them.
    std::vector<float> out(64 * 64, 7.0f);
    const mathx::Parameters p{64, 64, 1, {0, 0, 0}};
    for (const char* expr : {"var v[3] := {1,2,3}; v[x * 1000] := 7; 1", "var v[3] := {1,2,3}; v[x * 1000]"}) {
        char* e = MathX_Compute(expr, "", out.data(), nullptr, nullptr, nullptr, &p);
        ASSERT_NE(e, nullptr) << expr;
        EXPECT_EQ(std::string(e), "Vector definitions are not supported: 'v'") << expr;
        MathX_FreeErrorMessage(e);
    }
    EXPECT_EQ(out, std::vector<float>(out.size(), 7.0f));
    float r = 0.0f;
    char* e = MathX_Function(&r, "var v[2]; var i := 100000; v[i] := 9; v[0]", "");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e), "Vector definitions are not supported: 'v'");
    EXPECT_TRUE(std::isnan(r));
    MathX_FreeErrorMessage(e);

    EXPECT_EQ(MathX_Compute("var t := x * 2; t * t", "", out.data(), nullptr, nullptr, nullptr, &p), nullptr);
    EXPECT_EQ(out[63], (63.0f / 64.0f * 2.0f) * (63.0f / 64.0f * 2.0f));
    EXPECT_EQ(MathX_Function(&r, "var t := k * 2; t * t", "k=1.5"), nullptr);
    EXPECT_EQ(r, 9.0f);
}
