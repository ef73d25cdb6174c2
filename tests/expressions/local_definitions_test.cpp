// What an expression may define and index: scalar local variables work; vectors and string
// ranges, which the expression library does not check against their size when evaluated, are
// refused before compiling.
#include "expression_results.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Both modes refuse expr with the text `expected`, writing no cell and a NaN result.
void expect_refused(const char* expr, const std::string& expected) {
    SCOPED_TRACE(expr);
    const GridResult grid = compute(expr, 16, 16, 4);
    EXPECT_EQ(grid.error, expected);
    EXPECT_EQ(grid.out, std::vector<float>(grid.out.size(), canary));
    const ScalarResult one = scalar(expr, "x=0.75");
    EXPECT_EQ(one.error, expected);
    EXPECT_EQ(std::bit_cast<uint32_t>(one.value), 0x7FC00000u);
}

}  // namespace

TEST(LocalDefinitions, VectorsAndStringRangesAreRefusedBeforeCompiling) {
    const struct {
        const char* expr;
        const char* error;
    } cases[] = {
        // Run-time indices outside the vector (written and read), a size beyond the
        // float-to-int range, and vectors that would be used within their bounds: every vector
        // is refused, in any case, inside loops and blocks, around comments.
        {"var v[3] := {1,2,3}; v[x * 1000] := 7; 1", "Vector definitions are not supported: 'v'"},
        {"var v[3] := {1,2,3}; v[x * 1000]", "Vector definitions are not supported: 'v'"},
        {"var v[2]; var i := 100000; v[i] := 9; v[0]", "Vector definitions are not supported: 'v'"},
        {"var v[1e12]; 1", "Vector definitions are not supported: 'v'"},
        {"var v[2] := {x, 2}; v[0] + v[1]", "Vector definitions are not supported: 'v'"},
        {"VAR Big[3]; big[]", "Vector definitions are not supported: 'big'"},
        {"var t := 0; for (var i := 0; i < 2; i += 1) { var w[2] := {i, 1}; t += w[i * 9]; }; t",
         "Vector definitions are not supported: 'w'"},
        {"~{ var w /* two */ [2] := {3, 1}; w[0] }", "Vector definitions are not supported: 'w'"},
        // Reads from beyond the end of a string (a run-time end, both ends, a constant end past
        // a variable's length, through a concatenation) and ranges that stay inside.
        {"var s := 'abc'; var t := 'z'; t := s[0 : x * 100000]; 1",
         "String ranges are not supported: '[0 : x * 100000]'"},
        {"var s := 'abc'; var t := 'z'; t := s[x * 100000 : x * 100000]; 1",
         "String ranges are not supported: '[x * 100000 : x * 100000]'"},
        {"var s := 'abc'; var t := 'z'; t := s[0:5]; t[]", "String ranges are not supported: '[0:5]'"},
        {"('abc'[0 : x * 100000] + 'd') == 'q'", "String ranges are not supported: '[0 : x * 100000]'"},
        {"var s := 'abc'; s[1:] == 'bc'", "String ranges are not supported: '[1:]'"},
        {"var s := 'abc'; s[x > 2 ? 1 : 0 : 2] == 'bc'", "String ranges are not supported: '[x > 2 ? 1 : 0 : 2]'"},
        {"'abc'[:1] == 'ab'", "String ranges are not supported: '[:1]'"},
    };
    for (const auto& c : cases) expect_refused(c.expr, c.error);
}

TEST(LocalDefinitions, ScalarLocalsStringsAndSquareBracketsKeepWorking) {
    const GridResult grid = compute("var t := x * 2; t * t", 8, 3, 3);
    ASSERT_EQ(grid.error, "");
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) {
            const float t = (float(x) / 8.0f) * 2.0f;
            EXPECT_EQ(grid.out[size_t(y * 8 + x)], t * t);
        }
    // Square brackets group like round ones, also around a conditional, a switch or an
    // assignment written with a space; loops may define scalars; strings without ranges work.
    const struct {
        const char* expr;
        float value;
    } cases[] = {
        {"var t := 2; [t + 1] * 2", 6.0f},
        {"[k > 0.5 ? 1 : 2] * 2", 2.0f},
        {"[switch { case k > 0.5 : 3; default : 4; }] * 2", 6.0f},
        {"[*] { case k > 0.5 : 3; case k <= 0.5 : 4; }", 3.0f},
        {"var t := 1; [t : = 3] * 2", 6.0f},
        {"var t := 0; for (var i := 0; i < 3; i += 1) { var w := i * 2; t += w; }; t", 6.0f},
        {"var s := 'abc'; s[]", 3.0f},
        {"('ab' + 'c')[] + ('ab' + 'c' == 'abc')", 4.0f},
        {"var s := ''; s[] + 1", 1.0f},
        {"'ab[1:2]c' like '*[*'", 1.0f},
    };
    for (const auto& c : cases) {
        const ScalarResult r = scalar(c.expr, "k=0.75");
        EXPECT_EQ(r.error, "") << c.expr;
        EXPECT_EQ(r.value, c.value) << c.expr;
    }
}
