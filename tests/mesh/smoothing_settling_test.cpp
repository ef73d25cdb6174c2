// Normal smoothing that stops once the normals settle: the bytes of any count, however large,
// are those of running every pass (the plain serial passes of serial_smoothing.h), and counts
// past the most passes on normals that still change are refused with a message.
#include "mesh/adaptive_mesher.h"
#include "mesh/regular_mesher.h"
#include "mesh/vertex_normals.h"
#include "mesh_checks.h"
#include "recording_bridge.h"
#include "serial_smoothing.h"
#include "thread_count.h"
#include "value_noise_terrain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using End = SmoothingRun::End;

struct Settling {
    const char* name;
    bool adaptive;
    uint32_t side;
    float multiplier;
    End end;  // how the passes on this terrain settle
};

// Value-noise terrains that settle, each way, with both meshers (bench/smoothing_settling
// lists more).
const Settling settling[] = {
    {"regular 2 x 2, fixed point", false, 2, 1.0f, End::fixed_point},
    {"regular 3 x 3, two-pass cycle", false, 3, 0.1f, End::two_cycle},
    {"regular 8 x 8, two-pass cycle", false, 8, 1.0f, End::two_cycle},
    {"regular 16 x 16, fixed point", false, 16, 0.1f, End::fixed_point},
    {"adaptive 2 x 2, fixed point", true, 2, 1.0f, End::fixed_point},
    {"adaptive 3 x 3, two-pass cycle", true, 3, 0.1f, End::two_cycle},
    {"adaptive 16 x 16, two-pass cycle", true, 16, 0.1f, End::two_cycle},
    {"adaptive 8 x 8, fixed point", true, 8, 1.0f, End::fixed_point},
};

MeshRecord make(bool adaptive, const std::vector<float>& heights, const mesh_port::Parameters& p,
                const InteropBridge& bridge = default_bridge, SmoothingRun* run = nullptr,
                uint32_t most = max_unsettled_smoothing_passes) {
    constexpr uint64_t any = std::numeric_limits<uint64_t>::max();
    return own(adaptive ? shm::heightmap_to_mesh_adaptive_subdivision(heights.data(), p, bridge, any, run, most)
                        : mesh_port::heightmap_to_mesh(heights.data(), p, bridge, any, run, most));
}

// The 12 value bytes of every normal.
std::vector<unsigned char> normal_bytes(const interopmesh::Mesh& m) {
    std::vector<unsigned char> bytes(size_t(m.vertex_count) * 12);
    for (uint32_t k = 0; k < m.vertex_count; ++k) std::memcpy(&bytes[size_t(k) * 12], &m.normals[k], 12);
    return bytes;
}

// The mesh's unsmoothed normals after 0, 1, ... `passes` serial passes, run one after another.
std::vector<std::vector<unsigned char>> serial_normals(const interopmesh::Mesh& unsmoothed, uint64_t passes) {
    MeshRecord copy = copy_without_normals(unsmoothed);
    allocate_normals(*copy);
    for (uint32_t k = 0; k < unsmoothed.vertex_count; ++k) copy->normals[k] = unsmoothed.normals[k];
    std::vector<std::vector<unsigned char>> states{normal_bytes(*copy)};
    for (uint64_t k = 0; k < passes; ++k) {
        smooth_normals_serially(*copy, 1);
        states.push_back(normal_bytes(*copy));
    }
    return states;
}

}  // namespace

TEST(SmoothingSettling, AnyCountGivesTheBytesOfRunningEveryPass) {
    constexpr uint32_t largest = std::numeric_limits<uint32_t>::max();
    for (const Settling& c : settling) {
        SCOPED_TRACE(c.name);
        const std::vector<float> heights = value_noise_terrain(c.side, c.side);
        MeshRecord unsmoothed = make(c.adaptive, heights, mesh_parameters(c.side, c.side, c.multiplier, 1, 0));
        ASSERT_TRUE(unsmoothed);
        SmoothingRun run;
        ASSERT_TRUE(make(c.adaptive, heights, mesh_parameters(c.side, c.side, c.multiplier, 1, largest), default_bridge,
                         &run));
        ASSERT_EQ(run.end, c.end);
        // Every pass from the first to a little past where the passes stopped, run one by one:
        // the normals settle at pass f (a fixed point: pass f changed nothing; a cycle: pass f
        // gave back the normals of two passes before) and the passes repeat from there. The
        // meshers compare on some passes only, so they stop within settle_check_interval after f.
        const std::vector<std::vector<unsigned char>> after = serial_normals(*unsmoothed, run.passes + 3);
        uint64_t f = 2;
        while (f <= run.passes && after[f] != after[f - 1] && after[f] != after[f - 2]) ++f;
        ASSERT_LE(f, run.passes);
        EXPECT_EQ(after[f], c.end == End::fixed_point ? after[f - 1] : after[f - 2]);
        EXPECT_LT(run.passes - f, settle_check_interval);
        for (uint64_t k = f; k + 2 < after.size(); ++k) EXPECT_EQ(after[k + 2], after[k]) << k;
        for (const int threads : {1, all_threads()}) {
            with_threads(threads, [&] {
                // Counts around the settling pass and the stop, and far past them, of both
                // parities.
                for (const uint64_t count : {f - 1, f, f + 1, f + 2, run.passes - 1, run.passes, run.passes + 1,
                                             run.passes + 2, uint64_t{largest} - 1, uint64_t{largest}}) {
                    SCOPED_TRACE(testing::Message() << count << " passes, " << threads << " threads");
                    const uint64_t same = count < after.size() ? count : f + (count - f) % 2;
                    MeshRecord m =
                        make(c.adaptive, heights, mesh_parameters(c.side, c.side, c.multiplier, 1, uint32_t(count)));
                    ASSERT_TRUE(m);
                    EXPECT_EQ(normal_bytes(*m), after[same]);
                }
            });
        }
    }
}

TEST(SmoothingSettling, CountsPastTheMostOnNormalsThatStillChangeAreRefused) {
    // With at most `most` passes on normals that have not settled: `most` passes are run in
    // full, one more asked for gives null, says why and reports no memory.
    constexpr uint32_t most = 48;  // a multiple of settle_check_interval
    for (const bool adaptive : {false, true}) {
        SCOPED_TRACE(adaptive ? "adaptive" : "regular");
        const std::vector<float> heights = value_noise_terrain(64, 64);
        MeshRecord unsmoothed = make(adaptive, heights, mesh_parameters(64, 64, 1.0f, 1, 0));
        RecordingBridge rec;
        SmoothingRun run;
        MeshRecord full = make(adaptive, heights, mesh_parameters(64, 64, 1.0f, 1, most), *rec.table(), &run, most);
        ASSERT_TRUE(full);
        EXPECT_EQ(run.end, End::counted);
        EXPECT_EQ(run.passes, most);
        EXPECT_EQ(normal_bytes(*full), serial_normals(*unsmoothed, most)[most]);
        EXPECT_TRUE(rec.events_of(CallbackEvent::message).empty());

        for (const uint32_t count : {most + 1, std::numeric_limits<uint32_t>::max()}) {
            SCOPED_TRACE(testing::Message() << count << " passes");
            rec.clear();
            EXPECT_FALSE(make(adaptive, heights, mesh_parameters(64, 64, 1.0f, 1, count), *rec.table(), &run, most));
            EXPECT_EQ(run.end, End::unsettled);
            EXPECT_EQ(run.passes, most);
            EXPECT_EQ(rec.sequence(), std::vector<std::string>{"message " + unsettled_smoothing_message(count, most)});
        }
    }
}
