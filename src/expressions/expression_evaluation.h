// Evaluation of user expressions (compiled with exprtk, in one translation unit).
#pragma once

#include "grid/map.h"

#include <tellus/tellus.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What every worker of a grid evaluation shares, read-only while they run.
struct GridExpressionInput {
    const std::string* expression;        // lower-cased text
    const std::vector<std::string>* names;
    const std::vector<float>* values;
    const mathx::Parameters* params;
    Map<float> out, a, b, c;              // views; a, b, c have null data when absent
};

// Both modes refuse, as a compile failure, an expression that defines a vector ("var v[n]")
// or takes a range of a string ("s[i:j]"): neither is checked against its size when
// evaluated. The texts are "Vector definitions are not supported: 'v'" and "String ranges are
// not supported: '[i:j]'". An evaluation stops with the text of evaluation_limits.h when it
// reaches a limit there. Compilation and evaluation need expression_stack_needed of stack.

// Where and why a band's evaluation stopped.
struct StoppedCell {
    int64_t cell;      // row * width + column
    std::string text;  // the limit's text, or "Unknown error" for any other failure
};

// One worker's compiled copy of a grid expression, against its own x, y, a, b, c.
class GridExpression {
public:
    // Compiles input's expression; error() tells whether it compiled.
    explicit GridExpression(const GridExpressionInput& input);
    ~GridExpression();
    GridExpression(const GridExpression&) = delete;
    GridExpression& operator=(const GridExpression&) = delete;

    // Empty when the expression compiled; else the refusal or the parser's first diagnostic.
    const std::string& error() const;

    // Whether an evaluation may stop at a limit (the expression has a loop or a string): then
    // the band must not go to the host's grid until every band has been evaluated.
    bool may_stop() const;

    // Evaluates rows [first_row, end_row) into band, whose first element is the first cell of
    // first_row. With may_stop(), it checks before every cell whether a cell at a lower index
    // has stopped (first_stop, which other workers lower) and ends early when one has; it
    // returns the first of its own cells that stopped, if any.
    std::optional<StoppedCell> evaluate_rows(int first_row, int end_row, float* band,
                                             const std::atomic<int64_t>& first_stop);

private:
    struct Compiled;
    const GridExpressionInput& input_;
    std::unique_ptr<Compiled> compiled_;
};

// Evaluates expression once with the constants and no variables, on the calling thread when
// it has expression_stack_needed of stack left, else on a thread of its own with a stack of
// expression_stack_bytes. On success stores the value and returns null; on a
// compile failure, or when the evaluation reaches a limit, stores a quiet NaN and returns the
// refusal, the diagnostic or the limit's text as a heap text (free with MathX_FreeErrorMessage).
char* evaluate_scalar(float* result, const char* expression, const char* constants);
