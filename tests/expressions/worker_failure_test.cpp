// A worker whose allocation fails must turn into "Unknown error", not terminate the process.
// This executable replaces the global allocation functions so that allocations on threads
// other than the test's own can be made to fail on demand.
#include "expressions/compute_expression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {
std::atomic<bool> fail_other_threads{false};
std::thread::id test_thread;
}  // namespace

// GCC pairs these replacements with the standard ones when it inlines and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (fail_other_threads.load() && std::this_thread::get_id() != test_thread) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(ComputeExpression, WorkerFailureBecomesUnknownError) {
    test_thread = std::this_thread::get_id();
    std::vector<float> out(16, 0.0f);
    mathx::Parameters p{4, 4, 1, {0, 0, 0}};
    fail_other_threads = true;
    char* e = compute_expression("x+y", "", out.data(), nullptr, nullptr, nullptr, &p, 3);
    fail_other_threads = false;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e), "Unknown error");
    std::free(e);
}
