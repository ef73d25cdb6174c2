#include "capped_child.h"
#include "output_hash.h"

#include <tellus/tellus.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <pthread.h>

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

namespace {

// Expressions of every kind the exports accept, over a 97 x 61 grid with three input grids,
// and once with a constant: plain formulas (evaluated straight into the host's grid), and
// loops and strings (evaluated into a buffer first), in both coordinate ranges.
const struct {
    const char* expr;
    uint8_t unit;
    uint64_t digest;
} digest_cases[] = {
    {"sin(x*10)*cos(y*10)+a*0.5", 0, 0xbaee8c9daabde5fdull},
    {"a*b - c/(1 + x*x) + min(a, y)*k", 1, 0x61e161814d6f5657ull},
    {"x > y ? sqrt(abs(x - y)) : log(1 + abs(y))", 0, 0x90a227cebfa27174ull},
    {"switch { case x < -0.5 : a; case x < 0.5 : b; default : c*k; }", 0, 0xd5869c6d93ec630cull},
    {"var t := 0; for (var i := 1; i <= 4; i += 1) { t += sin(x*i) / i }; t + y", 0, 0xda24b332660f2842ull},
    {"var i := 0; var t := 0; while (i < 5) { i += 1; if (i == 3) continue; t += x^i }; "
     "repeat t *= 0.5 until (t < 1); t",
     1, 0xa2f78a79918f462eull},
    {"var s := 'ab'; var n := (s + 'c')[]; x > 0 ? n * y : -n * x", 0, 0xeefa02ca40e06992ull},
};

std::vector<float> digest_input(int which) {
    std::vector<float> g(97 * 61);
    for (size_t i = 0; i < g.size(); ++i) g[i] = float((i * (7 + 4 * which)) % 113) / 113.0f - 0.25f;
    return g;
}

}  // namespace

// Digests recorded from the library before evaluation limits and its own worker threads came
// in: valid expressions keep every bit.
TEST(ExpressionExports, ValidExpressionsKeepTheirDigests) {
    const std::vector<float> a = digest_input(0), b = digest_input(1), c = digest_input(2);
    for (const auto& d : digest_cases) {
        std::vector<float> out(97 * 61, 7.0f);
        const mathx::Parameters p{97, 61, d.unit, {0, 0, 0}};
        char* e = MathX_Compute(d.expr, "k=0.3", out.data(), a.data(), b.data(), c.data(), &p);
        EXPECT_EQ(e, nullptr) << d.expr << ": " << e;
        MathX_FreeErrorMessage(e);
        EXPECT_EQ(hex(OutputHash().add(out).value()), hex(d.digest)) << d.expr;
    }
    const struct {
        const char* expr;
        uint32_t bits;
    } scalars[] = {
        {"sin(k*10)*cos(k*10)+k*0.5", 0x3c28a0e0u},
        {"var t := 0; for (var i := 1; i <= 10; i += 1) { t += k^i }; t", 0x3edb6d62u},
        {"('abc' + 'de')[] / k", 0x41855555u},
    };
    for (const auto& s : scalars) {
        float r = 0.0f;
        char* e = MathX_Function(&r, s.expr, "k=0.3");
        EXPECT_EQ(e, nullptr) << s.expr;
        MathX_FreeErrorMessage(e);
        EXPECT_EQ(std::bit_cast<uint32_t>(r), s.bits) << s.expr;
    }
}

TEST(ExpressionExports, TextsUpToTheLengthLimitAreAccepted) {
    // A text of exactly 1 MiB (a formula, then spaces) is evaluated; one more character is
    // refused with a text that gives both lengths, and nothing is written.
    std::string text = "x + y";
    text.resize(std::size_t{1} << 20, ' ');
    std::vector<float> out(4 * 4, 7.0f);
    const mathx::Parameters p{4, 4, 1, {0, 0, 0}};
    EXPECT_EQ(MathX_Compute(text.c_str(), "", out.data(), nullptr, nullptr, nullptr, &p), nullptr);
    EXPECT_EQ(out[5], 0.5f);
    float r = 7.0f;
    std::string scalar = "k * 2 // a comment";
    scalar.resize(std::size_t{1} << 20, 'c');
    EXPECT_EQ(MathX_Function(&r, scalar.c_str(), "k=3"), nullptr);
    EXPECT_EQ(r, 6.0f);

    text += ' ';
    scalar += 'c';
    const std::string refused = "Expression too long: 1048577 characters, at most 1048576 are accepted";
    std::fill(out.begin(), out.end(), 7.0f);
    char* e = MathX_Compute(text.c_str(), "", out.data(), nullptr, nullptr, nullptr, &p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e), refused);
    MathX_FreeErrorMessage(e);
    EXPECT_EQ(out, std::vector<float>(out.size(), 7.0f));
    e = MathX_Function(&r, scalar.c_str(), "k=3");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e), refused);
    MathX_FreeErrorMessage(e);
    EXPECT_TRUE(std::isnan(r));
}

