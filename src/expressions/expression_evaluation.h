// Evaluation of user expressions (compiled with exprtk, in one translation unit).
#pragma once

#include "grid/map.h"

#include <tellus/tellus.h>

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
// not supported: '[i:j]'".

// One worker's band [first_row, end_row): compiles its own copy of the expression against its
// own x, y, a, b, c and writes the band of the output. A compile failure writes no cell and,
// for worker 0 only, sets error_flag and error_text to the refusal or the parser's first
// diagnostic.
void evaluate_rows(int first_row, int end_row, unsigned worker_index, const GridExpressionInput& input,
                   bool& error_flag, std::string& error_text);

// Evaluates expression once with the constants and no variables. On success stores the value
// and returns null; on a compile failure stores a quiet NaN and returns the refusal or the
// diagnostic as a heap text (free with MathX_FreeErrorMessage).
char* evaluate_scalar(float* result, const char* expression, const char* constants);
