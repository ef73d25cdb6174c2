// Lighting kernels per variant, all threads. Sweeps: 4096 x 4096 with 8 directions (fewer
// fronts than threads: each front cut into ray tasks) and with 64 (groups of fronts holding
// bands of rows), reported as lane-steps per second (one per cell and direction); the
// directions step along y, so the time is the march's alone, without transposed copies. Row
// kernels: 8192 x 8192 against a parallel copy of the bytes each kernel touches (the row
// kernels are memory-bound, so the copy is the floor). At the end, every kernel's time per
// variant (the least over repetitions) and how much faster the 16-lane variant is than the
// 4-lane one.
#include "grid/map.h"
#include "lighting/kernels/lighting_variants.h"
#include "lighting/ray_sweeps.h"
#include "platform/parallel.h"
#include "platform/simd_level.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using lighting_kernels::KernelTable;
using platform::SimdVariant;

const KernelTable* table_or_skip(benchmark::State& state) {
    const auto v = static_cast<SimdVariant>(state.range(0));
    if (!platform::simd_variant_supported(v)) {
        state.SkipWithError("variant not supported on this processor");
        return nullptr;
    }
    state.SetLabel(platform::simd_variant_name(v));
    return &lighting_kernels::kernel_table(v);
}

// Seconds per iteration by kernel and variant: the least over repetitions.
std::map<std::string, std::map<SimdVariant, double>>& timings() {
    static std::map<std::string, std::map<SimdVariant, double>> t;
    return t;
}

// Runs work() once per iteration, timing it for the summary.
template <class Work>
void timed_loop(benchmark::State& state, const std::string& kernel, Work&& work) {
    double elapsed = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        benchmark::ClobberMemory();
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double per = elapsed / double(state.iterations());
    auto& slot = timings()[kernel].emplace(static_cast<SimdVariant>(state.range(0)), per).first->second;
    slot = std::min(slot, per);
}

// ---- Sweeps ----

constexpr int32_t kSweepSide = 4096;
constexpr int32_t kMostDirections = 64;

struct SweepScene {
    Map<float> heights{Resolution{kSweepSide, kSweepSide}};
    Map<float> nx{Resolution{kSweepSide, kSweepSide}}, ny{Resolution{kSweepSide, kSweepSide}},
        nz{Resolution{kSweepSide, kSweepSide}};
    std::vector<float> dx, dy, dz, ox, oy;
    SweepScene() {
        platform::parallel_for(0, kSweepSide, [&](int64_t y) {
            for (int32_t x = 0; x < kSweepSide; ++x) {
                const float fx = float(x) * 0.01f, fy = float(y) * 0.013f;
                heights.at(x, int32_t(y)) = 40.0f * std::sin(fx) * std::cos(fy) + 7.0f * std::sin(3.1f * fx + fy);
                nx.at(x, int32_t(y)) = 0.0f;
                ny.at(x, int32_t(y)) = 0.0f;
                nz.at(x, int32_t(y)) = 1.0f;
            }
        });
        for (int d = 0; d < kMostDirections; ++d) {
            // Within 40 degrees of the y axis, towards +y and -y by turns: every front steps
            // along y and marches on the grid itself, with no transposed copies to make.
            const float turn = float(d / 2 * 13 % 32) / 32.0f - 0.5f;
            const float a = (d % 2 ? -1.5707964f : 1.5707964f) + turn * 1.3962634f;
            dx.push_back(std::cos(a) * 0.8f);
            dy.push_back(std::sin(a) * 0.8f);
            dz.push_back(0.6f);
            ox.push_back(0.5f);
            oy.push_back(0.5f);
        }
    }
};

SweepScene& scene() {
    static SweepScene s;
    return s;
}

