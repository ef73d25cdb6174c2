/*
 * Checks how droplets are spawned and traced over small host grids. Bench fills the grids from a
 * height function and builds a ParallelErosion engine over them, setting the per-layer tangents
 * and carve factor by hand. droplet_at makes a zeroed droplet whose level is unset, and
 * expected_spawn recomputes spawn positions independently of the library. The spawn tests compare
 * positions against that hash and against a half-open mask. The trace tests check the recorded
 * points, the flow and pending counts, the settle rules, and death on vanishing slopes and on grid
 * edges.
 */
#include "erosion/droplet.h"
#include "erosion/parallel_erosion.h"
#include "erosion_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace {

using namespace erosion_test;
using namespace parallel_erosion;

// An engine over host grids filled by a height function, with its per-layer values set as
// erode() would set them.
struct Bench {
    // Members are initialized in declaration order, so g must stay above engine: the engine
    // receives pointers into g's vectors, and those vectors have to be filled first.
    Grids g;
    ParallelErosion engine;
    // The mask pointer is passed only when with_mask is set, and has_mask is set to match.
    Bench(int w, int h, const std::function<float(int, int)>& height, Parameters p, bool with_mask = false)
        : g(fill(w, h, height)),
          engine(sized(p, w, h), g.heights.data(), with_mask ? g.mask.data() : nullptr, g.flow.data(), g.deposition.data(),
                 g.erosion.data(), default_bridge) {
        engine.has_mask = with_mask;
        // The angles are in degrees and become radians before the tangent; for example, 45 degrees
        // gives a tangent of about 1.
        engine.steep_tan = std::tan(p.steep_angle / 180.0f * 3.1415927f);
        engine.flat_tan = std::tan(p.flat_angle / 180.0f * 3.1415927f);
        engine.band_tan = std::tan(p.band_angle / 180.0f * 3.1415927f);
        engine.carve_factor = p.erosion_strength;
    }
    // Copies the record with the grid's width and height so that the engine's sizes match the
    // grids it was given.
    static Parameters sized(Parameters p, int w, int h) {
        p.width = w;
        p.height = h;
        return p;
    }
    static Grids fill(int w, int h, const std::function<float(int, int)>& height) {
        Grids g(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) g.heights[size_t(y) * w + x] = height(x, y);
        return g;
    }
    SpectralLayer& layer() { return *engine.base_layer; }
    void trace(Droplet& d) {
        trace_droplet(engine, d, *layer().height, *layer().flow, *layer().pending, layer().resolution);
    }
};

// memset clears every field, including the path, height and rise arrays. An unset level lets the
// first trace take its level from the terrain height.
Droplet droplet_at(float x, float y) {
    Droplet d;
    std::memset(static_cast<void*>(&d), 0, sizeof d);
    d.position = float2(x, y);
    d.level = unset_level;
    return d;
}

// The spawn hash written out independently: xorshift 13/17/5 on seed * 111143 + slot.
float2 expected_spawn(uint32_t seed, uint32_t s) {
    // Each slot s gets its own start state. A zero state is replaced because xorshift maps 0 to 0
    // forever.
    uint32_t z = seed * 111143u + s;
    if (z == 0) z = 0xA2351342u;
    float u[2];
    for (float& v : u) {
        z ^= z << 13;
        z ^= z >> 17;
        z ^= z << 5;
        // The product is scaled by about 2^-32, which maps the 32-bit value into the unit
        // interval.
        v = float(uint32_t(z * 0x2545F381u)) * 2.3283064e-10f;
    }
    return float2(u[0], u[1]);
}

TEST(DropletSpawn, PositionsFollowTheSlotHash) {
    Parameters p = realistic_record(64, 48);
    Bench b(64, 48, [](int x, int y) { return terrain_height(x, y, 64); }, p);
    DropletBatch batch(12);
    // Counter 37 covers slots 37 to 48, and every droplet gets direction index 37 & 31 = 5.
    const uint32_t counter = 3 * 12 + 1;
    spawn_droplets(b.engine, counter, b.layer(), batch);
    ASSERT_EQ(batch.active.load(), 12);
    for (int i = 0; i < 12; ++i) {
        const float2 u = expected_spawn(p.seed, counter + uint32_t(i));
        const Droplet& d = batch.droplets[i];
        EXPECT_EQ(batch.current[i], i);
        EXPECT_EQ(d.position, float2(u.x * 64.0f, u.y * 48.0f)) << i;
        EXPECT_EQ(d.direction_index, int(counter & 31u));
        EXPECT_EQ(d.level, unset_level);
        EXPECT_EQ(d.sediment, 0.0f);
        EXPECT_FALSE(d.dead || d.settled);
    }
}

