// MathX_Compute, MathX_Function, MathX_FreeErrorMessage.
#include "expressions/compute_expression.h"
#include "expressions/expression_evaluation.h"

#include <tellus/tellus.h>

#include <cstdlib>
#include <cstring>

namespace {

char* unknown_error() noexcept { return strdup("Unknown error"); }

}  // namespace

TELLUS_API char* MathX_Compute(const char* expression, const char* constants, float* out, const float* a,
                               const float* b, const float* c, const mathx::Parameters* params) {
    try {
        if (!params) return strdup("Invalid argument: the parameter record is null");
        if (!expression) return strdup("Invalid argument: the expression is null");
        if (!constants) return strdup("Invalid argument: the constants string is null");
        if (!out) return strdup("Invalid argument: the output grid is null");
        mathx::Parameters copy;
        std::memcpy(&copy, params, sizeof copy);
        if (copy.width < 0 || copy.height < 0) return strdup("Invalid argument: width and height must not be negative");
        return compute_expression(expression, constants, out, a, b, c, &copy, hardware_worker_count());
    } catch (...) {
        return unknown_error();
    }
}

TELLUS_API char* MathX_Function(float* result, const char* expression, const char* constants) {
    try {
        if (!result) return strdup("Invalid argument: the result pointer is null");
        if (!expression) return strdup("Invalid argument: the expression is null");
        if (!constants) return strdup("Invalid argument: the constants string is null");
        return evaluate_scalar(result, expression, constants);
    } catch (...) {
        return unknown_error();
    }
}

TELLUS_API void MathX_FreeErrorMessage(char* text) { std::free(text); }
