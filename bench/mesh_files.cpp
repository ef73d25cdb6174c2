// Mesh files and point clouds:
// - the Delaunay triangulation of 1,000,000 uniform random points, single-threaded, against
//   the npm package delaunator run under node on the same points (installed on first use
//   into build/npm; the ratio is our mean time over its mean time);
#include "platform/delaunay.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path repo_dir = fs::path(__FILE__).parent_path().parent_path();

constexpr size_t cloud_size = 1000000;

const std::vector<double>& uniform_cloud() {
    static const std::vector<double> coords = [] {
        std::mt19937_64 rng(20240611);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::vector<double> c(2 * cloud_size);
        for (double& v : c) v = u(rng);
        return c;
    }();
    return coords;
}

std::string run_command(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, pipe)) out += buf;
        pclose(pipe);
    }
    return out;
}

// Mean milliseconds of delaunator on the same cloud, or a negative value when node or the
// package is unavailable.
double delaunator_mean_ms(size_t* triangles) {
    static double mean = -1.0;
    static size_t count = 0;
    static bool measured = false;
    if (!measured) {
        measured = true;
        const fs::path modules = repo_dir / "build" / "npm" / "node_modules";
        if (!fs::exists(modules / "delaunator"))
            std::system(("npm install --silent --prefix '" + (repo_dir / "build" / "npm").string() + "' delaunator@5 >&2").c_str());
        const fs::path points = fs::temp_directory_path() / "tellus_bench_cloud.f64";
        {
            const auto& c = uniform_cloud();
            std::ofstream f(points, std::ios::binary);
            f.write(reinterpret_cast<const char*>(c.data()), std::streamsize(c.size() * sizeof(double)));
        }
        const std::string out = run_command("node '" + (repo_dir / "bench" / "delaunator_baseline.mjs").string() + "' '" +
                                            modules.string() + "' '" + points.string() + "' 5");
        fs::remove(points);
        double min_ms = 0;
        if (std::sscanf(out.c_str(), "triangles %zu mean_ms %lf min_ms %lf", &count, &mean, &min_ms) != 3) mean = -1.0;
    }
    if (triangles) *triangles = count;
    return mean;
}

void BM_DelaunayUniform1M(benchmark::State& state) {
    const auto& coords = uniform_cloud();
    double total_ms = 0;
    size_t runs = 0, triangles = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto tris = platform::delaunay_triangulate(coords);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
        triangles = tris.size() / 3;
        benchmark::DoNotOptimize(tris.data());
    }
    size_t baseline_triangles = 0;
    const double baseline = delaunator_mean_ms(&baseline_triangles);
    state.counters["triangles"] = double(triangles);
    if (baseline > 0) {
        state.counters["delaunator_ms"] = baseline;
        state.counters["ratio_to_delaunator"] = total_ms / double(runs) / baseline;
        if (baseline_triangles != triangles) state.SetLabel("triangle counts differ from delaunator");
    } else {
        state.SetLabel("node or delaunator unavailable: no ratio");
    }
}

}  // namespace

BENCHMARK(BM_DelaunayUniform1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
