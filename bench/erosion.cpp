// Erosion benchmarks.
//
// Runs: a whole request on 1024 x 1024 and 4096 x 4096 with a realistic record, with and
// without a mask, on all threads and on one; reported with the peak memory the run added,
// per cell. The engine is driven exactly as the export drives it, and once more on 4096 x 4096
// without the export's result check (check 0). Droplet throughput is
// measured on a run whose pyramid is the base alone, where the flow grid counts every
// recorded point.
//
// On a machine shared with other work a speed-up says as much about the cores left over as
// about the code, so every run also reports cpus_used (process CPU time over wall time), and
// ComputeOnlyLoops gives the speed-up the machine allows at the moment for loops as short as
// the erosion's waves, with no memory traffic and no shared cells.
//
// Result check: the copy of the four host grids taken before a run and the scan for values
// that are not finite after it, on 4096 x 4096, to set beside the whole request's time.
//
// Pyramid: building seven layers over an 8192 x 8192 base and folding them back, against a
// parallel copy of as many bytes as the pass reads and writes (the pass is memory-bound, so
// the copy is its floor).
#include "erosion_record.h"
#include "erosion/parallel_erosion.h"
#include "erosion/erosion_layer.h"
#include "erosion/finite_results.h"
#include "host/bridge.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <cmath>
#include <cstdlib>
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

// CPU time (user + system) of the whole process, in seconds.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Process CPU time over wall time between construction and cpus_used().
class CpuUse {
public:
    double cpus_used() const {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        return wall > 0.0 ? (process_cpu_seconds() - cpu_) / wall : 0.0;
    }

private:
    double cpu_ = process_cpu_seconds();
    std::chrono::steady_clock::time_point wall_ = std::chrono::steady_clock::now();
};

// Resident memory of the process, in bytes.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

