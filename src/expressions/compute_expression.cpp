#include "expressions/compute_expression.h"

#include "expressions/constants.h"
#include "expressions/evaluation_limits.h"
#include "expressions/expression_evaluation.h"
#include "expressions/stack_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

unsigned hardware_worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

namespace {

constexpr int64_t no_stop = std::numeric_limits<int64_t>::max();
constexpr int64_t at_compile = -1;  // a failure before any cell: it comes first

// How one worker ended: where it failed (at_compile, a cell index, or no_stop) and the text.
struct WorkerEnd {
    int64_t failed_at = no_stop;
    std::string text;  // empty: "Unknown error"
};

// What the workers of one call share.
struct Run {
    explicit Run(unsigned n) : ends(n), evaluated(n) {}

    std::vector<WorkerEnd> ends;               // each written by its own worker only
    std::atomic<int64_t> first_stop{no_stop};  // the lowest failure position so far
    std::latch evaluated;                      // every worker is done with its band

    void fail(unsigned worker, int64_t position, const std::string& text) noexcept {
        ends[worker].failed_at = position;
        try {
            ends[worker].text = text;
        } catch (...) {
            ends[worker].text.clear();
        }
        int64_t seen = first_stop.load();
        while (position < seen && !first_stop.compare_exchange_weak(seen, position)) {
        }
    }

    // The text of the first failure in row order (at compile time: worker 0's, as all compile
    // alike), or null.
    char* result() const {
        const WorkerEnd* first = nullptr;
        for (const WorkerEnd& e : ends)
            if (e.failed_at != no_stop && (!first || e.failed_at < first->failed_at)) first = &e;
        if (!first) return nullptr;
        return strdup(first->text.empty() ? "Unknown error" : first->text.c_str());
    }
};

// One worker: compiles and evaluates its band. An expression without loops and strings cannot
// stop, so it is written straight into the host's grid, as all workers compile it alike. One
// that may stop goes into a buffer of the worker's own, which is copied into the host's grid
// once every band is done and only when no cell anywhere stopped.
void work(Run& run, const GridExpressionInput& input, unsigned i, int first_row, int end_row) noexcept {
    const int64_t width = input.params->width;
    const int64_t band_cells = int64_t{end_row - first_row} * width;
    float* const band_out = input.out.data + int64_t{first_row} * width;
    std::unique_ptr<GridExpression> expression;
    std::vector<float> buffer;
    bool buffered = false;
    try {
        expression = std::make_unique<GridExpression>(input);
        if (!expression->error().empty()) {
            run.fail(i, at_compile, expression->error());
            expression.reset();
        } else if (expression->may_stop()) {
            buffer.resize(static_cast<size_t>(band_cells));
            buffered = true;
        }
    } catch (...) {
        expression.reset();
        run.fail(i, at_compile, {});
    }

    if (expression && run.first_stop.load() != at_compile) {
        try {
            if (std::optional<StoppedCell> stop =
                    expression->evaluate_rows(first_row, end_row, buffered ? buffer.data() : band_out, run.first_stop))
                run.fail(i, stop->cell, stop->text);
        } catch (...) {
            run.fail(i, int64_t{first_row} * width, {});  // no memory left even for the text
        }
    }
    if (!buffered) {
        run.evaluated.count_down();
        return;
    }
    run.evaluated.arrive_and_wait();
    if (run.first_stop.load() == no_stop) std::copy(buffer.begin(), buffer.end(), band_out);
}

}  // namespace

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
    Run run(n);
    std::vector<StackThread> workers;
    workers.reserve(n);
    try {
        for (unsigned i = 0; i < n; ++i) {
            const int first = static_cast<int>(i) * rows_per;
            const int end = (i == n - 1) ? params->height : first + rows_per;
            workers.emplace_back(expression_stack_bytes,
                                 [&run, &input, i, first, end] { work(run, input, i, first, end); });
        }
    } catch (...) {
        // The workers already started stop early, copy no buffer, wait for no missing worker,
        // and end before the failure is reported.
        run.first_stop.store(at_compile);
        run.evaluated.count_down(static_cast<std::ptrdiff_t>(n - workers.size()));
        workers.clear();
        throw;
    }
    workers.clear();  // joins every worker
    return run.result();
}
