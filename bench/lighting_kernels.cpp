// Lighting kernels per variant, all threads. Sweeps: 4096 x 4096, 8 directions, reported as
// lane-steps per second (rays x steps, one per cell and direction). Row kernels: 8192 x 8192 against a parallel copy of
// the bytes each kernel touches (the row kernels are memory-bound, so the copy is the floor).
#include "grid/map.h"
#include "lighting/kernels/lighting_variants.h"
#include "lighting/ray_sweeps.h"
#include "platform/parallel.h"
#include "platform/simd_level.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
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

// ---- Sweeps ----

constexpr int32_t kSweepSide = 4096;
constexpr int32_t kDirections = 8;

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
        for (int d = 0; d < kDirections; ++d) {
            const float a = 0.7f + float(d) * 0.785398f;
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

// A whole sweep of the 8 directions with one variant's march kernels, cut into tasks as the
// lighting driver cuts it (x-major directions on transposed copies).
template <bool kIrradiance>
void BM_Sweep(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    SweepScene& s = scene();
    Map<int32_t> out(Resolution{kSweepSide, kSweepSide}, 0);
    const ispc_lighting::SweepKernels kernels{k->march_shadows, k->march_irradiance};
    const ispc_lighting::SweepDirections dirs{s.dx.data(), s.dy.data(), s.dz.data(), s.ox.data(),
                                              s.oy.data(), nullptr,     kDirections};
    const float scale = 0.5f;
    for (auto _ : state) {
        if (kIrradiance)
            ispc_lighting::sweep_sums(kernels, s.heights.data, s.nx.data, s.ny.data, s.nz.data, kSweepSide, dirs, scale,
                                      out.data);
        else
            ispc_lighting::sweep_counts(kernels, s.heights.data, kSweepSide, dirs, scale, out.data);
        benchmark::ClobberMemory();
    }
    state.counters["lane_steps"] = benchmark::Counter(double(kDirections) * kSweepSide * kSweepSide,
                                                      benchmark::Counter::kIsIterationInvariantRate);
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
void run_rows(benchmark::State& state, int touched_grids, Row&& row) {
    for (auto _ : state) {
        platform::parallel_for(0, kRowSide, [&](int64_t y) { row(int32_t(y)); });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(touched_grids) * kRowSide * kRowSide * 4);
}

void BM_NormalsRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, 4, [&](int32_t y) {
        k->normals_row(kRowSide, kRowSide, -1.0f, 1.0f, 2.0f, s.heights.data, s.a.data, s.b.data, s.c.data, y);
    });
}

void BM_DiffuseRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, 4, [&](int32_t y) {
        k->diffuse_row(kRowSide, 0.3f, 0.4f, 0.8f, s.a.data, s.b.data, s.c.data, s.d.data, y);
    });
}

void BM_ComposeRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    const float sun[3] = {1.0f, 0.9f, 0.8f}, sky[3] = {0.2f, 0.3f, 0.5f};
    run_rows(state, 6, [&](int32_t y) {
        k->compose_row(kRowSide, s.heights.data, s.a.data, s.b.data, nullptr, nullptr, nullptr, s.d.data, s.e.data,
                       s.f.data, sun, sky, 1.0f, 1, 1, 1, 1, y);
    });
}

void BM_ResolveCountsRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, 2, [&](int32_t y) { k->resolve_counts_row(kRowSide, s.counts.data, s.d.data, 0.25f, y); });
}

void BM_ResolveAccumRow(benchmark::State& state) {
    const KernelTable* k = table_or_skip(state);
    if (!k) return;
    RowScene& s = rows();
    run_rows(state, 2, [&](int32_t y) { k->resolve_accum_row(kRowSide, s.counts.data, s.d.data, 0.25f, y); });
}

void variants(benchmark::internal::Benchmark* b) {
    for (SimdVariant v : {SimdVariant::avx512, SimdVariant::avx2, SimdVariant::sse42, SimdVariant::sse2})
        b->Arg(int64_t(v));
}

}  // namespace

BENCHMARK(BM_Sweep<false>)->Name("BM_SweepShadows")->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sweep<true>)->Name("BM_SweepIrradiance")->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
// (inputs, outputs): normals 1/3, diffuse 3/1, compose 3/3, resolve 1/1.
BENCHMARK(BM_CopyBaseline)->Args({1, 3})->Args({3, 1})->Args({3, 3})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NormalsRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiffuseRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComposeRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveCountsRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolveAccumRow)->Apply(variants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
