// Heightfield meshing on 4096 x 4096: the regular and the adaptive mesher, each against a
// parallel copy of the bytes it returns (vertices, triangles and normals) into fresh arrays,
// made in the same run right after every call; copy_ratio is the mesher's time over the
// copy's. BM_ParallelCopyBaseline copies the regular mesh's bytes on its own (as earlier
// versions of this benchmark did, for comparing versions).
#include "mesh/adaptive_mesher.h"
#include "mesh/mesh_record.h"
#include "mesh/regular_mesher.h"
#include "platform/parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t side = 4096;

// The example host's terrain: ridged sines under a dome, heights 0..1.
const std::vector<float>& terrain() {
    static const std::vector<float> h = [] {
        std::vector<float> t(size_t(side) * side);
        platform::parallel_for(0, side, [&](int64_t y) {
            for (uint32_t x = 0; x < side; ++x) {
                const float u = float(x) / float(side), v = float(y) / float(side);
                float s = 0.0f, amp = 0.5f, f = 3.0f;
                for (int o = 0; o < 5; ++o) {
                    s += amp * (1.0f - std::fabs(std::sin(f * u * 6.2831853f + 1.7f * float(o)) *
                                                 std::cos(f * v * 6.2831853f + 0.9f * float(o))));
                    amp *= 0.5f;
                    f *= 2.03f;
                }
                const float dx = u - 0.5f, dy = v - 0.5f;
                t[size_t(y) * side + x] = std::clamp(s * (1.2f - 1.6f * (dx * dx + dy * dy)), 0.0f, 1.0f);
            }
        });
        return t;
    }();
    return h;
}

mesh_port::Parameters parameters(uint8_t normals, uint32_t smoothing) {
    mesh_port::Parameters p{};
    p.width = side;
    p.height = side;
    p.height_divisor = 1.0f;
    p.height_multiplier = 0.25f;
    p.smoothing_iterations = smoothing;
    p.generate_normals = normals;
    return p;
}

// Fresh arrays of the regular mesh's size, filled from a source in parallel blocks.
void BM_ParallelCopyBaseline(benchmark::State& state) {
    const size_t vertices = size_t(side) * side, triangles = 2 * size_t(side - 1) * (side - 1);
    const size_t bytes = (2 * vertices + triangles) * 16;
    static std::vector<char> source(bytes, 1);
    for (auto _ : state) {
        std::unique_ptr<interopmesh::Vec3[]> v(new interopmesh::Vec3[vertices]);
        std::unique_ptr<interopmesh::Face[]> t(new interopmesh::Face[triangles]);
        std::unique_ptr<interopmesh::Vec3[]> n(new interopmesh::Vec3[vertices]);
        char* dst[3] = {reinterpret_cast<char*>(v.get()), reinterpret_cast<char*>(t.get()), reinterpret_cast<char*>(n.get())};
        const size_t size[3] = {vertices * 16, triangles * 16, vertices * 16};
        constexpr size_t block = 1 << 20;
        size_t offset = 0;
        for (int a = 0; a < 3; ++a) {
            platform::parallel_for(0, int64_t((size[a] + block - 1) / block), [&](int64_t b) {
                const size_t begin = size_t(b) * block, len = std::min(block, size[a] - begin);
                std::memcpy(dst[a] + begin, source.data() + offset + begin, len);
            });
            offset += size[a];
        }
        benchmark::DoNotOptimize(dst);
    }
    state.counters["MB"] = double(bytes) / 1e6;
}

// Copies the arrays of a mesh into fresh arrays of the same types, in parallel blocks (the
// workers first touch the pages they write); returns the seconds taken.
double timed_parallel_copy(const interopmesh::Mesh& m) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<interopmesh::Vec3[]> v(new interopmesh::Vec3[m.vertex_count]);
    std::unique_ptr<interopmesh::Face[]> t(new interopmesh::Face[m.triangle_count]);
    std::unique_ptr<interopmesh::Vec3[]> n(m.normals ? new interopmesh::Vec3[m.vertex_count] : nullptr);
    struct Array {
        char* to;
        const void* from;
        size_t size;
    };
    const Array arrays[3] = {{reinterpret_cast<char*>(v.get()), m.vertices, size_t(m.vertex_count) * 16},
                             {reinterpret_cast<char*>(t.get()), m.triangles, size_t(m.triangle_count) * 16},
                             {reinterpret_cast<char*>(n.get()), m.normals, m.normals ? size_t(m.vertex_count) * 16 : 0}};
    constexpr size_t block = 1 << 20;
    for (const Array& a : arrays)
        platform::parallel_for(0, int64_t((a.size + block - 1) / block), [&](int64_t b) {
            const size_t begin = size_t(b) * block, len = std::min(block, a.size - begin);
            std::memcpy(a.to + begin, static_cast<const char*>(a.from) + begin, len);
        });
    benchmark::DoNotOptimize(v.get());
    benchmark::DoNotOptimize(t.get());
    benchmark::DoNotOptimize(n.get());
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

// Times `make` (which returns a new mesh) and, right after each call, the copy of its bytes.
template <class Make>
void run_mesher(benchmark::State& state, Make make) {
    double mesher = 0, copy = 0;
    uint32_t vertices = 0, triangles = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        MeshRecord m(make());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        mesher += seconds;
        copy += timed_parallel_copy(*m);
        vertices = m->vertex_count;
        triangles = m->triangle_count;
    }
    state.counters["vertices"] = vertices;
    state.counters["triangles"] = triangles;
    state.counters["copy_ms"] = copy * 1e3 / double(state.iterations());
    state.counters["copy_ratio"] = mesher / copy;
}

void BM_HeightmapToMesh(benchmark::State& state) {
    const mesh_port::Parameters p = parameters(uint8_t(state.range(0)), uint32_t(state.range(1)));
    run_mesher(state, [&] { return mesh_port::heightmap_to_mesh(terrain().data(), p, default_bridge); });
}

void BM_AdaptiveMesh(benchmark::State& state) {
    const mesh_port::Parameters p = parameters(uint8_t(state.range(0)), uint32_t(state.range(1)));
    run_mesher(state, [&] { return shm::heightmap_to_mesh_adaptive_subdivision(terrain().data(), p, default_bridge); });
}

}  // namespace

BENCHMARK(BM_ParallelCopyBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
// Without normals, with normals smoothed twice (as earlier versions of this benchmark did), and
// smoothed 4 and 32 times.
#define MESHER_CASES(bm) \
    BENCHMARK(bm)                                                                                                   \
        ->Args({0, 2})                                                                                             \
        ->Args({1, 2})                                                                                             \
        ->Args({1, 4})                                                                                             \
        ->Args({1, 32})                                                                                            \
        ->ArgNames({"normals", "smoothing"})                                                                       \
        ->Unit(benchmark::kMillisecond)                                                                            \
        ->UseManualTime()
MESHER_CASES(BM_HeightmapToMesh);
MESHER_CASES(BM_AdaptiveMesh);
BENCHMARK_MAIN();
