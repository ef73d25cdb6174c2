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
// body of an outer loop counting once): far more than a per-cell formula needs. It bounds the
// number of bodies, not the time: each body costs what its text makes it cost. Measured in a
// release build: a million runs of "t += 1" take 12 ms, of a 7 KB body of sums of sines about
// 27 s; 'like' is quadratic in the length of its strings (7.6 ms for one match of 8000
// characters), so a body that matches long strings takes longer still.
inline constexpr uint64_t max_loop_iterations = 1'000'000;

// Characters of an expression's text. Compiling takes far more memory than the text: the
// lexer keeps a record of some 50 bytes per token, and the parser builds on them, so that one
// compile peaked at 150 to 210 bytes per byte of text (release build; texts of one-character
// tokens such as "x+x+...", "x;x;...", "----x" or "((((", 100 KB to 1 MiB), about 210 MiB
// at this limit; comments and whitespace cost almost nothing. The parser itself refuses any
// chain deeper than 10000 operators (a flat sum of 10002 terms "x+x+..." compiles, one more
// term does not), whatever the text's length; this limit leaves room for such a sum of terms
// of 100 characters each, for lists of statements and constants, and for comments.
inline constexpr std::size_t max_expression_length = std::size_t{1} << 20;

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

inline std::string expression_too_long_text(std::size_t length) {
    return "Expression too long: " + std::to_string(length) + " characters, at most " +
           std::to_string(max_expression_length) + " are accepted";
}
