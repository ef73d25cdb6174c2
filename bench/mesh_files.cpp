// Mesh files and point clouds:
// - the Delaunay triangulation of 1,000,000 uniform random points and of 1,000,000 points in
//   200 clusters, single-threaded, against the npm package delaunator run under node on the
//   same points (installed on first use into build/npm; the ratio is our mean time over its
//   mean time);
// - saving a 4096 x 4096 regular-grid mesh as OBJ (the body of MeshPort_Save) against the
//   mesh library's own OBJ exporter writing the same mesh (its scene built beforehand, not
//   timed); the ratio is the exporter's time over ours;
// - loading that mesh saved as binary PLY (the body of MeshPort_Load, which reads it in the
//   helper process tellus-mesh-reader) against the loader as it was before the helper: the
//   mesh library reading the same file in this process with the same post-processing, the
//   mesh copied into a record. Each iteration times both, one after the other; the ratio is
//   our time over the in-process time;
// - loading that mesh saved as OBJ by our writer (the body of MeshPort_Load, which reads it
//   with the OBJ reader in tellus-mesh-reader) against the loader as it was before: the same
//   OBJ reading (ObjReading) in this process, the mesh written into a record and its indices
//   checked. Each iteration times both, in turns first; the ratio is our time over the
//   in-process time.
#include "binary_ply.h"
#include "host/bridge.h"
#include "in_process_mesh_read.h"
#include "mesh/mesh_loader.h"
#include "mesh/mesh_record.h"
#include "mesh/mesh_saver.h"
#include "mesh/obj_reading.h"
#include "mesh/regular_mesher.h"
#include "mesh/scene_export.h"
#include "platform/delaunay.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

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

