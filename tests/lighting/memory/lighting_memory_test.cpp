// The memory a lighting operation allocates, with the host's grids, stays within the estimate
// both lighting exports announce: 72 bytes per cell. A program of its own, since it counts
// every allocation through the replaced operator new of allocation_counter.h.
#include "allocation_counter.h"
#include "lighting_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

TEST(LightingMemory, PeakWithTheHostGridsStaysWithinTheEstimate) {
    constexpr int64_t estimate_per_cell = 72;  // what ShadeIspc and SunLightIntegralIspc announce
    const int side = 512;
    const int64_t cells = int64_t(side) * side;
    struct Run {
        const char* name;
        bool sun, sky, hybrid, integral;
    };
    const Run runs[] = {{"shadows", true, false, false, false},
                        {"plain ao", false, true, false, false},
                        {"shadows and plain ao", true, true, false, false},
                        {"shadows and hybrid ao", true, true, true, false},
                        {"sun light over a year", false, false, false, true}};
    for (const Run& run : runs) {
        ispc_lighting::Parameters p = lighting_test::record(side);
        p.sun_enabled = p.shadows_enabled = run.sun;
        p.sky_enabled = p.ao_enabled = run.sky;
        p.use_hybrid_ao = run.hybrid;
        p.shadow_samples = 4;
        p.sun_size = 0.5f;
        p.ao_level = p.hybrid_ao_level = 3;
        p.hybrid_layers = 3;
        p.last_day = 364;
        p.latitude = 45.0f;
        lighting_test::Grids g(side);
        g.heights = lighting_test::hills(side);
        std::vector<float> tints(size_t(cells) * 3, 1.0f);
        std::vector<float> out(static_cast<size_t>(cells));
        int64_t host = 0;
        allocation_counter::restart_peak();
        if (run.integral) {
            host = 2 * cells * 4;
            ispc_lighting::Lighting::SunLightIntegral(p, g.heights.data(), out.data(), default_bridge);
        } else {
            host = 10 * cells * 4;
            g.shade(p, tints.data(), tints.data() + cells, tints.data() + 2 * cells);
        }
        const int64_t used = allocation_counter::peak_since_restart();
        std::printf("%-22s %.2f bytes per cell allocated, %.2f with the host grids\n", run.name,
                    double(used) / double(cells), double(used + host) / double(cells));
        EXPECT_LE(used + host, estimate_per_cell * cells) << run.name;
    }
}
