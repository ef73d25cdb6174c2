#include "allocation_counter.h"
#include "mesh_checks.h"
#include "thread_count.h"

#include "mesh/adaptive_mesher.h"
#include "mesh/regular_mesher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

enum class Terrain {
    smooth,  // waves with a little noise
    noise,   // uniform noise: steep everywhere, so that cells end early and rows are closed up
    spike,   // flat but for one point 5000 high: a few cells with 10^6 points on their edges
};

struct Case {
    const char* name;
    bool adaptive;
    uint32_t w, h;
    Terrain terrain;
    uint8_t normals;
    uint32_t smoothing;
};

const Case cases[] = {
    {"regular", false, 700, 500, Terrain::smooth, 0, 0},
    {"regular, normals", false, 700, 500, Terrain::smooth, 1, 0},
    {"regular, smoothed normals", false, 700, 500, Terrain::smooth, 1, 3},
    {"regular, wider than a tile", false, 9000, 40, Terrain::smooth, 1, 2},
    {"adaptive", true, 500, 400, Terrain::smooth, 0, 0},
    {"adaptive, normals", true, 500, 400, Terrain::smooth, 1, 0},
    {"adaptive, smoothed normals", true, 500, 400, Terrain::smooth, 1, 3},
    {"adaptive, rows closed up", true, 120, 90, Terrain::noise, 0, 0},
    {"adaptive, rows closed up, smoothed normals", true, 120, 90, Terrain::noise, 1, 3},
    {"adaptive, one spike, normals", true, 200, 200, Terrain::spike, 1, 0},
};

std::vector<float> heights_of(const Case& c) {
    if (c.terrain == Terrain::noise) return random_heights(c.w, c.h, c.w);
    if (c.terrain == Terrain::spike) {
        // Grid point (100, 3): its vertical edges lie in cell rows 2 and 3, and cell row 2 is
        // the row before a band (bands of 3 rows here), which a thread triangulates once more
        // into its own list.
        std::vector<float> heights(size_t(c.w) * c.h, 0.0f);
        heights[100 + 3 * size_t(c.w)] = 5000.0f;
        return heights;
    }
    std::vector<float> heights = random_heights(c.w, c.h, c.h);
    for (uint32_t r = 0; r < c.h; ++r)
        for (uint32_t i = 0; i < c.w; ++i) {
            const float x = float(i) / float(c.w), y = float(r) / float(c.h);
            float& v = heights[i + size_t(r) * c.w];
            v = 0.5f * std::sin(7 * x) * std::cos(5 * y) + 0.02f * v;
        }
    return heights;
}

MeshRecord make(const Case& c, const std::vector<float>& heights, uint64_t available) {
    const mesh_port::Parameters p = mesh_parameters(c.w, c.h, 1.0f, c.normals, c.smoothing);
    return own(c.adaptive ? shm::heightmap_to_mesh_adaptive_subdivision(heights.data(), p, default_bridge, available)
                          : mesh_port::heightmap_to_mesh(heights.data(), p, default_bridge, available));
}

}  // namespace

TEST(MesherPeak, RefusesLessThanItHoldsAndAcceptsALittleMore) {
    // Before it allocates, a call works out the most it will hold at once and refuses when that
    // exceeds the memory it was given. Counted here through operator new: given one byte less
    // than it just held, the same call must refuse, or it would have held more than it was
    // allowed. With one thread its count must also be close: a little more than it held must be
    // accepted (1 % and 1 MiB, plus for the adaptive mesher the 16 MiB buffer that closes up
    // rows, counted whether or not a row ends early).
    constexpr uint64_t mib = uint64_t{1} << 20;
    for (const Case& c : cases) {
        const std::vector<float> heights = heights_of(c);
        for (const int threads : {1, all_threads()}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
            with_threads(threads, [&] {
                allocation_counter::restart_peak();
                MeshRecord mesh = make(c, heights, std::numeric_limits<uint64_t>::max());
                const int64_t peak = allocation_counter::peak_since_restart();
                ASSERT_TRUE(mesh);
                mesh.reset();
                EXPECT_FALSE(make(c, heights, uint64_t(peak) - 1)) << "held " << peak << " bytes";
                if (threads != 1) return;
                const uint64_t slack = uint64_t(peak) / 100 + mib + (c.adaptive ? 16 * mib : 0);
                EXPECT_TRUE(make(c, heights, uint64_t(peak) + slack)) << "held " << peak << " bytes";
            });
        }
    }
}