// 1,000,000 points in 200 normally distributed clusters of random spreads (0.001 to 0.03)
// around uniform random centres in the unit square.
const std::vector<double>& clustered_cloud() {
    static const std::vector<double> coords = [] {
        std::mt19937_64 rng(20240612);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        constexpr int clusters = 200;
        std::vector<double> cx(clusters), cy(clusters), spread(clusters);
        for (int k = 0; k < clusters; ++k) cx[k] = u(rng), cy[k] = u(rng), spread[k] = 0.001 * std::pow(30.0, u(rng));
        std::normal_distribution<double> g(0.0, 1.0);
        std::vector<double> c(2 * cloud_size);
        for (size_t i = 0; i < cloud_size; ++i) {
            const size_t k = i % clusters;
            c[2 * i] = cx[k] + spread[k] * g(rng);
            c[2 * i + 1] = cy[k] + spread[k] * g(rng);
        }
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

// Mean milliseconds of delaunator on a cloud (measured once per cloud), or a negative value
// when node or the package is unavailable; its fastest run into *fastest.
double delaunator_mean_ms(const std::vector<double>& cloud, size_t* triangles, double* fastest) {
    struct Measured {
        double mean = -1.0, fastest = -1.0;
        size_t count = 0;
    };
    static std::map<const std::vector<double>*, Measured> measured;
    if (!measured.count(&cloud)) {
        Measured& m = measured[&cloud];
        const fs::path modules = repo_dir / "build" / "npm" / "node_modules";
        if (!fs::exists(modules / "delaunator"))
            std::system(("npm install --silent --prefix '" + (repo_dir / "build" / "npm").string() + "' delaunator@5 >&2").c_str());
        const fs::path points = fs::temp_directory_path() / ("tellus_bench_cloud_" + std::to_string(getpid()) + ".f64");
        {
            std::ofstream f(points, std::ios::binary);
            f.write(reinterpret_cast<const char*>(cloud.data()), std::streamsize(cloud.size() * sizeof(double)));
        }
        const std::string out = run_command("node '" + (repo_dir / "bench" / "delaunator_baseline.mjs").string() + "' '" +
                                            modules.string() + "' '" + points.string() + "' 5");
        fs::remove(points);
        if (std::sscanf(out.c_str(), "triangles %zu mean_ms %lf min_ms %lf", &m.count, &m.mean, &m.fastest) != 3) m.mean = -1.0;
    }
    const Measured& m = measured[&cloud];
    *triangles = m.count;
    *fastest = m.fastest;
    return m.mean;
}

// Our triangulation of a cloud, single-threaded, against delaunator on the same points:
// ratio_to_delaunator is our mean over its mean, ratio_of_fastest our fastest run over its
// fastest (steadier on a busy machine).
void delaunay_against_delaunator(benchmark::State& state, const std::vector<double>& coords) {
    double total_ms = 0, fastest_ms = 1e300;
    size_t runs = 0, triangles = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto tris = platform::delaunay_triangulate(coords);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        total_ms += ms;
        fastest_ms = std::min(fastest_ms, ms);
        ++runs;
        triangles = tris.size() / 3;
        benchmark::DoNotOptimize(tris.data());
    }
    size_t baseline_triangles = 0;
    double baseline_fastest = 0;
    const double baseline = delaunator_mean_ms(coords, &baseline_triangles, &baseline_fastest);
    state.counters["triangles"] = double(triangles);
    if (baseline > 0) {
        state.counters["delaunator_ms"] = baseline;
        state.counters["ratio_to_delaunator"] = total_ms / double(runs) / baseline;
        state.counters["ratio_of_fastest"] = fastest_ms / baseline_fastest;
        if (baseline_triangles != triangles) state.SetLabel("triangle counts differ from delaunator");
    } else {
        state.SetLabel("node or delaunator unavailable: no ratio");
    }
}

void BM_DelaunayUniform1M(benchmark::State& state) { delaunay_against_delaunator(state, uniform_cloud()); }

void BM_DelaunayClustered1M(benchmark::State& state) { delaunay_against_delaunator(state, clustered_cloud()); }

constexpr uint32_t grid_side = 4096;

MeshRecord& grid_mesh() {
    static MeshRecord mesh = [] {
        std::vector<float> heights(size_t(grid_side) * grid_side);
        for (uint32_t y = 0; y < grid_side; ++y)
            for (uint32_t x = 0; x < grid_side; ++x)
                heights[size_t(y) * grid_side + x] = 0.5f + 0.25f * std::sin(0.01f * float(x)) * std::cos(0.013f * float(y));
        mesh_port::Parameters p{};
        p.width = p.height = grid_side;
        p.height_divisor = 1.0f;
        p.height_multiplier = 0.2f;
        return MeshRecord(mesh_port::heightmap_to_mesh(heights.data(), p, default_bridge));
    }();
    return mesh;
}

ExportSettings obj_settings() {
    ExportSettings s{};
    s.x1 = s.y1 = 1.0f;
    s.scale = 1000.0f;
    return s;
}

const fs::path obj_path = fs::temp_directory_path() / "tellus_bench_grid.obj";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds the mesh library's OBJ exporter takes for the grid mesh (measured once).
double assimp_obj_seconds() {
    static const double seconds = [] {
        const ExportScene scene = build_export_scene(*grid_mesh(), obj_settings());
        Assimp::Exporter exporter;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = exporter.Export(scene.get(), "obj", obj_path.string(), 0) == aiReturn_SUCCESS;
        const double s = seconds_since(t0);
        fs::remove(obj_path);
        fs::remove(fs::path(obj_path).replace_extension(".mtl"));
        return ok ? s : -1.0;
    }();
    return seconds;
}

void BM_SaveObjGrid4096(benchmark::State& state) {
    interopmesh::Mesh& mesh = *grid_mesh();
    const InteropBridge table = default_bridge;
    double total = 0;
    size_t runs = 0;
    for (auto _ : state) {
        ExportSettings s = obj_settings();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = save_mesh(obj_path.string(), &mesh, &s, &table);
        total += seconds_since(t0);
        ++runs;
        if (!ok) state.SkipWithError("save failed");
    }
    state.counters["MiB"] = double(fs::file_size(obj_path)) / 1048576.0;
    fs::remove(obj_path);
    const double baseline = assimp_obj_seconds();
    if (baseline > 0) {
        state.counters["assimp_s"] = baseline;
        state.counters["assimp_over_ours"] = baseline / (total / double(runs));
    }
}

const fs::path ply_path = fs::temp_directory_path() / "tellus_bench_grid.ply";

// The counters of a load benchmark that timed `runs` loads through the reader (`ours` seconds in
// all) against the same reading in this process; removes the file.
void report_load(benchmark::State& state, const fs::path& file, size_t runs, double ours, double in_process, bool same) {
    state.counters["MiB"] = double(fs::file_size(file)) / 1048576.0;
    fs::remove(file);
    if (runs == 0) return;
    state.counters["ours_s"] = ours / double(runs);
    state.counters["in_process_s"] = in_process / double(runs);
    state.counters["ours_over_in_process"] = ours / in_process;
    if (!same) state.SetLabel("meshes differ from the in-process read");
}

// The loader before it read files in a helper process: the in-process read, every index
// checked, the record filled from the copies.
MeshRecord record_of(const InProcessMesh& read) {
    const uint32_t vertex_count = static_cast<uint32_t>(read.positions.size());
    for (const interopmesh::Face& f : read.triangles)
        if (f.a >= vertex_count || f.b >= vertex_count || f.c >= vertex_count) return nullptr;
    MeshRecord out = create_mesh_record();
    allocate_vertices(*out, vertex_count);
    std::copy(read.positions.begin(), read.positions.end(), out->vertices);
    allocate_triangles(*out, static_cast<uint32_t>(read.triangles.size()));
    std::copy(read.triangles.begin(), read.triangles.end(), out->triangles);
    return out;
}

void BM_LoadBinaryPlyGrid4096(benchmark::State& state) {
    if (!save_binary_ply(*grid_mesh(), ply_path.string())) {
        state.SkipWithError("binary PLY export failed");
        return;
    }
    // The mesh library's exporter and the in-process reads leave gigabytes of freed memory in
    // this process's heap. It is given back after each of them, so that it cannot crowd the
    // helper's memory, and each in-process read starts from a heap without it, as a host's
    // first load would.
    ::malloc_trim(0);
    double ours = 0, in_process = 0;
    size_t runs = 0;
    bool same = true;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        MeshRecord loaded(load_mesh(ply_path.string(), default_bridge));
        ours += seconds_since(t0);
        state.PauseTiming();
        t0 = std::chrono::steady_clock::now();
        std::optional<InProcessMesh> read = read_in_this_process(ply_path.string());
        MeshRecord before = read ? record_of(*read) : nullptr;
        in_process += seconds_since(t0);
        const bool both = loaded && before;
        same = same && both && same_geometry(*loaded, *read);
        loaded.reset();
        before.reset();
        read.reset();
        ::malloc_trim(0);
        state.ResumeTiming();
        if (!both) {
            state.SkipWithError("load failed");
            break;
        }
        ++runs;
    }
    report_load(state, ply_path, runs, ours, in_process, same);
}

