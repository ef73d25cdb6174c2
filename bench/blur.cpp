// One blur iteration at radius 10.5 on 8192 x 8192, all threads, with the dispatched kernel
// and with each variant, against a parallel read-and-write of the same bytes twice (the two
// passes: grid to temporary, temporary back to grid).
#include "blur/fastblur.h"
#include "blur/kernels/box_blur.h"
#include "platform/parallel.h"
#include "platform/simd_level.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t side = 8192;
constexpr float radius = 10.5f;

std::vector<float>& grid() {
    static std::vector<float> g = [] {
        std::vector<float> v(size_t(side) * side);
        platform::parallel_for(0, side, [&](int64_t y) {
            for (int32_t x = 0; x < side; ++x) v[size_t(y) * side + x] = float((x * 7 + int32_t(y) * 13) % 1000) * 0.001f;
        });
        return v;
    }();
    return g;
}

void BM_ParallelCopyTwiceBaseline(benchmark::State& state) {
    std::vector<float>& data = grid();
    for (auto _ : state) {
        const std::unique_ptr<float[]> temporary(new float[data.size()]);
        const auto copy = [](const float* from, float* to) {
            platform::parallel_for(0, side, [&](int64_t y) {
                std::memcpy(to + y * side, from + y * side, sizeof(float) * side);
            });
        };
        copy(data.data(), temporary.get());
        copy(temporary.get(), data.data());
        benchmark::ClobberMemory();
    }
}

void run_blur(benchmark::State& state, blur_kernels::BoxBlurKernel kernel) {
    std::vector<float>& data = grid();
    for (auto _ : state) {
        fastblur::blur_with_kernel({side, side, radius, 1}, radius, 1, data.data(), kernel);
        benchmark::ClobberMemory();
    }
}

void BM_BlurDispatched(benchmark::State& state) { run_blur(state, &blur_kernels::box_blur_transposed); }

void BM_BlurVariant(benchmark::State& state) {
    const auto variant = static_cast<platform::SimdVariant>(state.range(0));
    if (!platform::simd_variant_supported(variant)) {
        state.SkipWithError("variant not supported by this processor");
        return;
    }
    state.SetLabel(platform::simd_variant_name(variant));
    run_blur(state, blur_kernels::box_blur_variant(variant));
}

}  // namespace

BENCHMARK(BM_ParallelCopyTwiceBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurDispatched)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurVariant)
    ->Arg(int(platform::SimdVariant::avx512))
    ->Arg(int(platform::SimdVariant::avx2))
    ->Arg(int(platform::SimdVariant::sse42))
    ->Arg(int(platform::SimdVariant::sse2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
