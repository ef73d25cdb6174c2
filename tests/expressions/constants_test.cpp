/*
 * Checks how parse_constants splits a semicolon-separated text into parallel name and value
 * vectors, and how lower_cased folds letters, using a table of inputs whose expected pairs come
 * out in input order.
 */
#include "expressions/constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

TEST(ParseConstants, PairsKeptAndDropped) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
        std::vector<float> values;
    };
    // A pair whose value does not read as a float is dropped while later pairs still parse;
    // duplicates and an empty name are kept as given.
    const Case cases[] = {
        {"", {}, {}},
        {"height=1.5;k=-2", {"height", "k"}, {1.5f, -2.0f}},
        {"a=1;;b=2", {"a", ";b"}, {1.0f, 2.0f}},
        {"k = 3", {}, {}},              // leading space in the value fails
        {"k=+3", {}, {}},               // a leading '+' fails
        {"k=3;", {"k"}, {3.0f}},
        {"s=1.5e3x", {"s"}, {1500.0f}},  // trailing characters are ignored
        {"v=2.5kg;h=0x1F", {"v", "h"}, {2.5f, 0.0f}},
        {"k=1;k=2", {"k", "k"}, {1.0f, 2.0f}},
        {"=5", {""}, {5.0f}},
        {"k=1e40", {}, {}},  // outside the float range
        {"a;b=2", {"a;b"}, {2.0f}},
        {"k=;j=4", {"j"}, {4.0f}},  // an empty value is dropped, parsing goes on
        {"noequals", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        std::vector<float> values;
        parse_constants(c.text, names, values);
        EXPECT_EQ(names, c.names) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
    }
}

TEST(ParseConstants, InfinityAndNan) {
    std::vector<std::string> names;
    std::vector<float> values;
    parse_constants("i=INF;n=nan;j=-Infinity", names, values);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_TRUE(std::isinf(values[0]) && values[0] > 0);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_TRUE(std::isinf(values[2]) && values[2] < 0);
}

TEST(LowerCased, OnlyAsciiLettersChange) {
    EXPECT_EQ(lower_cased("Scale*2+ABC_x"), "scale*2+abc_x");
    // Bytes of a UTF-8 'É' are above the ASCII range, so they pass through unchanged.
    EXPECT_EQ(lower_cased("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}
