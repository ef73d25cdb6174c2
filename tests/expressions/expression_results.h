// Running an expression over a grid or once, with what it gave: the error text (empty on
// success) and the values. Cells start as `canary`, so a grid that was not written shows it.
#pragma once

#include "expressions/compute_expression.h"
#include "expressions/expression_evaluation.h"

#include <cstdlib>
#include <string>
#include <vector>

constexpr float canary = -12345.0f;

struct GridResult {
    std::string error;
    std::vector<float> out;
};

inline GridResult compute(const std::string& expr, int w, int h, unsigned workers) {
    GridResult r{{}, std::vector<float>(size_t(w) * size_t(h), canary)};
    const mathx::Parameters p{w, h, 1, {0, 0, 0}};
    if (char* e = compute_expression(expr.c_str(), "", r.out.data(), nullptr, nullptr, nullptr, &p, workers)) {
        r.error = e;
        std::free(e);
    }
    return r;
}

struct ScalarResult {
    std::string error;
    float value;
};

inline ScalarResult scalar(const std::string& expr, const std::string& constants = "") {
    ScalarResult r{{}, canary};
    if (char* e = evaluate_scalar(&r.value, expr.c_str(), constants.c_str())) {
        r.error = e;
        std::free(e);
    }
    return r;
}
