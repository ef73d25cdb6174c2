// Halving filters on 8192 x 8192 against a parallel copy of the same bytes (read the fine
// grid, write the coarse one): the filters are memory-bound, so the copy is the floor.
#include "grid/resampling.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int side = 8192;

Map<float>& fine_grid() {
    static Map<float> m = [] {
        Map<float> g(Resolution{side, side});
        platform::parallel_for(0, side, [&](int64_t y) {
            for (int x = 0; x < side; ++x) g.at(x, int(y)) = float((x * 7 + int(y) * 13) % 1000) * 0.001f;
        });
        return g;
    }();
    return m;
}

void BM_ParallelCopyBaseline(benchmark::State& state) {
    Map<float>& fine = fine_grid();
    for (auto _ : state) {
        Map<float> out(fine.resolution >> 1);
        // Reads all fine rows and writes a quarter-size grid, like the filter.
        platform::parallel_for(0, out.height, [&](int64_t y) {
            float* dst = &out.at(0, int(y));
            const float* a = &fine.at(0, 2 * int(y));
            const float* b = &fine.at(0, 2 * int(y) + 1);
            for (int x = 0; x < out.width; ++x) dst[x] = a[2 * x] + b[2 * x + 1];
        });
        benchmark::DoNotOptimize(out.data);
    }
}

void BM_DownsampleMagic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(resampling::downsample_map_magic(&fine_grid()));
}

void BM_DownsampleMagicSharp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(resampling::downsample_map_magic_sharp(&fine_grid()));
}

}  // namespace

BENCHMARK(BM_ParallelCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownsampleMagic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownsampleMagicSharp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
