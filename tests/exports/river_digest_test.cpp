// Pins the exact results of HydrologicalCorrection (modes -1, 0 and 1) and Rivers (every output
// grid) on fixed terrains of two sizes: the digest of the grids and of the progress reports,
// recorded from known-good code and required with one thread and with all of them.
#include "output_hash.h"
#include "recording_bridge.h"
#include "thread_count.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Ridged relief over a tilt with fine integer-hash roughness: many pits and small flats, so
// the flood meets equal heights and the pit pass has work on every level.
std::vector<float> terrain(int side) {
    std::vector<float> h(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float u = float(x) / float(side), v = float(y) / float(side);
            float s = 0.3f * v + 0.1f * u;
            float amp = 0.25f, f = 2.0f;
            for (int o = 0; o < 5; ++o) {
                s += amp * std::fabs(std::sin(f * u * 6.2831853f + 0.9f * float(o)) * std::cos(f * v * 6.2831853f + 0.4f * float(o)));
                amp *= 0.5f;
                f *= 2.1f;
            }
            const uint32_t hash = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u);
            // Quantised to 1/1024, so equal heights are common.
            h[size_t(y) * size_t(side) + size_t(x)] = std::round((s + float(hash % 97u) * 2e-4f) * 1024.0f) / 1024.0f;
        }
    return h;
}

OutputHash progress_digest(const RecordingBridge& rec) {
    OutputHash h;
    h.add(rec.progress_values());
    return h;
}

}  // namespace

TEST(RiverDigest, HydrologicalCorrectionMatchesTheRecordedDigestsWithOneAndAllThreads) {
    struct Case {
        int side;
        float mode;
        uint64_t heights, progress;
    } cases[] = {
        {129, -1.0f, 0x2c90dfbec3552779, 0x401c044cbe35d44a},
        {129, 0.0f, 0x9d885a2c70c23d3e, 0x401c044cbe35d44a},
        {129, 1.0f, 0x0bb707b1c93a7673, 0x401c044cbe35d44a},
        {513, -1.0f, 0x22bdcaab5cbcd4bf, 0xd3643b08fdfeeb3a},
        {513, 0.0f, 0x6f02342182d90111, 0xd3643b08fdfeeb3a},
        {513, 1.0f, 0x44d4435aa1655752, 0xd3643b08fdfeeb3a},
    };
    for (const Case& c : cases) {
        const std::vector<float> input = terrain(c.side);
        for (int threads : {1, all_threads()}) {
            RecordingBridge rec;
            std::vector<float> h = input;
            const HydroParameters p{c.side, 0, c.mode};
            ASSERT_EQ(with_threads(threads, [&] { return HydrologicalCorrection(&p, h.data(), rec.table()); }), 0);
            ASSERT_NE(h, input);  // the fixture has pits to treat
            OutputHash digest;
            digest.add(h);
            const OutputHash progress = progress_digest(rec);
            EXPECT_EQ(digest.value(), c.heights) << "side " << c.side << " mode " << c.mode << " threads " << threads
                                                 << ": " << digest.hex();
            EXPECT_EQ(progress.value(), c.progress) << "side " << c.side << " mode " << c.mode << " threads " << threads
                                                    << ": " << progress.hex();
        }
    }
}

TEST(RiverDigest, RiversMatchesTheRecordedDigestsWithOneAndAllThreads) {
    struct Case {
        int side;
        uint64_t grids, progress;
    } cases[] = {
        {129, 0x7152802d16cb9796, 0xa8e7511cc016012e},
        {513, 0xde8bf97c30b25800, 0x5e63e6c268be69c3},
    };
    for (const Case& c : cases) {
        const std::vector<float> input = terrain(c.side);
        RiversParameters p{};
        p.width = p.height = c.side;
        p.seed = 11;
        p.meandering = 0.3f;
        p.depth = 0.2f;
        p.source_count = 60;
        p.trace_amount = 0.5f;
        p.variation = 0.4f;
        p.bed_output = 1;
        p.level_offset = 1;
        for (int threads : {1, all_threads()}) {
            RecordingBridge rec;
            const size_t cells = input.size();
            std::vector<float> heights = input, mask(cells), depth(cells), bed(cells), red(cells), green(cells), blue(cells);
            ASSERT_EQ(with_threads(threads, [&] {
                          return Rivers(&p, heights.data(), nullptr, mask.data(), depth.data(), bed.data(), red.data(),
                                        green.data(), blue.data(), rec.table());
                      }),
                      0);
            ASSERT_GT(std::count(mask.begin(), mask.end(), 1.0f), 100);  // the fixture carves rivers
            OutputHash digest;
            for (const auto* g : {&heights, &mask, &depth, &bed, &red, &green, &blue}) digest.add(*g);
            const OutputHash progress = progress_digest(rec);
            EXPECT_EQ(digest.value(), c.grids) << "side " << c.side << " threads " << threads << ": " << digest.hex();
            EXPECT_EQ(progress.value(), c.progress) << "side " << c.side << " threads " << threads << ": " << progress.hex();
        }
    }
}