TEST(DropletSpawn, MaskKeepsTheSlotsWhoseValueExceedsTheirAcceptanceNumber) {
    Parameters p = realistic_record(64, 64);
    Bench b(64, 64, [](int x, int y) { return terrain_height(x, y, 64); }, p, true);
    // Left half fully open, right half closed.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) b.g.mask[size_t(y) * 64 + x] = x < 32 ? 1.0f : 0.0f;
    // With n = 16 the counter is 80. Only hashed positions with x below 32 land on mask value 1,
    // so only those are expected to survive.
    const int n = 16;
    DropletBatch batch(n);
    spawn_droplets(b.engine, 5 * n, b.layer(), batch);
    std::vector<std::pair<float, float>> kept, expected;
    for (int k = 0; k < batch.active.load(); ++k) {
        EXPECT_EQ(batch.current[k], k);
        kept.emplace_back(batch.droplets[k].position.x, batch.droplets[k].position.y);
    }
    for (int i = 0; i < n; ++i) {
        const float2 u = expected_spawn(p.seed, uint32_t(5 * n + i));
        if (u.x * 64.0f < 32.0f) expected.emplace_back(u.x * 64.0f, u.y * 64.0f);
    }
    // Both lists are sorted so the comparison does not depend on the order in which kept slots are
    // packed.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    // Guards against a pass that holds only because every hashed position fell on the closed half.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(kept, expected);
}

Parameters plain_record() {
    Parameters p = realistic_record(64, 64);
    p.terrain_size = 64.0f;  // one cell is one height unit
    p.vertical_scale = 1.0f;
    return p;
}

TEST(DropletTrace, UniformInclineRecordsTwelvePointsAndSurvives) {
    // The gradient is (-0.1, -0.02) everywhere, so each step can go downhill without settling.
    Bench b(64, 64, [](int x, int y) { return 10.0f - 0.1f * float(x) - 0.02f * float(y); }, plain_record());
    Droplet d = droplet_at(10.3f, 20.7f);
    b.trace(d);
    EXPECT_EQ(d.point_count, 12);
    EXPECT_EQ(d.total_points, 12);
    EXPECT_FALSE(d.dead);
    EXPECT_FALSE(d.settled);
    EXPECT_EQ(d.uphill_steps, 0);
    // The index starts at 0 in the zeroed droplet and advances once for each of the 11 steps.
    EXPECT_EQ(d.direction_index, 11);
    EXPECT_EQ(d.position, d.path[11]);
    // Steps of unit length, each downhill; the first one straight down the gradient.
    for (int i = 0; i < 11; ++i) {
        const float sx = d.path[i + 1].x - d.path[i].x, sy = d.path[i + 1].y - d.path[i].y;
        EXPECT_NEAR(sx * sx + sy * sy, 1.0f, 1e-5f) << i;
        EXPECT_LT(d.heights[i + 1], d.heights[i]) << i;
        EXPECT_EQ(d.rises[i], 0.0f);
    }
    const float g = std::sqrt(0.1f * 0.1f + 0.02f * 0.02f);
    EXPECT_NEAR(d.path[1].x - d.path[0].x, 0.1f / g, 1e-5f);
    // The second step blends half the first direction, a quarter of table entry 1 and the
    // steepest descent.
    const float2 t = b.engine.directions[1];
    // Mirrors the blend described above, then normalizes it to unit length, as the step length
    // check requires.
    float nx = (0.5f * (0.1f / g) + 0.25f * t.x) + 0.1f / g, ny = (0.5f * (0.02f / g) + 0.25f * t.y) + 0.02f / g;
    const float len = std::sqrt(nx * nx + ny * ny);
    EXPECT_NEAR(d.path[2].x - d.path[1].x, nx / len, 1e-5f);
    EXPECT_NEAR(d.path[2].y - d.path[1].y, ny / len, 1e-5f);

    // Flow and pending rose by exactly the points recorded in each cell.
    std::map<std::pair<int, int>, int> counts;
    // The coordinates stay positive here, so int truncation gives each point's cell.
    for (int i = 0; i < 12; ++i) counts[{int(d.path[i].x), int(d.path[i].y)}]++;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const auto it = counts.find({x, y});
            const int c = it == counts.end() ? 0 : it->second;
            ASSERT_EQ(b.g.flow[size_t(y) * 64 + x], float(c));
            ASSERT_EQ(b.layer().pending->at(x, y), c);
        }
    // The level starts at the terrain height; a later walk keeps it and restarts the
    // previous level from it.
    EXPECT_EQ(d.level, d.heights[0]);
    // A set level must survive the second walk, which doubles total_points to 24.
    d.level = 4.5f;
    b.trace(d);
    EXPECT_EQ(d.total_points, 24);
    EXPECT_EQ(d.level, 4.5f);
    EXPECT_EQ(d.previous_level, 4.5f);
}

