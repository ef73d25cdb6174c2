// When the copy of an error text cannot be allocated, the expression exports still return a
// text ("Unknown error"), never null, which would read as success; MathX_FreeErrorMessage
// takes it like any other. This program replaces strdup, which the library copies its texts
// with, so that it fails on demand.
#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {
std::atomic<bool> strdup_fails{false};
}  // namespace

// Visible outside the program (the build hides symbols by default), so that the library's calls
// bind to it.
extern "C" __attribute__((visibility("default"))) char* strdup(const char* s) noexcept {
    using Strdup = char* (*)(const char*);
    static const Strdup next = reinterpret_cast<Strdup>(::dlsym(RTLD_NEXT, "strdup"));
    if (strdup_fails.load()) return nullptr;
    return next(s);
}

namespace {

// What an export returned while strdup failed: "[text]", or "null".
std::string returned(char* text) {
    std::string s = "null";
    if (text) ((s = '[') += text) += ']';
    MathX_FreeErrorMessage(text);
    return s;
}

}  // namespace

TEST(ErrorTextAllocation, EveryErrorStaysAnErrorWhenItsTextCannotBeCopied) {
    std::vector<float> out(8 * 8, 7.0f);
    const mathx::Parameters p{8, 8, 1, {0, 0, 0}};
    const char* loop = "var i := 0; while (i < 1) { i := 0 }; i";
    float r = 0.0f, compile_error = 0.0f, stopped = 0.0f;
    strdup_fails = true;
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"compile error", returned(MathX_Compute("x +", "", out.data(), nullptr, nullptr, nullptr, &p))},
        {"loop limit", returned(MathX_Compute(loop, "", out.data(), nullptr, nullptr, nullptr, &p))},
        {"null record", returned(MathX_Compute("x", "", out.data(), nullptr, nullptr, nullptr, nullptr))},
        {"scalar compile error", returned(MathX_Function(&compile_error, "2 *", ""))},
        {"scalar loop limit", returned(MathX_Function(&stopped, loop, ""))},
        {"null result", returned(MathX_Function(nullptr, "1", ""))},
    };
    // Calls that succeed need no text and still succeed.
    const std::string compute_ok = returned(MathX_Compute("x * 2", "", out.data(), nullptr, nullptr, nullptr, &p));
    const std::string function_ok = returned(MathX_Function(&r, "k + 1", "k=2"));
    strdup_fails = false;

    for (const auto& c : cases) EXPECT_EQ(c.text, "[Unknown error]") << c.what;
    EXPECT_EQ(std::bit_cast<uint32_t>(compile_error), 0x7FC00000u);
    EXPECT_EQ(std::bit_cast<uint32_t>(stopped), 0x7FC00000u);
    EXPECT_EQ(compute_ok, "null");
    EXPECT_EQ(out[9], 0.25f);
    EXPECT_EQ(function_ok, "null");
    EXPECT_EQ(r, 3.0f);  // k + 1
}
