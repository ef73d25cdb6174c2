// What one evaluation of a user expression may do, and what it runs on. The expression library
// itself would let a loop run for ever, a string double until memory runs out, and its parser
// recurse as deep as the host thread's stack allows; these bounds make each of them an error
// text instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Loop bodies one evaluation may run, counted over all its loops (nested ones included, each
// body of an outer loop counting once): far more than a per-cell formula needs, and about
// 10 to 30 ms of looping.
inline constexpr uint64_t max_loop_iterations = 1'000'000;

// Characters of a string that '+' or '+=' builds. String literals are not limited (the text
// bounds them); strings are never needed for heights, and this bounds both the memory one
// string takes and the time a loop spends copying it.
inline constexpr std::size_t max_string_length = 4096;

// Stack that compiling and evaluating an expression may use, whatever the host's stack limit:
// the parser refuses nesting deeper than 400 of its levels, which took at most 0.55 MiB in an
// optimised build and 3.5 MiB with AddressSanitizer (measured over nested calls,
// conditionals, blocks and loops); evaluating the deepest tree the parser accepts takes less.
// A calling thread with expression_stack_needed left below its frame is used as it is; other
// work runs on threads of the library's own with stacks of expression_stack_bytes.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t expression_stack_needed = std::size_t{8} << 20;
inline constexpr std::size_t expression_stack_bytes = std::size_t{16} << 20;
#else
inline constexpr std::size_t expression_stack_needed = std::size_t{2} << 20;
inline constexpr std::size_t expression_stack_bytes = std::size_t{8} << 20;
#endif

// Thrown from inside an evaluation that reached a limit; what() is the text for the host.
class EvaluationLimitReached : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline std::string loop_limit_text() {
    return "Loop limit reached: an evaluation may run at most " + std::to_string(max_loop_iterations) +
           " loop iterations";
}

inline std::string string_limit_text() {
    return "String limit reached: a string built by '+' or '+=' may hold at most " + std::to_string(max_string_length) +
           " characters";
}