TEST(DropletTrace, SettleRules) {
    // A V-shaped valley along y with its floor at column 10: a droplet crossing the floor steps
    // uphill on the far side.
    auto valley = [](int x, int) { return 0.1f * std::fabs(float(x) - 10.0f); };
    struct Case {
        const char* name;
        int total_points, uphill_steps;
        bool settles_at_the_first_rise;
    };
    const Case cases[] = {
        {"rise within the first three points of a life", 0, 0, true},
        {"fifth rise of a life", 20, 4, true},
        {"first rise of an older droplet", 20, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(32, 32, valley, plain_record());
        Droplet d = droplet_at(11.2f, 15.5f);
        d.level = 1.0f;
        d.total_points = c.total_points;
        d.uphill_steps = c.uphill_steps;
        b.trace(d);
        EXPECT_GE(d.uphill_steps, c.uphill_steps + 1);
        if (c.settles_at_the_first_rise) {
            EXPECT_TRUE(d.settled);
            // A settle at the first rise keeps only the start point and the uphill point, and the
            // position stays at that second point.
            EXPECT_EQ(d.point_count, 2);
            EXPECT_EQ(d.position, d.path[1]);
            EXPECT_GT(d.rises[1], 0.0f);
        } else {
            EXPECT_GT(d.point_count, 2);
            EXPECT_GT(d.rises[1], 0.0f);
        }
        // total_points grows by exactly the number of points this walk recorded.
        EXPECT_EQ(d.total_points, c.total_points + d.point_count);
    }
}

TEST(DropletTrace, VanishingSlopeAppendsThePointAndDiesNextWalk) {
    // Falling towards column 10, flat from there on.
    Bench b(32, 32, [](int x, int) { return x < 10 ? 0.1f * float(10 - x) : 0.0f; }, plain_record());
    Droplet d = droplet_at(9.6f, 15.5f);
    b.trace(d);
    EXPECT_EQ(d.point_count, 2);
    EXPECT_FALSE(d.dead || d.settled);
    // One unit step in +x from 9.6 reaches the flat region, where the heights are 0.
    EXPECT_FLOAT_EQ(d.path[1].x, 10.6f);
    EXPECT_EQ(d.heights[1], 0.0f);
    b.trace(d);
    EXPECT_TRUE(d.dead);
    EXPECT_EQ(d.point_count, 0);
}

TEST(DropletTrace, FlatPlaneAndFarEdgeRecordNothing) {
    Bench b(32, 32, [](int, int) { return 3.0f; }, plain_record());
    // The first start has no gradient at all. The other three lie on or past the grid's edges, and
    // none of them may add flow.
    for (float2 start : {float2(10.0f, 10.0f), float2(32.0f, 5.0f), float2(5.0f, 31.0f), float2(-0.6f, 4.0f)}) {
        Droplet d = droplet_at(start.x, start.y);
        b.trace(d);
        EXPECT_TRUE(d.dead);
        EXPECT_EQ(d.point_count, 0);
    }
    for (float f : b.g.flow) ASSERT_EQ(f, 0.0f);
}

}  // namespace
