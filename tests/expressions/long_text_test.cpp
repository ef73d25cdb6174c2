// Long expression texts: the longest chains the parser accepts still evaluate on every cell,
// whether the workers compile at once or one after the other, and a long text that does not
// compile gives the parser's text and writes nothing.
#include "expression_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A flat sum of `terms` terms cycling through x*3, y*2, 1 and x.
std::string flat_sum(int terms) {
    const char* cycle[] = {"x*3", "y*2", "1", "x"};
    std::string s = cycle[0];
    for (int i = 1; i < terms; ++i) (s += " + ") += cycle[i % 4];
    return s;
}

}  // namespace

TEST(LongTexts, AFlatSumOf4000TermsEvaluatesOnEveryCell) {
    // 1000 of each term: 1000 * (4x + 2y + 1), exact in float on a 16 x 8 grid of unit
    // coordinates whatever the order of the additions.
    const std::string sum = flat_sum(4000);
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        const GridResult r = compute(sum, 16, 8, workers);
        ASSERT_EQ(r.error, "");
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 16; ++col)
                ASSERT_EQ(r.out[size_t(row * 16 + col)], 1000.0f * (4.0f * float(col) / 16.0f + 2.0f * float(row) / 8.0f + 1.0f))
                    << row << ", " << col;
    }
}

TEST(LongTexts, TheParserAcceptsChainsOf10000Operators) {
    // The figure the length limit is chosen from: 10002 terms compile, 10003 do not.
    std::string chain = "x";
    for (int i = 1; i < 10002; ++i) chain += "+x";
    const GridResult longest = compute(chain, 4, 4, 3);
    EXPECT_EQ(longest.error, "");
    EXPECT_EQ(longest.out[1], 10002.0f * 0.25f);
    const GridResult deeper = compute(chain + "+x", 4, 4, 3);
    EXPECT_EQ(deeper.error, "ERR016 - Expression depth of 10001 exceeds maximum allowed expression depth of 10000");
    EXPECT_EQ(deeper.out, std::vector<float>(16, canary));
}

TEST(LongTexts, ALongTextThatDoesNotCompileGivesTheParsersText) {
    // The first worker compiles alone and fails; the others do not compile, and the text is
    // its diagnostic, with bands of every size (none for most workers on 2 rows).
    const std::string broken = flat_sum(3000) + " + (";
    for (int h : {2, 40})
        for (unsigned workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(workers);
            const GridResult r = compute(broken, 5, h, workers);
            EXPECT_EQ(r.error.rfind("ERR", 0), 0u) << r.error;
            EXPECT_EQ(r.out, std::vector<float>(size_t(5 * h), canary));
        }
}