// ---------------------------------------------------------------------------------------
// Hostile expressions: each runs in a forked child that may add at most 1 GiB of memory and is
// killed after 20 s, so that an expression that never ends, takes all memory or overflows a
// stack ends only the child.

namespace {

// The text body() gives in a capped child; a child that did not finish fails the test.
std::string capped(const std::function<std::string()>& body, uint64_t memory_bytes = uint64_t{1} << 30,
                   std::chrono::seconds time = std::chrono::seconds(20)) {
    const CappedChildText r = run_text_in_capped_child(body, memory_bytes, time);
    EXPECT_TRUE(r.end.succeeded()) << r.end.describe();
    return r.text;
}

// "[text] " for an error text, "[] " for none.
std::string bracketed(const char* error) {
    std::string s = "[";
    if (error) s += error;
    return s += "] ";
}

// "[text] value" for MathX_Function, or "[text] untouched" / "[text] written" for a grid
// MathX_Compute filled with 7.
std::string function_outcome(const std::string& expression) {
    float r = 7.0f;
    char* e = MathX_Function(&r, expression.c_str(), "");
    std::string s = bracketed(e);
    s += std::isnan(r) ? "nan" : std::to_string(r);
    MathX_FreeErrorMessage(e);
    return s;
}

std::string compute_outcome(const std::string& expression) {
    std::vector<float> out(64 * 64, 7.0f);
    const mathx::Parameters p{64, 64, 1, {0, 0, 0}};
    char* e = MathX_Compute(expression.c_str(), "", out.data(), nullptr, nullptr, nullptr, &p);
    const bool untouched = out == std::vector<float>(out.size(), 7.0f);
    std::string s = bracketed(e);
    s += untouched ? "untouched" : "written";
    MathX_FreeErrorMessage(e);
    return s;
}

std::string repeated(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

void* call_on_thread(void* arg) {
    auto& body = *static_cast<std::function<void()>*>(arg);
    body();
    return nullptr;
}

// Runs body on a new thread with a stack of `bytes`, as a host thread with a small stack would.
void on_small_stack(std::size_t bytes, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    if (pthread_create(&thread, &attr, call_on_thread, &body) != 0) std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

TEST(HostileExpressions, LoopsThatNeverEndStopAtTheIterationLimit) {
    // while, repeat and for (with and without break or continue), and nested loops that each
    // end but together would run for hours.
    const char* loops[] = {
        "var i := 0; while (i < 1) { i := 0 }; i",
        "var i := 0; repeat i := 0 until (i > 0); i",
        "for (var i := 0; i < 1; i += 0) { 1 }",
        "var i := 0; while (i < 1) { i := 0; continue; }; i",
        "var i := 0; for (var j := 0; j < 1; j += 0) { if (i > 1) break; }; i",
        "var i := 0; repeat i := 0; if (i > 1) break; until (i > 0); i",
        "var t := 0; for (var i := 0; i < 1e5; i += 1) { for (var j := 0; j < 1e5; j += 1) { t += 1 } }; t",
    };
    // exprtk ends each 'continue' by throwing, and every worker's first cell runs a million of
    // them before the first stop is seen: seconds under AddressSanitizer on a busy machine, so
    // these children get a minute.
    const auto minute = std::chrono::seconds(60);
    for (const char* expr : loops) {
        SCOPED_TRACE(expr);
        EXPECT_THAT(capped([&] { return function_outcome(expr); }, uint64_t{1} << 30, minute),
                    testing::MatchesRegex("^\\[Loop limit reached: .*1000000 loop iterations.*\\] nan$"));
        EXPECT_THAT(capped([&] { return compute_outcome(expr); }, uint64_t{1} << 30, minute),
                    testing::MatchesRegex("^\\[Loop limit reached: .*1000000 loop iterations.*\\] untouched$"));
    }
}

TEST(HostileExpressions, StringsThatGrowWithoutBoundStopAtTheLengthLimit) {
    const char* growing[] = {
        "var s := 'ab'; for (var i := 0; i < 60; i += 1) { s := s + s }; s[]",
        "var s := 'ab'; for (var i := 0; i < 60; i += 1) { s += s }; s[]",
        "var s := 'ab'; var t := 'x'; for (var i := 0; i < 60; i += 1) { t := s + s; s := t }; s[]",
    };
    for (const char* expr : growing) {
        SCOPED_TRACE(expr);
        EXPECT_THAT(capped([&] { return function_outcome(expr); }),
                    testing::MatchesRegex("^\\[String limit reached: .*4096.*\\] nan$"));
        EXPECT_THAT(capped([&] { return compute_outcome(expr); }),
                    testing::MatchesRegex("^\\[String limit reached: .*4096.*\\] untouched$"));
    }
}

TEST(HostileExpressions, DeepNestingNeedsNoLargeHostStack) {
    // Nested past the parser's limit: its own error text. Nested within it: the value.
    const std::string too_deep = repeated("if(1,", 390) + "1" + repeated(",0)", 390);
    const std::string deep = repeated("if(1,", 150) + "2" + repeated(",0)", 150);
    for (const std::string* expr : {&too_deep, &deep}) {
        EXPECT_THAT(capped([&] {
                        std::string s;
                        on_small_stack(384 << 10, [&] { s = function_outcome(*expr); });
                        return s;
                    }),
                    testing::MatchesRegex(expr == &deep ? "^\\[\\] 2\\.0+$" : "^\\[ERR000 - .*stack depth.*\\] nan$"));
    }
    // MathX_Compute starts its own threads; a host whose thread stacks are small by default (a
    // low stack limit) must not make them overflow.
    EXPECT_THAT(capped([&] {
                    pthread_attr_t small;
                    pthread_attr_init(&small);
                    pthread_attr_setstacksize(&small, 128 << 10);
                    pthread_setattr_default_np(&small);
                    std::string s;
                    on_small_stack(384 << 10, [&] { s = compute_outcome(too_deep) + " " + compute_outcome(deep); });
                    return s;
                }),
                testing::MatchesRegex("^\\[ERR000 - .*stack depth.*\\] untouched \\[\\] written$"));
}

TEST(HostileExpressions, ManySquareBracketsAreScannedQuickly) {
    // The vector and range scan reads the text once: 200,000 brackets, nested or unclosed, take
    // well under the limit even in a sanitizer build.
    const std::string nested = repeated("[", 200000) + "1" + repeated("]", 200000);
    const std::string unclosed = repeated("[", 200000);
    for (const std::string* expr : {&nested, &unclosed}) {
        EXPECT_THAT(capped([&] { return function_outcome(*expr); }),
                    testing::MatchesRegex("^\\[ERR[0-9]+ - .+\\] nan$"));
    }
}

TEST(HostileExpressions, TextsLongerThanTheLimitAreRefusedWithoutCompiling) {
    // Texts of about 24 MB would take gigabytes to compile (more than 100 bytes per byte, on
    // every worker); they are refused by their length before any compile.
    const std::string shapes[] = {"(x>y) and ", "1+", "sin(x)*"};
    for (const std::string& shape : shapes) {
        const std::string text = repeated(shape, int((24 << 20) / shape.size())) + "1";
        SCOPED_TRACE(shape);
        const std::string refused = "^\\[Expression too long: " + std::to_string(text.size()) +
                                    " characters, at most 1048576 are accepted\\] ";
        EXPECT_THAT(capped([&] { return compute_outcome(text); }), testing::MatchesRegex(refused + "untouched$"));
        EXPECT_THAT(capped([&] { return function_outcome(text); }), testing::MatchesRegex(refused + "nan$"));
    }
}

TEST(HostileExpressions, ALongTextThatDoesNotCompileIsCompiledOnce) {
    // Texts just under the length limit whose chains are deeper than the parser allows: one
    // compile takes 110 to 160 MB before the parser refuses the depth (up to 380 MB with
    // AddressSanitizer), so the child may take 640 MiB; one compile per worker at once took
    // 0.8 to 1.1 GB with eight workers. The compile takes up to 4 s with AddressSanitizer on
    // a quiet machine, so the child has 90 s.
    const std::string shapes[] = {"(x>y) and ", "x+", "sin(x)*"};
    for (const std::string& shape : shapes) {
        const std::string text = repeated(shape, int(((1 << 20) - 1) / shape.size())) + "1";
        SCOPED_TRACE(shape);
        EXPECT_THAT(capped([&] { return compute_outcome(text); }, uint64_t{640} << 20, std::chrono::seconds(90)),
                    testing::MatchesRegex("^\\[ERR016 - Expression depth of [0-9]+ exceeds maximum allowed expression "
                                          "depth of 10000\\] untouched$"));
    }
}
