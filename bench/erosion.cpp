// Erosion benchmarks.
//
// Pyramid: building seven layers over an 8192 x 8192 base and folding them back, against a
// parallel copy of as many bytes as the pass reads and writes (the pass is memory-bound, so
// the copy is its floor).
#include "erosion/spectral_layer.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int pyramid_side = 8192;
constexpr int pyramid_layers = 7;

struct BaseGrids {
    int side;
    std::vector<float> heights, flow, deposition, erosion;
    explicit BaseGrids(int n)
        : side(n), heights(size_t(n) * n), flow(size_t(n) * n), deposition(size_t(n) * n), erosion(size_t(n) * n) {
        platform::parallel_for(0, n, [&](int64_t y) {
            for (int x = 0; x < n; ++x)
                heights[size_t(y) * n + x] = 0.5f + 0.3f * std::sin(0.01f * float(x)) * std::cos(0.013f * float(y));
        });
    }
};

BaseGrids& pyramid_grids() {
    static BaseGrids g(pyramid_side);
    return g;
}

// Bytes the build and fold-back of one parent (n cells) and its child move: build reads the
// parent heights, writes the child heights and zero-fills seven child grids, then reads the
// parent heights again and writes its detail; the fold-back reads the detail and writes the
// parent's heights, deposition and erosion (the child's grids are a quarter and cached).
double pyramid_bytes() {
    double bytes = 0.0;
    double n = double(pyramid_side) * pyramid_side;
    for (int i = 1; i < pyramid_layers; ++i) {
        bytes += n * 4.0 + (n / 4.0) * 4.0 * 8.0 + n * 4.0 * 2.0;  // build
        bytes += n * 4.0 + n * 4.0 * 3.0;                         // fold-back
        n /= 4.0;
    }
    return bytes;
}

void BM_PyramidBuildAndFold(benchmark::State& state) {
    BaseGrids& g = pyramid_grids();
    SpectralLayer base(Resolution{g.side, g.side}, g.heights.data(), nullptr, g.flow.data(), g.deposition.data(),
                       g.erosion.data());
    for (auto _ : state) {
        std::vector<std::unique_ptr<SpectralLayer>> layers;
        SpectralLayer* current = &base;
        for (int i = 1; i < pyramid_layers; ++i) {
            layers.push_back(std::make_unique<SpectralLayer>(current));
            current = layers.back().get();
        }
        while (!layers.empty()) {
            layers.back()->reconstruct_previous_layer<0>(0.01f);
            layers.pop_back();
        }
        benchmark::DoNotOptimize(g.heights.data());
    }
    state.counters["GB/s"] = benchmark::Counter(pyramid_bytes() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PyramidParallelCopyBaseline(benchmark::State& state) {
    // Reads and writes pyramid_bytes() in total: half read, half written.
    const size_t floats = size_t(pyramid_bytes() / 8.0);
    std::vector<float> src(floats, 1.0f), dst(floats, 0.0f);
    constexpr int64_t block = 1 << 16;
    const int64_t blocks = int64_t((floats + block - 1) / block);
    for (auto _ : state) {
        platform::parallel_for(0, blocks, [&](int64_t b) {
            const size_t begin = size_t(b * block);
            const size_t count = std::min(size_t(block), floats - begin);
            std::memcpy(dst.data() + begin, src.data() + begin, count * sizeof(float));
        });
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["GB/s"] = benchmark::Counter(pyramid_bytes() * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_PyramidParallelCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyramidBuildAndFold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
