// How many normal-smoothing passes value-noise terrains take before their normals settle (a
// pass that changes nothing, or one that gives back the normals of two passes before), with
// both heightfield meshers, and how long a pass takes: the figures behind
// max_unsettled_smoothing_passes. Asks for the largest count, run up to a cap of passes; the
// passes shown are those run, which stop within settle_check_interval of settling.
// Usage: bench_smoothing_settling [cap [sizes...]]   (default: 65536 passes; 64 128 256 512)
#include "mesh/adaptive_mesher.h"
#include "mesh/mesh_record.h"
#include "mesh/regular_mesher.h"
#include "host/bridge.h"
#include "value_noise_terrain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

const char* name(SmoothingRun::End end) {
    switch (end) {
        case SmoothingRun::End::counted: return "all passes";
        case SmoothingRun::End::fixed_point: return "fixed point";
        case SmoothingRun::End::two_cycle: return "two-pass cycle";
        default: return "unsettled";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t cap = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 65536;
    std::vector<uint32_t> sizes;
    for (int k = 2; k < argc; ++k) sizes.push_back(uint32_t(std::strtoul(argv[k], nullptr, 10)));
    if (sizes.empty()) sizes = {64, 128, 256, 512};
    const InteropBridge bridge = sanitize_bridge(nullptr);
    std::printf("%-9s %-6s %-10s %-15s %10s %10s %12s\n", "mesher", "side", "multiplier", "end", "passes", "vertices",
                "ms per pass");
    for (const uint32_t side : sizes) {
        const std::vector<float> heights = value_noise_terrain(side, side);
        for (const float multiplier : {0.1f, 1.0f})
            for (const bool adaptive : {false, true}) {
                mesh_port::Parameters p{};
                p.width = p.height = side;
                p.height_divisor = 1.0f;
                p.height_multiplier = multiplier;
                p.smoothing_iterations = std::numeric_limits<uint32_t>::max();
                p.generate_normals = 1;
                SmoothingRun run;
                const auto start = std::chrono::steady_clock::now();
                constexpr uint64_t any = std::numeric_limits<uint64_t>::max();
                MeshRecord mesh(adaptive ? shm::heightmap_to_mesh_adaptive_subdivision(heights.data(), p, bridge, any, &run, cap)
                                         : mesh_port::heightmap_to_mesh(heights.data(), p, bridge, any, &run, cap));
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                const uint64_t vertices = mesh ? mesh->vertex_count : 0;
                std::printf("%-9s %-6u %-10.2f %-15s %10llu %10llu %12.4f\n", adaptive ? "adaptive" : "regular", side,
                            double(multiplier), name(run.end), (unsigned long long)run.passes, (unsigned long long)vertices,
                            ms / double(run.passes ? run.passes : 1));
                std::fflush(stdout);
            }
    }
}
