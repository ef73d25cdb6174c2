// One blur iteration at radius 10.5 on side x side grids, a power of two (8192) and not (8200),
// all threads, with the dispatched kernel and with each variant, against a parallel
// read-and-write of the same bytes twice (the two passes: grid to temporary, temporary back to
// grid). Every timed blur runs right after such a copy; vs_copy is the median of the ratios of
// the two times over the pairs of this run and copy_ms the median copy time, so that a burst
// of other work on the machine moves neither much.
#include "blur/fastblur.h"
#include "blur/kernels/box_blur.h"
#include "platform/parallel.h"
#include "platform/simd_level.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) * 0.5;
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
    std::vector<double> copies, ratios;
    for (auto _ : state) {
        const double copy = seconds_of([&] { copy_twice(data, side); });
        const double blur = seconds_of([&] {
            fastblur::blur_with_kernel({side, side, radius, 1}, radius, 1, data.data(), kernel);
            benchmark::ClobberMemory();
        });
        copies.push_back(copy);
        ratios.push_back(blur / copy);
        state.SetIterationTime(blur);
    }
    state.counters["copy_ms"] = median(copies) * 1e3;
    state.counters["vs_copy"] = median(ratios);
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
