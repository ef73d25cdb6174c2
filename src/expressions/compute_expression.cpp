#include "expressions/compute_expression.h"

#include "expressions/constants.h"
#include "expressions/expression_evaluation.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

unsigned hardware_worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

char* compute_expression(const char* expression, const char* constants, float* out, const float* a, const float* b,
                         const float* c, const mathx::Parameters* params, unsigned worker_count) {
    const Resolution size{params->width, params->height};
    std::vector<std::string> names;
    std::vector<float> values;
    parse_constants(constants, names, values);
    const std::string text = lower_cased(expression);
    const GridExpressionInput input{&text,
                                    &names,
                                    &values,
                                    params,
                                    Map<float>(size, out),
                                    Map<float>(size, const_cast<float*>(a)),
                                    Map<float>(size, const_cast<float*>(b)),
                                    Map<float>(size, const_cast<float*>(c))};

    const unsigned n = worker_count ? worker_count : 1;
    const int rows_per = params->height / static_cast<int>(n);
    bool error_flag = false;
    std::string error_text;
    error_text.reserve(1000);
    // A worker that throws records it here instead of terminating the process.
    auto failed = std::make_unique<bool[]>(n);

    std::vector<std::thread> workers;
    workers.reserve(n);
    auto join_all = [&] {
        for (auto& t : workers)
            if (t.joinable()) t.join();
    };
    try {
        for (unsigned i = 0; i < n; ++i) {
            const int first = static_cast<int>(i) * rows_per;
            const int end = (i == n - 1) ? params->height : first + rows_per;
            workers.emplace_back([&, first, end, i] {
                try {
                    evaluate_rows(first, end, i, input, error_flag, error_text);
                } catch (...) {
                    failed[i] = true;
                }
            });
        }
    } catch (...) {
        join_all();  // the bands already started finish before the failure is reported
        throw;
    }
    join_all();

    for (unsigned i = 0; i < n; ++i)
        if (failed[i]) return strdup("Unknown error");
    return error_flag ? strdup(error_text.c_str()) : nullptr;
}
