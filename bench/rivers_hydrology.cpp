// Hydrological correction on 2048 x 2048 and 4096 x 4096 of a rough synthetic terrain: the
// whole run, and its parts (flood, pit pass, pyramid) on the top level. Baselines: a textbook
// priority flood (std::priority_queue, eight neighbours, receivers only) over the same grid,
// timed in the same iterations as ours (BM_Flood prints the ratio), and a parallel copy of the
// grid for the row passes.
#include "host/bridge.h"
#include "rivers/hydrological_correction.h"
#include "rivers/priority_flood.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <vector>

namespace {

const std::vector<float>& terrain(int side) {
    static std::map<int, std::vector<float>> cache;
    auto& t = cache[side];
    if (t.empty()) {
        t.resize(size_t(side) * size_t(side));
#pragma omp parallel for schedule(static)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float u = float(x) / float(side), v = float(y) / float(side);
                float s = 0.0f, amp = 0.5f, f = 3.0f;
                for (int o = 0; o < 7; ++o) {
                    s += amp * std::fabs(std::sin(f * u * 6.2831853f + 1.3f * float(o)) * std::cos(f * v * 6.2831853f + 0.7f * float(o)));
                    amp *= 0.5f;
                    f *= 2.07f;
                }
                const uint32_t hsh = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
                t[size_t(y) * size_t(side) + size_t(x)] = s + float(hsh % 1000u) * 1e-5f;  // fine roughness: many pits
            }
    }
    return t;
}

void BM_HydrologicalCorrection(benchmark::State& state) {
    const int side = int(state.range(0));
    const float mode = float(state.range(1));
    std::vector<float> h;
    for (auto _ : state) {
        state.PauseTiming();
        h = terrain(side);
        state.ResumeTiming();
        rivers::RiversContext context(default_bridge);
        context.hydro = HydroParameters{side, 0, mode};
        rivers::correct_hydrology(context, h.data(), side);
        benchmark::DoNotOptimize(h.data());
    }
    state.counters["cells/s"] = benchmark::Counter(double(side) * side * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A top-level context over a copy of the terrain.
struct TopLevel {
    explicit TopLevel(int side) : h(terrain(side)), context(default_bridge) {
        context.level = new rivers::PyramidLevel(side, h.data(), false);
        context.flood_count = -1;
    }
    std::vector<float> h;
    rivers::RiversContext context;
};

// The textbook priority flood over the same grid: std::priority_queue of (height, index), eight
// neighbours, every cell taken from the first done neighbour that pops; receivers only. The
// arrays are allocated (and touched) before run().
struct TextbookFlood {
    struct Entry {
        float height;
        int index;
        bool operator>(const Entry& o) const { return height > o.height; }
    };
    using Queue = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;

    explicit TextbookFlood(size_t cells) : done(cells, 0), receiver(cells, -1) {
        std::vector<Entry> storage(cells);
        storage.clear();
        q = Queue(std::greater<Entry>(), std::move(storage));
    }

    void run(const std::vector<float>& h, int side) {
        for (int i = 0; i < side; ++i) {
            for (int c : {i, (side - 1) * side + i, i * side, i * side + side - 1}) {
                if (!done[size_t(c)]) {
                    done[size_t(c)] = 1;
                    q.push({h[size_t(c)], c});
                }
            }
        }
        while (!q.empty()) {
            const Entry e = q.top();
            q.pop();
            const int x = e.index % side, y = e.index / side;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= side || ny >= side) continue;
                    const int n = ny * side + nx;
                    if (done[size_t(n)]) continue;
                    done[size_t(n)] = 1;
                    receiver[size_t(n)] = e.index;
                    q.push({h[size_t(n)], n});
                }
        }
    }

    std::vector<unsigned char> done;
    std::vector<int> receiver;
    Queue q;
};

double milliseconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Our flood (seeding and flood_hydro_level on the top level) and the textbook flood, one after
// the other in every iteration; the time is ours, ratio_to_textbook is our total over its total
// and ratio_of_fastest our fastest iteration over its fastest (steadier on a busy machine).
// Allocation of the grids is outside both timings.
void BM_Flood(benchmark::State& state) {
    const int side = int(state.range(0));
    double ours_ms = 0.0, textbook_ms = 0.0;
    double ours_best = 1e300, textbook_best = 1e300;
    for (auto _ : state) {
        auto top = std::make_unique<TopLevel>(side);
        auto t0 = std::chrono::steady_clock::now();
        rivers::seed_border_cells(top->context);
        rivers::flood_hydro_level(top->context);
        const double ours = milliseconds_since(t0);
        benchmark::DoNotOptimize(top->context.level->receivers->data);
        top.reset();
        auto textbook_flood = std::make_unique<TextbookFlood>(size_t(side) * size_t(side));
        t0 = std::chrono::steady_clock::now();
        textbook_flood->run(terrain(side), side);
        const double textbook = milliseconds_since(t0);
        benchmark::DoNotOptimize(textbook_flood->receiver.data());
        state.SetIterationTime(ours / 1000.0);
        ours_ms += ours;
        textbook_ms += textbook;
        ours_best = std::min(ours_best, ours);
        textbook_best = std::min(textbook_best, textbook);
    }
    state.counters["cells/s"] = benchmark::Counter(double(side) * side * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["textbook_ms"] = textbook_ms / double(state.iterations());
    state.counters["ratio_to_textbook"] = ours_ms / textbook_ms;
    state.counters["ratio_of_fastest"] = ours_best / textbook_best;
}

void BM_PitPass(benchmark::State& state) {
    const int side = int(state.range(0));
    TopLevel top(side);
    top.context.hydro.mode = 1.0f;
    rivers::fill_pits_pass(top.context);
    rivers::seed_border_cells(top.context);
    rivers::flood_hydro_level(top.context);
    for (auto _ : state) {
        rivers::fill_pits_pass(top.context);
        rivers::process_pits(top.context);
        benchmark::DoNotOptimize(top.context.level->carve->data);
    }
}

void BM_Pyramid(benchmark::State& state) {
    const int side = int(state.range(0));
    TopLevel top(side);
    const int count = rivers::level_count(side, 2);
    for (auto _ : state) {
        rivers::build_pyramid(top.context, count);
        while (top.context.level->finer) rivers::release_coarsest_level(top.context);
        benchmark::DoNotOptimize(top.h.data());
    }
}

void BM_ParallelCopyBaseline(benchmark::State& state) {
    const int side = int(state.range(0));
    const std::vector<float>& h = terrain(side);
    std::vector<float> out(h.size());
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < side; ++y) std::memcpy(&out[size_t(y) * side], &h[size_t(y) * side], size_t(side) * 4);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(BM_HydrologicalCorrection)->Args({2048, 1})->Args({2048, -1})->Args({4096, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flood)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4.0);
BENCHMARK(BM_PitPass)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pyramid)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParallelCopyBaseline)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
