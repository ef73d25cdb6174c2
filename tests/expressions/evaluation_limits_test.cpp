// What one evaluation may do: at most 1,000,000 loop iterations, and strings of at most 4096
// characters built by '+' or '+='. An expression that goes past a limit stops with a text naming
// it; a grid evaluation that stops anywhere writes no cell.
#include "expression_results.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string loop_limit = "Loop limit reached: an evaluation may run at most 1000000 loop iterations";
const std::string string_limit = "String limit reached: a string built by '+' or '+=' may hold at most 4096 characters";

// expr evaluated once: its value, or the text `stop` with a NaN result. With `grid` also in
// every cell of a 2 x 2 grid, evaluated by one worker, so that every cell must start with a
// fresh budget: the value everywhere, or the text and no cell written.
void expect_outcome(const std::string& expr, float value, const std::string& stop, bool grid = true) {
    SCOPED_TRACE(expr);
    const ScalarResult one = scalar(expr);
    EXPECT_EQ(one.error, stop);
    if (stop.empty())
        EXPECT_EQ(one.value, value);
    else
        EXPECT_EQ(std::bit_cast<uint32_t>(one.value), 0x7FC00000u);
    if (!grid) return;
    const GridResult cells = compute(expr, 2, 2, 1);
    EXPECT_EQ(cells.error, stop);
    EXPECT_EQ(cells.out, std::vector<float>(4, stop.empty() ? value : canary));
}

}  // namespace

TEST(EvaluationLimits, LoopIterationsAreCountedOverAllLoopsOfAnEvaluation) {
    const struct {
        const char* expr;
        float value;
        bool stops;
    } cases[] = {
        {"var t := 0; for (var i := 0; i < 1000000; i += 1) { t += 1 }; t", 1e6f, false},
        {"var t := 0; for (var i := 0; i < 1000001; i += 1) { t += 1 }; t", 0, true},
        {"var i := 0; while (i < 1000000) { i += 1 }; i", 1e6f, false},
        {"var i := 0; while (i < 1000001) { i += 1 }; i", 0, true},
        {"var i := 0; repeat i += 1 until (i >= 1000000); i", 1e6f, false},
        {"var i := 0; repeat i += 1 until (i >= 1000001); i", 0, true},
        // Loops with break or continue; the body that breaks counts.
        {"var t := 0; for (var i := 0; i < 2e6; i += 1) { if (i >= 999999) break; t += 1 }; t", 999999.0f, false},
        {"var t := 0; for (var i := 0; i < 2e6; i += 1) { if (i >= 1000000) break; t += 1 }; t", 0, true},
        {"var i := 0; while (i < 1000000) { i += 1; continue; }; i", 1e6f, false},
        {"var i := 0; repeat i += 1; if (i > 3e6) break; until (i >= 1000001); i", 0, true},
        // Nested loops: the outer bodies count too (999 + 999 * 1000 = 999,999), and loops one
        // after the other add up.
        {"var t := 0; for (var i := 0; i < 999; i += 1) { for (var j := 0; j < 1000; j += 1) { t += 1 } }; t",
         999000.0f, false},
        {"var t := 0; for (var i := 0; i < 1000; i += 1) { for (var j := 0; j < 1000; j += 1) { t += 1 } }; t", 0,
         true},
        {"var t := 0; for (var i := 0; i < 500000; i += 1) { t += 1 }; "
         "for (var i := 0; i < 500001; i += 1) { t += 1 }; t",
         0, true},
    };
    // The loop nodes are the same in both modes: the grid mode runs the first two only.
    for (const auto& c : cases) expect_outcome(c.expr, c.value, c.stops ? loop_limit : "", &c - cases < 2);
}

TEST(EvaluationLimits, StringsBuiltPastTheLengthLimitStop) {
    // Twelve doublings of one character make 4096.
    const std::string doubled = "var s := 'a'; for (var i := 0; i < 12; i += 1) { s := s + s }; ";
    const std::string appended = "var s := 'a'; for (var i := 0; i < 12; i += 1) { s += s }; ";
    expect_outcome(doubled + "s[]", 4096.0f, "");
    expect_outcome(doubled + "(s + 'b')[]", 0, string_limit);
    expect_outcome(doubled + "('b' + s)[] + 1", 0, string_limit);
    expect_outcome(appended + "s[]", 4096.0f, "");
    expect_outcome(appended + "s += 'b'; s[]", 0, string_limit);
}

TEST(EvaluationLimits, AGridThatStopsWritesNothingAndNamesItsFirstStoppedCell) {
    // Rows from y = 0.75 stop at the loop limit, the right half of every other row at the
    // string limit: the first stopped cell in row order (row 0, x = 0.5) gives the text,
    // whichever worker stopped first. Only the last cell stops in the second expression.
    const std::string over_loops = "{ var t := 0; for (var i := 0; i < 2e6; i += 1) { t += 1 }; t }";
    const std::string over_string = "{ var s := 'a'; for (var i := 0; i < 13; i += 1) { s += s }; s[] }";
    const std::string mixed = "if (y >= 0.75) " + over_loops + " else if (x >= 0.5) " + over_string + " else x";
    const std::string last = "if (x > 0.8 and y > 0.8) " + over_loops + " else x";
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        const GridResult a = compute(mixed, 8, 8, workers);
        EXPECT_EQ(a.error, string_limit);
        EXPECT_EQ(a.out, std::vector<float>(64, canary));
        const GridResult b = compute(last, 8, 8, workers);
        EXPECT_EQ(b.error, loop_limit);
        EXPECT_EQ(b.out, std::vector<float>(64, canary));
    }
}

TEST(EvaluationLimits, LoopsAndStringsWithinTheLimitsFillEveryCell) {
    // Such expressions are evaluated into a buffer of the library's own first; the grid gets
    // the same values as from the plain formula.
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        const GridResult plain = compute("x + x + x + y", 7, 9, workers);
        const GridResult looped =
            compute("var t := 0; for (var i := 0; i < 3; i += 1) { t += x }; t + y", 7, 9, workers);
        const GridResult stringy = compute("('ab' + 'c')[] - 3 + x + x + x + y", 7, 9, workers);
        EXPECT_EQ(looped.error, "");
        EXPECT_EQ(stringy.error, "");
        EXPECT_EQ(looped.out, plain.out);
        EXPECT_EQ(stringy.out, plain.out);
    }
}
