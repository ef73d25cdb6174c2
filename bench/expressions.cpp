// Grid expression evaluation on 4096 x 4096 against the same formula as a native loop on all
// threads, and the speed-up of all workers over one.
#include "expressions/compute_expression.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int side = 4096;
const char* formula = "sin(x*10)*cos(y*10)+a*0.5";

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
                g.out[size_t(r) * side + j] = std::sin(x * 10.0f) * std::cos(y * 10.0f) + g.a[size_t(r) * side + j] * 0.5f;
            }
        });
        benchmark::ClobberMemory();
    }
}

void BM_ComputeExpression(benchmark::State& state) {
    Grids& g = grids();
    const unsigned workers = state.range(0) == 0 ? hardware_worker_count() : unsigned(state.range(0));
    mathx::Parameters p{side, side, 0, {0, 0, 0}};
    for (auto _ : state) {
        char* e = compute_expression(formula, "", g.out.data(), g.a.data(), nullptr, nullptr, &p, workers);
        if (e) {
            state.SkipWithError(e);
            std::free(e);
        }
        benchmark::ClobberMemory();
    }
    state.counters["workers"] = workers;
}

}  // namespace

BENCHMARK(BM_NativeLoopAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeExpression)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
