#include "expressions/stack_thread.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

TEST(StackThread, TellsTheStackLeftOnThreadsOfKnownSize) {
    // Near the top of a 4 MiB stack nearly all of it is left, on a 256 KiB stack less than
    // 1 MiB; no thread has a terabyte.
    bool big = false, small = true, huge = true;
    run_with_stack(std::size_t{4} << 20, [&] {
        big = stack_left_at_least(std::size_t{3} << 20);
        huge = stack_left_at_least(std::size_t{1} << 40);
    });
    run_with_stack(std::size_t{256} << 10, [&] { small = stack_left_at_least(std::size_t{1} << 20); });
    EXPECT_TRUE(big);
    EXPECT_FALSE(small);
    EXPECT_FALSE(huge);
}

TEST(StackThread, RunWithStackRethrowsWhatTheBodyThrows) {
    try {
        run_with_stack(std::size_t{1} << 20, [] { throw std::length_error("too long"); });
        FAIL() << "nothing was thrown";
    } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()), "too long");
    }
}
