// One blur iteration at radius 10.5 on side x side grids, a power of two (8192) and not (8200),
// all threads, with the dispatched kernel and with each variant, against a parallel
// read-and-write of the same bytes twice (the two passes: grid to temporary, temporary back to
// grid). Every timed blur runs right after such a copy, and vs_copy is the ratio of their
// total times in this run, so that it holds however busy the machine is.
#include "blur/fastblur.h"
#include "blur/kernels/box_blur.h"
#include "platform/parallel.h"
#include "platform/simd_level.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float radius = 10.5f;
constexpr int64_t sides[] = {8192, 8200};
constexpr int dispatched = -1;  // the variant argument that runs the dispatcher

// The grid of the side asked for; one grid at a time is kept.
std::vector<float>& grid(int32_t side) {
    static std::vector<float> g;
    static int32_t g_side = 0;
    if (g_side != side) {
        g.assign(size_t(side) * size_t(side), 0.0f);
        platform::parallel_for(0, side, [&](int64_t y) {
            for (int32_t x = 0; x < side; ++x)
                g[size_t(y) * size_t(side) + size_t(x)] = float((x * 7 + int32_t(y) * 13) % 1000) * 0.001f;
        });
        g_side = side;
    }
    return g;
}

double seconds_of(const auto& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The grid to a fresh temporary and back, rows in parallel.
void copy_twice(std::vector<float>& data, int32_t side) {
    const std::unique_ptr<float[]> temporary(new float[data.size()]);
    const auto copy = [side](const float* from, float* to) {
        platform::parallel_for(0, side, [&](int64_t y) {
            std::memcpy(to + y * side, from + y * side, sizeof(float) * size_t(side));
        });
    };
    copy(data.data(), temporary.get());
    copy(temporary.get(), data.data());
    benchmark::ClobberMemory();
}

void BM_ParallelCopyTwiceBaseline(benchmark::State& state) {
    const auto side = int32_t(state.range(0));
    std::vector<float>& data = grid(side);
    for (auto _ : state) copy_twice(data, side);
}

// range(0): a platform::SimdVariant, or `dispatched`; range(1): the side.
void BM_Blur(benchmark::State& state) {
    const auto variant = int(state.range(0));
    const auto side = int32_t(state.range(1));
    blur_kernels::BoxBlurKernel kernel = &blur_kernels::box_blur_transposed;
    std::string label = "dispatched";
    if (variant != dispatched) {
        const auto v = static_cast<platform::SimdVariant>(variant);
        if (!platform::simd_variant_supported(v)) {
            state.SkipWithError("variant not supported by this processor");
            return;
        }
        kernel = blur_kernels::box_blur_variant(v);
        label = platform::simd_variant_name(v);
    }
    state.SetLabel(label + " " + std::to_string(side));
    std::vector<float>& data = grid(side);
    double copy_total = 0.0, blur_total = 0.0;
    for (auto _ : state) {
        copy_total += seconds_of([&] { copy_twice(data, side); });
        const double blur = seconds_of([&] {
            fastblur::blur_with_kernel({side, side, radius, 1}, radius, 1, data.data(), kernel);
            benchmark::ClobberMemory();
        });
        blur_total += blur;
        state.SetIterationTime(blur);
    }
    state.counters["copy_ms"] = copy_total * 1e3 / double(state.iterations());
    state.counters["vs_copy"] = blur_total / copy_total;
}

void blur_args(benchmark::internal::Benchmark* b) {
    for (int64_t side : sides)
        for (int variant : {dispatched, int(platform::SimdVariant::avx512), int(platform::SimdVariant::avx2),
                            int(platform::SimdVariant::sse42), int(platform::SimdVariant::sse2)})
            b->Args({variant, side});
}

}  // namespace

BENCHMARK(BM_ParallelCopyTwiceBaseline)->Arg(sides[0])->Arg(sides[1])->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur)->Apply(blur_args)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_MAIN();
