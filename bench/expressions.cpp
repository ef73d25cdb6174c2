// Grid expression evaluation on 4096 x 4096 against the same formula as a native loop on all
// threads, and the speed-up of all workers over one; the fixed cost of one call (a small grid,
// and MathX_Function's single evaluation, each on threads with stacks of the library's own
// size) against the cost of starting and joining one such thread alone.
#include "expressions/compute_expression.h"
#include "expressions/evaluation_limits.h"
#include "expressions/expression_evaluation.h"
#include "expressions/stack_thread.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int side = 4096;
const char* formula = "sin(x*10)*cos(y*10)+a*0.5";
// The same kind of formula with a loop: such expressions fill a buffer of their own first.
const char* looped_formula = "var t := 0; for (var i := 1; i <= 2; i += 1) { t += sin(x*10*i)*cos(y*10) }; t+a*0.5";

struct Grids {
    std::vector<float> a, out;
    Grids() : a(size_t(side) * side), out(size_t(side) * side) {
        for (size_t i = 0; i < a.size(); ++i) a[i] = float(i % 1013) * 0.001f;
    }
};

Grids& grids() {
    static Grids g;
    return g;
}

void BM_NativeLoopAllThreads(benchmark::State& state) {
    Grids& g = grids();
    for (auto _ : state) {
        platform::parallel_for(0, side, [&](int64_t r) {
            const float q = float(r) / float(side);
            const float y = (q + q) - 1.0f;
            for (int j = 0; j < side; ++j) {
                const float p = float(j) / float(side);
                const float x = (p + p) - 1.0f;
                g.out[size_t(r) * side + j] =
                    std::sin(x * 10.0f) * std::cos(y * 10.0f) + g.a[size_t(r) * side + j] * 0.5f;
            }
        });
        benchmark::ClobberMemory();
    }
}

void compute(benchmark::State& state, const char* expression, int width, int height, unsigned workers) {
    Grids& g = grids();
    mathx::Parameters p{width, height, 0, {0, 0, 0}};
    for (auto _ : state) {
        char* e = compute_expression(expression, "", g.out.data(), g.a.data(), nullptr, nullptr, &p, workers);
        if (e) {
            state.SkipWithError(e);
            std::free(e);
        }
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = workers;
}

unsigned workers_of(const benchmark::State& state) {
    return state.range(0) == 0 ? hardware_worker_count() : unsigned(state.range(0));
}

void BM_ComputeExpression(benchmark::State& state) { compute(state, formula, side, side, workers_of(state)); }

void BM_ComputeLoopedExpression(benchmark::State& state) {
    compute(state, looped_formula, side, side, workers_of(state));
}

// 64 x 64 cells: mostly the per-call cost of starting, compiling on and joining the workers.
void BM_ComputeSmallGrid(benchmark::State& state) { compute(state, formula, 64, 64, hardware_worker_count()); }

// The same with a long text, a sum of 4000 terms (about 16 KB): the cost of compiling it.
void BM_ComputeSmallGridLongSum(benchmark::State& state) {
    static const std::string sum = [] {
        std::string s = "x";
        for (int i = 1; i < 4000; ++i) s += "+x";
        return s;
    }();
    compute(state, sum.c_str(), 64, 64, hardware_worker_count());
}

void BM_FunctionCall(benchmark::State& state) {
    for (auto _ : state) {
        float r = 0.0f;
        char* e = evaluate_scalar(&r, "sin(k*10)*cos(k*10)+k*0.5", "k=0.25");
        if (e) {
            state.SkipWithError(e);
            std::free(e);
        }
        benchmark::DoNotOptimize(r);
    }
}

// What MathX_Function and every MathX_Compute worker pay for a thread of their own.
void BM_StackThreadAlone(benchmark::State& state) {
    for (auto _ : state) run_with_stack(expression_stack_bytes, [] {});
}

}  // namespace

BENCHMARK(BM_NativeLoopAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeExpression)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeLoopedExpression)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeSmallGrid)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ComputeSmallGridLongSum)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FunctionCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StackThreadAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
