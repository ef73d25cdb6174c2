// River generation on 1024 x 1024 and 2048 x 2048 with 200 sources: the whole run with all
// threads and with one (the speed-up is their ratio), the share of each stage, and the noise
// fill alone against a parallel copy of the same bytes.
#include "host/bridge.h"
#include "platform/parallel.h"
#include "platform/simplex_noise.h"
#include "rivers/river_pipeline.h"
#include "rivers/rivers_context.h"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Fills each row with fractal noise in parallel, then subtracts a radial falloff so the terrain
// rises towards the centre: at the centre (dx = dy = 0) a cell is 0.5 + 0.35 * noise, and at a
// corner (dx = dy = -0.5) it loses 0.6 * 0.5 = 0.3 more. The frequency 6 / side keeps the noise
// features in proportion to the side, so both grid sizes get the same shape of relief.
std::vector<float> terrain(int side) {
    std::vector<float> h(size_t(side) * size_t(side));
    platform::FractalNoise relief;
    relief.set_frequency(6.0f / float(side));
    relief.set_octaves(6);
    relief.set_seed(17);
    platform::parallel_for(0, side, [&](int64_t y) {
        float* row = h.data() + y * side;
        relief.fill_row(row, side, int(y));
        for (int x = 0; x < side; ++x) {
            const float dx = float(x) / float(side) - 0.5f, dy = float(y) / float(side) - 0.5f;
            row[x] = 0.5f + 0.35f * row[x] - 0.6f * (dx * dx + dy * dy);
        }
    });
    return h;
}

struct Outputs {
    std::vector<float> heights, mask, depth, bed, red, green, blue;
};

// Copies the input into out.heights on every call, because the pipeline gets the heights as a
// writable pointer; each iteration therefore starts from the same terrain. The six Map objects
// wrap the vectors' own storage, so the vectors must not be resized or freed while the context
// uses them. Resizing to the same size on later calls keeps their storage.
void run_rivers(int side, const std::vector<float>& input, Outputs& out, rivers::RiverStageTimes* times) {
    out.heights = input;
    for (auto* g : {&out.mask, &out.depth, &out.bed, &out.red, &out.green, &out.blue}) g->resize(input.size());
    rivers::RiversContext context(default_bridge);
    const Resolution r{side, side};
    context.river_mask = std::make_unique<Map<float>>(r, out.mask.data());
    context.river_depth = std::make_unique<Map<float>>(r, out.depth.data());
    context.bed_height = std::make_unique<Map<float>>(r, out.bed.data());
    context.flow_red = std::make_unique<Map<float>>(r, out.red.data());
    context.flow_green = std::make_unique<Map<float>>(r, out.green.data());
    context.flow_blue = std::make_unique<Map<float>>(r, out.blue.data());
    // Value-initialised, so every parameter not set below starts at zero.
    RiversParameters p{};
    p.width = p.height = side;
    p.seed = 5;
    p.meandering = 0.2f;
    p.depth = 0.2f;
    p.source_count = 200;
    p.trace_amount = 0.5f;
    p.variation = 0.3f;
    p.bed_output = 1;
    context.params = p;
    rivers::generate_rivers(context, side, out.heights.data(), nullptr, times);
}

// A second range of 0 means every hardware thread. The global_control caps TBB only while `limit`
// is in scope, while the OpenMP count stays set until it is reset at the end.
void BM_Rivers(benchmark::State& state) {
    const int side = int(state.range(0));
    const int threads = state.range(1) == 0 ? int(std::thread::hardware_concurrency()) : int(state.range(1));
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, size_t(threads));
    omp_set_num_threads(threads);
    // The terrain is built once, outside the timed loop.
    const std::vector<float> input = terrain(side);
    Outputs out;
    rivers::RiverStageTimes times;
    for (auto _ : state) {
        run_rivers(side, input, out, &times);
        benchmark::DoNotOptimize(out.heights.data());
    }
    // Each stage's share is its time over the sum of the six stages, so the shares add up to 100
    // %.
    const double total = times.sources_and_noise + times.pyramid + times.coarse_levels + times.top_flood +
                         times.finest_traces + times.outputs;
    state.counters["threads"] = threads;
    state.counters["noise%"] = 100.0 * times.sources_and_noise / total;
    state.counters["pyramid%"] = 100.0 * times.pyramid / total;
    state.counters["coarse%"] = 100.0 * times.coarse_levels / total;
    state.counters["flood%"] = 100.0 * times.top_flood / total;
    state.counters["traces%"] = 100.0 * times.finest_traces / total;
    state.counters["outputs%"] = 100.0 * times.outputs / total;
    // Puts the OpenMP thread count back to the hardware count, so that benchmarks run later in the
    // process are not left with one thread.
    omp_set_num_threads(int(std::thread::hardware_concurrency()));
}

// The noise fill of one run's size against a parallel copy of as many bytes.
void BM_NoiseFill(benchmark::State& state) {
    // Frequency 64 / side with three octaves, which differs from the relief settings used in
    // terrain().
    const int side = int(state.range(0));
    std::vector<float> grid(size_t(side) * size_t(side));
    platform::FractalNoise noise;
    noise.set_frequency(64.0f / float(side));
    noise.set_octaves(3);
    noise.set_seed(5);
    for (auto _ : state) {
        platform::parallel_for(0, side, [&](int64_t y) { noise.fill_row(grid.data() + y * side, side, int(y)); });
        benchmark::DoNotOptimize(grid.data());
    }
}

// Has the same row-parallel shape as the noise fill, but each row is one memcpy of side floats. At
// 1024 that is 4 KiB per row and 4 MiB per pass, so the pass shows the cost of the loop and of
// memory traffic alone.
void BM_ParallelCopyBaseline(benchmark::State& state) {
    const int side = int(state.range(0));
    std::vector<float> a(size_t(side) * size_t(side), 1.0f), b(a.size());
    for (auto _ : state) {
        platform::parallel_for(0, side, [&](int64_t y) {
            std::memcpy(b.data() + y * side, a.data() + y * side, size_t(side) * sizeof(float));
        });
        benchmark::DoNotOptimize(b.data());
    }
}

}  // namespace

// Args are (side, threads), and 0 means all threads. Iterations(2) fixes the count for these long
// runs. Real time is wall-clock time, which is what the ratio of the all-threads run to the
// one-thread run needs.
BENCHMARK(BM_Rivers)->Args({1024, 0})->Args({1024, 1})->Args({2048, 0})->Args({2048, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_NoiseFill)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelCopyBaseline)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
