// The blur's exact output for fixed grids, pinned by digests recorded from known-good code:
// the two exports and every kernel variant the processor runs, with one thread and with all.
// The variants agree bit for bit, so each record has one digest. Sides that are powers of
// two, and sides that are not, so that every way the passes can cut and lay out their lines
// is covered.
#include "blur/fastblur.h"
#include "kernel_variants.h"
#include "output_hash.h"
#include "thread_count.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Record {
    int32_t width, height;
    float radius;
    int32_t iterations;  // 0: FastBlur4_Process (four iterations at 0.35 x radius)
    bool nonfinite;      // a NaN and an infinity among the samples
    const char* digest;
};

// Radii with a fraction, in both numeric regimes (above 32 the fraction is kept in
// sixteenths); FastBlur4 records blur at 0.35 x radius.
const Record records[] = {
    {1000, 1000, 6.3f, 2, false, "0x31ef1e78a01c653b"},
    {1000, 1000, 17.0f, 0, false, "0xd9313f9720962daa"},
    {1024, 1024, 10.5f, 1, true, "0x3392ce32209585ad"},
    {1024, 1024, 100.0f, 0, false, "0x43f915cff3432372"},
    {2048, 2048, 40.7f, 1, false, "0x0f768bd38a9a83c0"},
    {4100, 4100, 10.5f, 1, false, "0xdf1d2c66a87d53f5"},
    {2048, 1000, 3.7f, 1, false, "0xf229f5d74d2d0423"},
};

// Samples in [-1, 1), with a scattered few a hundred thousand times larger, so that lines get
// different fixed-point scales.
std::vector<float> input(const Record& r) {
    std::vector<float> g(size_t(r.width) * size_t(r.height));
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            uint64_t h = uint64_t(y) * 0x9e3779b97f4a7c15ull + uint64_t(x) * 0xc2b2ae3d27d4eb4full;
            h ^= h >> 31;
            h *= 0xbf58476d1ce4e5b9ull;
            h ^= h >> 29;
            const float u = float(h >> 40) * 0x1p-23f - 1.0f;
            g[size_t(y) * size_t(r.width) + size_t(x)] = ((x ^ y) & 255) == 0 ? u * 1e5f : u;
        }
    if (r.nonfinite) {
        g[size_t(300) * size_t(r.width) + 500] = std::numeric_limits<float>::quiet_NaN();
        g[size_t(r.height - 20) * size_t(r.width) + 10] = std::numeric_limits<float>::infinity();
    }
    return g;
}

std::string describe(const Record& r) {
    return std::to_string(r.width) + " x " + std::to_string(r.height) + " radius " + std::to_string(r.radius) +
           (r.iterations > 0 ? ", " + std::to_string(r.iterations) + " iterations" : ", four at 0.35 x radius");
}

// The export runs the variant the processor selects, with one thread and with all of them;
// every runnable variant runs directly on all threads, where tasks run at once. (The emulated
// processors of the test runs select each narrower variant in turn.) The first result is
// digested; every other one must hold the same bytes.
TEST(BlurDigest, EveryVariantAndThreadCountGivesTheRecordedBits) {
    for (const Record& r : records) {
        const std::vector<float> grid = input(r);
        const fastblur::Parameters p{r.width, r.height, r.radius, r.iterations};
        const auto through_export = [&] {
            std::vector<float> out = grid;
            EXPECT_TRUE(r.iterations > 0 ? FastBlur_Process(&p, out.data()) : FastBlur4_Process(&p, out.data()));
            return out;
        };
        const std::vector<float> first = with_threads(1, through_export);
        EXPECT_EQ(OutputHash().add(first).hex(), r.digest) << describe(r) << ", through the export, one thread";
        EXPECT_TRUE(same_bytes(with_threads(all_threads(), through_export), first))
            << describe(r) << ", through the export, " << all_threads() << " threads";

        const float radius = r.iterations > 0 ? r.radius : r.radius * 0.35f;
        const int32_t iterations = r.iterations > 0 ? r.iterations : 4;
        for (const KernelVariant& v : runnable_variants()) {
            std::vector<float> out = grid;
            fastblur::blur_with_kernel(p, radius, iterations, out.data(), v.run);
            EXPECT_TRUE(same_bytes(out, first)) << describe(r) << ", " << v.name << ", " << all_threads() << " threads";
        }
    }
}

}  // namespace