// Polls the resident size while alive and keeps its peak.
class PeakMemory {
public:
    PeakMemory() : start_(resident_bytes()), peak_(start_), poller_([this] {
        while (!stop_.load()) {
            peak_ = std::max(peak_.load(), resident_bytes());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }) {}
    double added() {
        stop_ = true;
        if (poller_.joinable()) poller_.join();
        return peak_.load() - start_;
    }
    ~PeakMemory() { added(); }

private:
    double start_;
    std::atomic<double> peak_;
    std::atomic<bool> stop_{false};
    std::thread poller_;
};

parallel_erosion::Parameters realistic(int side) {
    parallel_erosion::Parameters p = realistic_record(side, side);
    p.terrain_size = 10000.0f;
    p.vertical_scale = 2000.0f;
    p.feature_size = 0.05f * p.terrain_size;
    p.iterations = 50.0f;
    p.seed = 2024;
    return p;
}

struct Terrain {
    int side;
    std::vector<float> heights, mask;
    explicit Terrain(int n) : side(n), heights(size_t(n) * n), mask(size_t(n) * n) {
        platform::parallel_for(0, n, [&](int64_t y) {
            for (int x = 0; x < n; ++x) {
                const float u = float(x) / float(n) * 6.2831853f, v = float(y) / float(n) * 6.2831853f;
                float h = 0.0f, amp = 0.5f, f = 2.0f;
                for (int o = 0; o < 6; ++o) {
                    h += amp * std::fabs(std::sin(f * u + 1.3f * float(o)) * std::cos(f * v + 0.7f * float(o)));
                    amp *= 0.5f;
                    f *= 2.1f;
                }
                heights[size_t(y) * n + x] = h + 0.3f * u / 6.2831853f;
                mask[size_t(y) * n + x] = std::clamp(1.5f - 2.0f * std::fabs(u / 6.2831853f - 0.5f), 0.0f, 1.0f);
            }
        });
    }
};

Terrain& terrain(int side) {
    static Terrain small(1024);
    if (side == 1024) return small;
    static Terrain large(4096);
    return large;
}

// One request as the export runs it (or, unchecked, the engine alone without the result
// check), on copies of the host grids. Returns the flow grid.
std::vector<float> erode_once(const parallel_erosion::Parameters& p, bool with_mask, double* peak_added,
                              bool checked = true) {
    Terrain& t = terrain(p.width);
    std::vector<float> heights = t.heights;
    std::vector<float> flow(heights.size(), 0.0f), deposition(heights.size()), erosion(heights.size());
    PeakMemory peak;
    const parallel_erosion::ResultGrids grids{{p.width, p.height}, heights.data(), flow.data(), deposition.data(),
                                              erosion.data()};
    const float* mask = with_mask ? t.mask.data() : nullptr;
    if (checked) {
        if (!parallel_erosion::erode_keeping_finite_results(p, grids, mask, sanitize_bridge(nullptr))) std::abort();
    } else {
        parallel_erosion::ParallelErosion engine(p, heights.data(), mask, flow.data(), deposition.data(),
                                                 erosion.data(), sanitize_bridge(nullptr));
        engine.erode();
    }
    if (peak_added) *peak_added = peak.added();
    return flow;
}

// What the result check adds to a finished request: the snapshot of the four grids and the
// scan, with all threads.
void BM_ResultCheck(benchmark::State& state) {
    const int side = int(state.range(0));
    Terrain& t = terrain(side);
    std::vector<float> heights = t.heights, flow(heights.size(), 0.5f), deposition(heights.size(), 0.25f),
                       erosion(heights.size(), 0.125f);
    const parallel_erosion::ResultGrids grids{{side, side}, heights.data(), flow.data(), deposition.data(),
                                              erosion.data()};
    for (auto _ : state) {
        const parallel_erosion::ResultSnapshot snapshot(grids);
        if (!parallel_erosion::results_finite(grids)) std::abort();
        benchmark::DoNotOptimize(&snapshot);
    }
    state.counters["GB/s"] = benchmark::Counter(double(side) * side * 16.0 * 3.0,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// args: side, mask (0/1), threads (0 = all), check (1: as the export, 0: the engine alone)
void BM_Erode(benchmark::State& state) {
    const int side = int(state.range(0));
    const bool with_mask = state.range(1) != 0;
    const int threads = state.range(2) ? int(state.range(2)) : int(std::thread::hardware_concurrency());
    const bool checked = state.range(3) != 0;
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, size_t(threads));
    const parallel_erosion::Parameters p = realistic(side);
    terrain(side);
    double peak = 0.0;
    const CpuUse use;
    for (auto _ : state) benchmark::DoNotOptimize(erode_once(p, with_mask, &peak, checked));
    state.counters["cpus_used"] = use.cpus_used();
    state.counters["peak_bytes_per_cell"] = peak / (double(side) * side);
    state.counters["threads"] = threads;
}

// arg: threads (0 = all). 2000 loops of 400 items of about a microsecond each: the size of the
// waves of a 1024 x 1024 run, with nothing but arithmetic in them.
void BM_ComputeOnlyLoops(benchmark::State& state) {
    const int threads = state.range(0) ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, size_t(threads));
    std::vector<float> out(400);
    const CpuUse use;
    for (auto _ : state) {
        for (int loop = 0; loop < 2000; ++loop) {
            platform::parallel_for(0, int64_t(out.size()), [&](int64_t i) {
                float v = float(i + loop);
                for (int k = 0; k < 250; ++k) v = std::sqrt(v * 1.0001f + 1.0f);
                out[size_t(i)] = v;
            });
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cpus_used"] = use.cpus_used();
    state.counters["threads"] = threads;
}

// The base alone (level count 1): visits of every recorded point end in the flow grid.
void BM_DropletThroughput(benchmark::State& state) {
    const int side = int(state.range(0));
    parallel_erosion::Parameters p = realistic(side);
    p.feature_size = 2.0f * p.terrain_size / float(side);  // level count 1
    p.iterations = 10.0f;
    p.shape_strength = 0.0f;
    double points = 0.0;
    for (auto _ : state) {
        const std::vector<float> flow = erode_once(p, false, nullptr);
        state.PauseTiming();
        points = 0.0;
        // Scaled by 1/1000 and capped at 1; cells near the cap are rare on this terrain.
        for (float f : flow) points += double(f) * 1000.0;
        state.ResumeTiming();
    }
    state.counters["points_per_s"] = benchmark::Counter(points, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_Erode)
    ->ArgNames({"side", "mask", "threads", "check"})
    ->Args({1024, 0, 0, 1})
    ->Args({1024, 1, 0, 1})
    ->Args({1024, 0, 1, 1})
    ->Args({4096, 0, 0, 1})
    ->Args({4096, 0, 0, 0})
    ->Args({4096, 1, 0, 1})
    ->Args({4096, 0, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ResultCheck)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeOnlyLoops)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DropletThroughput)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PyramidParallelCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyramidBuildAndFold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
