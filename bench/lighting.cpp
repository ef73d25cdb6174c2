// Shading and the sun-light integral on 4096 x 4096, each with one thread and with all of
// them: time, ray steps per second, core-nanoseconds per ray step, and the all-threads over
// one-thread speed-up.
//
// Ray steps: every ray crosses the grid in `side` steps, and a sweep sends side rays per
// direction, so a sweep over D directions on a grid of side n makes n * n * D steps.
#include "host/bridge.h"
#include "lighting/ao_directions.h"
#include "lighting/lighting.h"
#include "lighting/ao_layer.h"
#include "lighting/sun_positions.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every grid here is side x side cells; shade_steps and integral_steps scale their step counts
// from this same value.
constexpr int side = 4096;
// hardware_concurrency may report 0, so the floor of 1 keeps the thread cap and the "/N" result
// key valid; on a one-core machine both runs use 1 thread and share one key.
const int all_threads = std::max(1, int(std::thread::hardware_concurrency()));

// Built once on first call, rows in parallel, and shared by every benchmark: six octaves of
// sine-times-cosine, amplitude halving from 60 while frequency grows by 2.1 from 3.
std::vector<float>& terrain() {
    static std::vector<float> h = [] {
        std::vector<float> t(size_t(side) * side);
        platform::parallel_for(0, side, [&](int64_t y) {
            for (int x = 0; x < side; ++x) {
                const float u = float(x) / side, v = float(y) / side;
                float s = 0.0f, amp = 60.0f, f = 3.0f;
                for (int o = 0; o < 6; ++o, amp *= 0.5f, f *= 2.1f)
                    s += amp * std::sin(f * u * 6.2831853f + 1.3f * o) * std::cos(f * v * 6.2831853f + 0.7f * o);
                t[size_t(y) * side + size_t(x)] = s;
            }
        });
        return t;
    }();
    return h;
}

// The same record serves both shading variants and the sun-light integral; only use_hybrid_ao
// differs.
ispc_lighting::Parameters shade_record(bool hybrid) {
    ispc_lighting::Parameters p{};
    p.width = p.height = side;
    p.extent = 4096.0f;
    p.height_scale = 1.0f;
    p.light_x = 0.5f;
    p.light_y = 0.3f;
    p.light_z = 0.4f;
    p.shadow_samples = 4;  // 61 samples
    p.sun_size = 0.53f;
    p.use_hybrid_ao = hybrid ? 1 : 0;
    p.ao_level = 3;
    p.hybrid_ao_level = 3;
    p.hybrid_layers = 3;
    p.intensity = p.sun_intensity = p.sky_intensity = 1.0f;
    p.sun_color[0] = p.sun_color[1] = p.sun_color[2] = 1.0f;
    p.sky_color[0] = p.sky_color[1] = p.sky_color[2] = 0.5f;
    p.tint_fallback = 1.0f;
    p.sun_enabled = p.sky_enabled = p.shadows_enabled = p.ao_enabled = 1;
    p.first_day = 0;
    p.last_day = 364;
    p.latitude = 45.0f;
    p.attenuation = 0.17850628f;
    return p;
}

// Shadow steps are n * n * 61, matching the shadow sample count set in shade_record; the AO pass
// runs on a grid shrunk by one halving of the side per extra layer, e.g. 3 layers give 4096 >> 2 =
// 1024.
double shade_steps(bool hybrid) {
    const double n = side;
    const double ao_dirs = ispc_lighting::build_ao_directions(3).set.size();
    const int layers = hybrid ? ispc_lighting::hybrid_layer_count(3, Resolution{side, side}) : 1;
    const double ao_side = double(side >> (layers - 1));
    return n * n * 61.0 + ao_side * ao_side * ao_dirs;
}

// Counted on a grid of half the side, 2048 x 2048, once per sun sample that build_sun_samples
// makes from the plain record.
double integral_steps() {
    const double half = side / 2;
    return half * half * ispc_lighting::build_sun_samples(shade_record(false)).set.size();
}

// Seconds per run keyed "name/threads", written by record during the runs and read by main after
// them.
std::map<std::string, double>& seconds() {
    static std::map<std::string, double> s;
    return s;
}

// Ray steps per second of the whole operation, and the core-nanoseconds one step takes with
// range(0) threads: cycles per step = core_ns_per_step * the clock in GHz.
void record(benchmark::State& state, const std::string& name, double steps, double elapsed) {
    // Each configuration runs one iteration, so this is the whole elapsed time, e.g. under
    // "shade_plain/1".
    seconds()[name + "/" + std::to_string(state.range(0))] = elapsed / double(state.iterations());
    const double per_second = steps * double(state.iterations()) / elapsed;
    state.counters["ray_steps_per_s"] = benchmark::Counter(per_second);
    // Threads times nanoseconds per step: 1e9 steps per second on 8 threads gives 8 core-ns per
    // step.
    state.counters["core_ns_per_step"] = benchmark::Counter(double(state.range(0)) * 1e9 / per_second);
}

void BM_Shade(benchmark::State& state, bool hybrid) {
    // The cap on oneTBB parallelism lasts only as long as `limit`, so it ends with this benchmark.
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, size_t(state.range(0)));
    const size_t cells = size_t(side) * side;
    std::vector<float> diffuse(cells), shadow(cells), ao(cells), r(cells), g(cells), b(cells);
    const ispc_lighting::Parameters p = shade_record(hybrid);
    terrain();  // made before the clock starts
    double elapsed = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The Lighting object is made inside the timed span, so its construction counts towards
        // the time.
        ispc_lighting::Lighting lighting(p, terrain().data(), diffuse.data(), shadow.data(), ao.data(), r.data(),
                                         g.data(), b.data(), nullptr, nullptr, nullptr, default_bridge);
        lighting.shade();
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(r.data());
    }
    // These names must match the list main prints, or the speed-up line for that run is left out.
    record(state, hybrid ? "shade_hybrid" : "shade_plain", shade_steps(hybrid), elapsed);
}

void BM_SunLightIntegral(benchmark::State& state) {
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, size_t(state.range(0)));
    std::vector<float> out(size_t(side) * side);
    const ispc_lighting::Parameters p = shade_record(false);
    terrain();
    double elapsed = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ispc_lighting::Lighting::SunLightIntegral(p, terrain().data(), out.data(), default_bridge);
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(out.data());
    }
    record(state, "sun_light_integral", integral_steps(), elapsed);
}

}  // namespace

// Arg(1) and Arg(all_threads) make the one-thread and all-threads pair that main compares.
BENCHMARK_CAPTURE(BM_Shade, plain_ao, false)->Arg(1)->Arg(all_threads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Shade, hybrid_ao, true)->Arg(1)->Arg(all_threads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SunLightIntegral)->Arg(1)->Arg(all_threads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A main of its own, so the speed-ups can be printed after every benchmark has run and filled
// seconds().
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nall-threads (%d) over one-thread speed-up:\n", all_threads);
    for (const char* name : {"shade_plain", "shade_hybrid", "sun_light_integral"}) {
        const auto one = seconds().find(std::string(name) + "/1");
        const auto all = seconds().find(std::string(name) + "/" + std::to_string(all_threads));
        // A run filtered out on the command line has no entry, and its line is skipped.
        if (one != seconds().end() && all != seconds().end())
            std::printf("  %-20s %.2fx\n", name, one->second / all->second);
    }
    return 0;
}