// A whole sweep of the first range(1) directions with one variant's march kernels, cut into
// tasks as the lighting driver cuts it.
template <bool kIrradiance>
void BM_Sweep(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    SweepScene& s = scene();
    const int32_t count = static_cast<int32_t>(state.range(1));
    Map<int32_t> out(Resolution{kSweepSide, kSweepSide}, 0);
    const ispc_lighting::SweepKernels kernels{k->march_shadows, k->march_irradiance};
    const ispc_lighting::SweepDirections dirs{s.dx.data(), s.dy.data(), s.dz.data(), s.ox.data(),
                                              s.oy.data(), nullptr,     count};
    const float scale = 0.5f;
    const std::string name = std::string(kIrradiance ? "sweep irradiance" : "sweep shadows") + ", " +
                             std::to_string(count) + " directions";
    timed_loop(state, name, [&] {
        if (kIrradiance)
            ispc_lighting::sweep_sums(kernels, s.heights.data, s.nx.data, s.ny.data, s.nz.data, kSweepSide, dirs, scale,
                                      out.data);
        else
            ispc_lighting::sweep_counts(kernels, s.heights.data, kSweepSide, dirs, scale, out.data);
    });
    state.counters["lane_steps"] =
        benchmark::Counter(double(count) * kSweepSide * kSweepSide, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- Row kernels ----

constexpr int32_t kRowSide = 8192;

struct RowScene {
    Resolution r{kRowSide, kRowSide};
    Map<float> heights{r}, a{r}, b{r}, c{r}, d{r}, e{r}, f{r};
    Map<int32_t> counts{r};
    RowScene() {
        platform::parallel_for(0, kRowSide, [&](int64_t y) {
            for (int32_t x = 0; x < kRowSide; ++x) {
                const float v = float((x * 7 + int32_t(y) * 13) % 1000) * 0.01f;
                for (Map<float>* m : {&heights, &a, &b, &c, &d, &e, &f}) m->at(x, int32_t(y)) = v;
                counts.at(x, int32_t(y)) = (x * 31 + int32_t(y)) % 977 - 100;
            }
        });
    }
};

RowScene& rows() {
    static RowScene s;
    return s;
}

// Reads `inputs` grids and writes `outputs` grids, row by row in parallel: the bytes a row
// kernel with that many input and output grids touches.
void BM_CopyBaseline(benchmark::State& state) {
    RowScene& s = rows();
    const int inputs = int(state.range(0)), outputs = int(state.range(1));
    const float* in[3] = {s.heights.data, s.a.data, s.b.data};
    float* out[3] = {s.d.data, s.e.data, s.f.data};
    for (auto _ : state) {
        platform::parallel_for(0, kRowSide, [&](int64_t y) {
            const int64_t o = y * kRowSide;
            for (int j = 0; j < outputs; ++j) {
                float* dst = out[j] + o;
                if (inputs == 1 || j > 0) {
                    std::memcpy(dst, in[j % inputs] + o, sizeof(float) * kRowSide);
                    continue;
                }
                for (int32_t x = 0; x < kRowSide; ++x) {
                    float sum = in[0][o + x];
                    for (int i = 1; i < inputs; ++i) sum += in[i][o + x];
                    dst[x] = sum;
                }
            }
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(inputs + outputs) * kRowSide * kRowSide * 4);
}

template <class Row>
void run_rows(benchmark::State& state, const char* kernel, int touched_grids, Row&& row) {
    timed_loop(state, kernel, [&] { platform::parallel_for(0, kRowSide, [&](int64_t y) { row(int32_t(y)); }); });
    state.SetBytesProcessed(state.iterations() * int64_t(touched_grids) * kRowSide * kRowSide * 4);
}

void BM_NormalsRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, "normals row", 4, [&](int32_t y) {
        k->normals_row(kRowSide, kRowSide, -1.0f, 1.0f, 2.0f, s.heights.data, s.a.data, s.b.data, s.c.data, y);
    });
}

void BM_DiffuseRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, "diffuse row", 4, [&](int32_t y) {
        k->diffuse_row(kRowSide, 0.3f, 0.4f, 0.8f, s.a.data, s.b.data, s.c.data, s.d.data, y);
    });
}

void BM_ComposeRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    const float sun[3] = {1.0f, 0.9f, 0.8f}, sky[3] = {0.2f, 0.3f, 0.5f};
    run_rows(state, "compose row", 6, [&](int32_t y) {
        k->compose_row(kRowSide, s.heights.data, s.a.data, s.b.data, nullptr, nullptr, nullptr, s.d.data, s.e.data,
                       s.f.data, sun, sky, 1.0f, 1, 1, 1, 1, y);
    });
}

void BM_ResolveCountsRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, "resolve counts row", 2,
             [&](int32_t y) { k->resolve_counts_row(kRowSide, s.counts.data, s.d.data, 0.25f, y); });
}

void BM_ResolveAccumRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, "resolve accum row", 2,
             [&](int32_t y) { k->resolve_accum_row(kRowSide, s.counts.data, s.d.data, 0.25f, y); });
}

constexpr SimdVariant kVariants[] = {SimdVariant::avx512, SimdVariant::avx2, SimdVariant::sse42, SimdVariant::sse2};

void variants(benchmark::internal::Benchmark* b) {
    for (SimdVariant v : kVariants) b->Arg(int64_t(v));
}

void sweep_variants(benchmark::internal::Benchmark* b) {
    for (int64_t directions : {8, kMostDirections})
        for (SimdVariant v : kVariants) b->Args({int64_t(v), directions});
}

void print_summary() {
    std::printf("\nms per run (least over repetitions); last column: 4-lane (sse42) time over 16-lane time\n");
    std::printf("%-34s %9s %9s %9s %9s %7s\n", "kernel", "avx512", "avx2", "sse42", "sse2", "16/4");
    for (const auto& [kernel, by_variant] : timings()) {
        std::printf("%-34s", kernel.c_str());
        for (SimdVariant v : kVariants) {
            const auto t = by_variant.find(v);
            if (t == by_variant.end())
                std::printf(" %9s", "-");
            else
                std::printf(" %9.2f", t->second * 1e3);
        }
        const auto wide = by_variant.find(SimdVariant::avx512), narrow = by_variant.find(SimdVariant::sse42);
        if (wide != by_variant.end() && narrow != by_variant.end())
            std::printf(" %6.2fx", narrow->second / wide->second);
        std::printf("\n");
    }
}

}  // namespace

BENCHMARK(BM_Sweep<false>)
    ->Name("BM_SweepShadows")
    ->Apply(sweep_variants)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Sweep<true>)
    ->Name("BM_SweepIrradiance")
    ->Apply(sweep_variants)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// (inputs, outputs): normals 1/3, diffuse 3/1, compose 3/3, resolve 1/1.
BENCHMARK(BM_CopyBaseline)->Args({1, 3})->Args({3, 1})->Args({3, 3})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalsRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffuseRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveCountsRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveAccumRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