// The OBJ loader before it read files in a helper process: the OBJ reading in this process,
// the record filled from it, every index checked.
MeshRecord obj_in_this_process(const std::string& path) {
    const ObjReading obj(path);
    if (!obj.ok()) return nullptr;
    MeshRecord out = create_mesh_record();
    allocate_vertices(*out, static_cast<uint32_t>(obj.vertex_count()));
    allocate_triangles(*out, static_cast<uint32_t>(obj.triangle_room()));
    out->triangle_count = static_cast<uint32_t>(obj.write(out->vertices, out->triangles));
    for (uint32_t t = 0; t < out->triangle_count; ++t) {
        const interopmesh::Face& f = out->triangles[t];
        if (f.a >= out->vertex_count || f.b >= out->vertex_count || f.c >= out->vertex_count) return nullptr;
    }
    return out;
}

bool same_mesh(const interopmesh::Mesh& a, const interopmesh::Mesh& b) {
    if (a.vertex_count != b.vertex_count || a.triangle_count != b.triangle_count) return false;
    for (uint32_t k = 0; k < a.vertex_count; ++k) {
        const interopmesh::Vec3 &p = a.vertices[k], &q = b.vertices[k];
        if (p.x != q.x || p.y != q.y || p.z != q.z) return false;
    }
    for (uint32_t k = 0; k < a.triangle_count; ++k) {
        const interopmesh::Face &p = a.triangles[k], &q = b.triangles[k];
        if (p.a != q.a || p.b != q.b || p.c != q.c) return false;
    }
    return true;
}

const fs::path loaded_obj_path =
    fs::temp_directory_path() / ("tellus_bench_load_grid_" + std::to_string(::getpid()) + ".obj");

void BM_LoadObjGrid4096(benchmark::State& state) {
    const fs::path& obj_path = loaded_obj_path;
    {
        ExportSettings s = obj_settings();
        if (!save_mesh(obj_path.string(), grid_mesh().get(), &s, &default_bridge)) {
            state.SkipWithError("OBJ save failed");
            return;
        }
    }
    ::malloc_trim(0);
    double ours = 0, in_process = 0;
    size_t runs = 0;
    bool same = true;
    for (auto _ : state) {
        // Each iteration times both loads, in turns first, and gives back the freed memory
        // after each, untimed, so neither load starts from a heap the other left behind.
        MeshRecord loaded, before;
        for (int k = 0; k < 2; ++k) {
            const bool ours_now = (k == 0) == (runs % 2 == 0);
            if (!ours_now) state.PauseTiming();
            const auto t0 = std::chrono::steady_clock::now();
            if (ours_now) {
                loaded.reset(load_mesh(obj_path.string(), default_bridge));
                ours += seconds_since(t0);
            } else {
                before = obj_in_this_process(obj_path.string());
                in_process += seconds_since(t0);
            }
            if (ours_now) state.PauseTiming();
            ::malloc_trim(0);
            state.ResumeTiming();
        }
        const bool both = loaded && before;
        same = same && both && same_mesh(*loaded, *before);
        if (!both) {
            state.SkipWithError("load failed");
            break;
        }
        ++runs;
    }
    report_load(state, obj_path, runs, ours, in_process, same);
}

}  // namespace

BENCHMARK(BM_SaveObjGrid4096)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DelaunayUniform1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadBinaryPlyGrid4096)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_LoadObjGrid4096)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();
BENCHMARK(BM_DelaunayClustered1M)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
