#include "expressions/compute_expression.h"

#include "expressions/constants.h"
#include "expressions/error_text.h"
#include "expressions/evaluation_limits.h"
#include "expressions/expression_evaluation.h"
#include "expressions/stack_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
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

// Every worker compiles a copy of the text of its own, and a compile holds far more memory
// than the text (evaluation_limits.h: up to about 210 bytes per byte measured; 256 is taken
// here). Texts longer than solo_compile_length are compiled by the first worker alone before
// any other starts, so that a text that does not compile costs one compile, not one per
// worker; the others then compile at most as many at once as fit in compile_memory_budget
// (one at a time above 512 KiB of text). Shorter texts take at most 1 MiB per compile: every
// worker compiles at once, as waiting for the first would add its compile to the call.
constexpr std::size_t solo_compile_length = 4096;
constexpr std::size_t compile_bytes_per_text_byte = 256;
constexpr std::size_t compile_memory_budget = std::size_t{256} << 20;

// How many workers may compile a text of `length` at once.
unsigned concurrent_compiles(std::size_t length, unsigned workers) {
    const std::size_t one = std::max<std::size_t>(length, 1) * compile_bytes_per_text_byte;
    return static_cast<unsigned>(std::clamp<std::size_t>(compile_memory_budget / one, 1, workers));
}

// How one worker ended: where it failed (at_compile, a cell index, or no_stop) and the text.
struct WorkerEnd {
    int64_t failed_at = no_stop;
    std::string text;  // empty: "Unknown error"
};

// What the workers of one call share.
struct Run {
    Run(unsigned n, std::size_t text_length)
        : ends(n),
          evaluated(n),
          first_alone(text_length > solo_compile_length),
          compile_slots(concurrent_compiles(text_length, n)) {}

    std::vector<WorkerEnd> ends;               // each written by its own worker only
    std::atomic<int64_t> first_stop{no_stop};  // the lowest failure position so far
    std::latch evaluated;                      // every worker is done with its band

    // The compile gate: with first_alone, worker 0 compiles before the others, which wait
    // for it and compile only when it succeeded, at most compile_slots at once.
    enum class First { compiling, compiled, failed };
    const bool first_alone;
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    First first = First::compiling;
    std::counting_semaphore<> compile_slots;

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

    // Worker 0 reports whether its copy compiled.
    void first_compiled(bool compiled) noexcept {
        {
            const std::lock_guard lock(gate_mutex);
            first = compiled ? First::compiled : First::failed;
        }
        gate_changed.notify_all();
    }

    // Whether another worker may compile its copy: at once without first_alone, else once
    // worker 0's copy compiled, and never after a failure before any cell.
    bool may_compile() noexcept {
        if (first_alone) {
            std::unique_lock lock(gate_mutex);
            gate_changed.wait(lock, [this] { return first != First::compiling; });
            if (first == First::failed) return false;
        }
        return first_stop.load() != at_compile;
    }

    // The text of the first failure in row order (at compile time: worker 0's, as all compile
    // alike), or null.
    char* result() const {
        const WorkerEnd* first_end = nullptr;
        for (const WorkerEnd& e : ends)
            if (e.failed_at != no_stop && (!first_end || e.failed_at < first_end->failed_at)) first_end = &e;
        if (!first_end) return nullptr;
        return error_text(first_end->text.empty() ? "Unknown error" : first_end->text.c_str());
    }
};

// Worker i's compiled copy of the expression, or null when it failed (then recorded in run).
// Worker 0 compiles whatever the others do; another compiles only when its band has rows and
// the gate lets it, holding one of the compile slots meanwhile.
std::unique_ptr<GridExpression> compile_copy(Run& run, const GridExpressionInput& input, unsigned i, bool has_rows) {
    if (i != 0 && (!has_rows || !run.may_compile())) return nullptr;
    const bool slotted = i != 0 && run.first_alone;
    if (slotted) run.compile_slots.acquire();
    std::unique_ptr<GridExpression> expression;
    try {
        expression = std::make_unique<GridExpression>(input);
        if (!expression->error().empty()) {
            run.fail(i, at_compile, expression->error());
            expression.reset();
        }
    } catch (...) {
        expression.reset();
        run.fail(i, at_compile, {});
    }
    if (slotted) run.compile_slots.release();
    if (i == 0) run.first_compiled(expression != nullptr);
    return expression;
}

// One worker: compiles and evaluates its band. An expression without loops and strings cannot
// stop, so it is written straight into the host's grid, as all workers compile it alike. One
// that may stop goes into a buffer of the worker's own, which is copied into the host's grid
// once every band is done and only when no cell anywhere stopped.
void work(Run& run, const GridExpressionInput& input, unsigned i, int first_row, int end_row) noexcept {
    const int64_t width = input.params->width;
    const int64_t band_cells = int64_t{end_row - first_row} * width;
    float* const band_out = input.out.data + int64_t{first_row} * width;
    std::unique_ptr<GridExpression> expression = compile_copy(run, input, i, end_row > first_row);
    std::vector<float> buffer;
    bool buffered = false;
    try {
        if (expression && expression->may_stop()) {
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
    if (const std::size_t length = std::strlen(expression); length > max_expression_length)
        return error_text(expression_too_long_text(length));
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
    Run run(n, text.size());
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
