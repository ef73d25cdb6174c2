// MathX_Compute, MathX_Function, MathX_FreeErrorMessage.
#include "expressions/compute_expression.h"
#include "expressions/error_text.h"
#include "expressions/expression_evaluation.h"

#include <tellus/tellus.h>

#include <cstring>

// Returns null on success or a heap error text for the host to hand back to
// MathX_FreeErrorMessage; each refusal below is such a text, not an exception.
TELLUS_API char* MathX_Compute(const char* expression, const char* constants, float* out, const float* a,
                               const float* b, const float* c, const mathx::Parameters* params) {
    try {
        if (!params) return error_text("Invalid argument: the parameter record is null");
        if (!expression) return error_text("Invalid argument: the expression is null");
        if (!constants) return error_text("Invalid argument: the constants string is null");
        if (!out) return error_text("Invalid argument: the output grid is null");
        mathx::Parameters copy;
        // Copying the record bytewise means the size checks and every worker read one snapshot,
        // not host memory that could change meanwhile.
        std::memcpy(&copy, params, sizeof copy);
        // Only negative sizes are refused; a width or height of zero passes and leaves no cells to
        // evaluate.
        if (copy.width < 0 || copy.height < 0)
            return error_text("Invalid argument: width and height must not be negative");
        // The band count is the number of hardware threads, at least 1.
        return compute_expression(expression, constants, out, a, b, c, &copy, hardware_worker_count());
    } catch (...) {
        return error_text("Unknown error");
    }
}

TELLUS_API char* MathX_Function(float* result, const char* expression, const char* constants) {
    try {
        if (!result) return error_text("Invalid argument: the result pointer is null");
        if (!expression) return error_text("Invalid argument: the expression is null");
        if (!constants) return error_text("Invalid argument: the constants string is null");
        return evaluate_scalar(result, expression, constants);
    } catch (...) {
        return error_text("Unknown error");
    }
}

// Text returned by MathX_Compute or MathX_Function goes back through the same release helper that
// error_text pairs with.
TELLUS_API void MathX_FreeErrorMessage(char* text) { release_error_text(text); }
