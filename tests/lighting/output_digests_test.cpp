// Pins the exact bytes of every lighting output: shading (plain and hybrid ambient occlusion,
// sun-disk shadows, every flag on) and the sun-light integral on sides 64, 255, 256 and 1024,
// for each kernel variant, with one thread and with all of them. The digests were recorded
// from known-good code; any changed bit in any grid fails. The variants may differ from each
// other in the last bits (the row kernels fuse differently), so each has its own digests.
#include "kernels_test_support.h"
#include "lighting_support.h"

#include "lighting/kernels/lighting_kernels.h"

#include <gtest/gtest.h>

#include "output_hash.h"
#include "thread_count.h"

#include <immintrin.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

enum class Run { plain_ao, hybrid_ao, sun_disk, all_on, sun_light };

const char* run_name(Run r) {
    constexpr const char* names[] = {"plain_ao", "hybrid_ao", "sun_disk", "all_on", "sun_light"};
    return names[static_cast<int>(r)];
}

// Digests of one record on one side, per variant (indexed by SimdVariant: sse2, sse42, avx2,
// avx512; 0: not recorded).
struct Digests {
    Run run;
    int side;
    uint64_t by_variant[4];
};

using enum Run;

// Recorded from the code before the sweeps were restructured, on a processor whose reciprocal
// estimate (which the normals start from) is the hardware table below.
const Digests kHardwareEstimateDigests[] = {
    {plain_ao, 64, {0xf061160517179c7eull, 0xf061160517179c7eull, 0xe9abce71f58e1032ull, 0x4b3ea033c344477full}},
    {hybrid_ao, 64, {0x84b770d56b6a0c96ull, 0x84b770d56b6a0c96ull, 0xfe2c555f36b92563ull, 0xf926483961d12413ull}},
    {sun_disk, 64, {0x39e1e60e4e672113ull, 0x39e1e60e4e672113ull, 0xde4e648ea31fed80ull, 0x94c3bb406f1cfa37ull}},
    {all_on, 64, {0x6bda0ba6aa3f58d4ull, 0x6bda0ba6aa3f58d4ull, 0xab23fa820821e547ull, 0x9ee32163edc19b82ull}},
    {sun_light, 64, {0x02b3e34a30196001ull, 0x02b3e34a30196001ull, 0xa5f7fda2b6bab708ull, 0x531d45eb3fa39856ull}},
    {plain_ao, 255, {0x9e99a359870cec9cull, 0x9e99a359870cec9cull, 0xc283776a888b041aull, 0xdd3ef7e65455edfeull}},
    {hybrid_ao, 255, {0xc34e2941891f8bdaull, 0xc34e2941891f8bdaull, 0x397182a38c1eacffull, 0x0297f0dd5667720cull}},
    {sun_disk, 255, {0xc7d350ba525d1f0bull, 0xc7d350ba525d1f0bull, 0xe9fd33c22325a385ull, 0xfe0d385718125aebull}},
    {all_on, 255, {0x9e099cbffb9095f0ull, 0x9e099cbffb9095f0ull, 0x1c706ca3631a8cc3ull, 0x359b2335042c9080ull}},
    {sun_light, 255, {0x815ed9cfb66fd268ull, 0x815ed9cfb66fd268ull, 0xc6266084d254d316ull, 0xa66d7414e1219e8aull}},
    {plain_ao, 256, {0x1a67707ca7f7c69eull, 0x1a67707ca7f7c69eull, 0xc5a4ccdc6e0250aaull, 0x3c282eaf59077244ull}},
    {hybrid_ao, 256, {0xb6a365832bad9949ull, 0xb6a365832bad9949ull, 0x40abfe265e8ddbe7ull, 0x990df7c73bb23bd1ull}},
    {sun_disk, 256, {0x5bff6c3889b7389bull, 0x5bff6c3889b7389bull, 0x922451539283a1dfull, 0x513996f1d8490d92ull}},
    {all_on, 256, {0x88d286cedd1a85ffull, 0x88d286cedd1a85ffull, 0x32bb057ff5aa5ce7ull, 0xcd4366ba93da3d95ull}},
    {sun_light, 256, {0x6dca271fadc0a0d8ull, 0x6dca271fadc0a0d8ull, 0x5fbba83387346e6dull, 0x3cd6052264ed9f63ull}},
    {hybrid_ao, 1024, {0xd53485a33a92deb0ull, 0xd53485a33a92deb0ull, 0x1b67ddf8315a4ab7ull, 0x5ba5c500d6c0015aull}},
    {all_on, 1024, {0x4acd0294f1b908a9ull, 0x4acd0294f1b908a9ull, 0x37477590e160c6b7ull, 0xcba0b6f95a00e680ull}},
    {sun_light, 1024, {0xca3b21c7876f8ffbull, 0xca3b21c7876f8ffbull, 0x6e69f3696380b334ull, 0x473c8b5aa2b78330ull}},
};

// The same on emulated processors, whose reciprocal estimate is the exact reciprocal.
const Digests kExactEstimateDigests[] = {
    {plain_ao, 64, {0xcc3ee457f86742baull, 0xcc3ee457f86742baull, 0xe2cc1c26385753c8ull, 0}},
    {hybrid_ao, 64, {0xea42e69dda051db2ull, 0xea42e69dda051db2ull, 0xa255071bae8f7c64ull, 0}},
    {sun_disk, 64, {0x7e69c936c9c67be5ull, 0x7e69c936c9c67be5ull, 0x69440da769cb6114ull, 0}},
    {all_on, 64, {0xe8f8510cda4b55a0ull, 0xe8f8510cda4b55a0ull, 0x1e9c01619c2ead34ull, 0}},
    {sun_light, 64, {0x1ca014fb232676c2ull, 0x1ca014fb232676c2ull, 0x7866b905078ab822ull, 0}},
    {plain_ao, 255, {0xf6e7f1a84e016850ull, 0xf6e7f1a84e016850ull, 0x9bbff3f89eede8faull, 0}},
    {hybrid_ao, 255, {0x6a7966048b8ed126ull, 0x6a7966048b8ed126ull, 0xfbf7cb2895f659ebull, 0}},
    {sun_disk, 255, {0xfee40c616971edf9ull, 0xfee40c616971edf9ull, 0xb7d2a6faf49864abull, 0}},
    {all_on, 255, {0x3e85e0e02875ad8cull, 0x3e85e0e02875ad8cull, 0xa3aecd40978e5285ull, 0}},
    {sun_light, 255, {0xe6b68886a7df2f22ull, 0xe6b68886a7df2f22ull, 0x03428d1b941b5624ull, 0}},
    {plain_ao, 256, {0x2fa9cb521dcaafd4ull, 0x2fa9cb521dcaafd4ull, 0xa41a89e2889ee127ull, 0}},
    {hybrid_ao, 256, {0x74e22c3eda5d069aull, 0x74e22c3eda5d069aull, 0xa7fc9e821074f56dull, 0}},
    {sun_disk, 256, {0xc7f819cb279900e4ull, 0xc7f819cb279900e4ull, 0xc67a37c092ad2e54ull, 0}},
    {all_on, 256, {0xbd8e5b68d3f12f4cull, 0xbd8e5b68d3f12f4cull, 0xc9f9d4371a6693cfull, 0}},
    {sun_light, 256, {0x87d04734f635a373ull, 0x87d04734f635a373ull, 0xbb3b861b8d79bd16ull, 0}},
    {hybrid_ao, 1024, {0xe687f8665ca5acc1ull, 0xe687f8665ca5acc1ull, 0xa402bf5c2234cd3full, 0}},
    {all_on, 1024, {0x36a95a56740060e3ull, 0x36a95a56740060e3ull, 0xfbcec4b95036f1deull, 0}},
    {sun_light, 1024, {0x2f9f24c7cb0c22e9ull, 0x2f9f24c7cb0c22e9ull, 0xb98352b3ef7e3d4full, 0}},
};

// The reciprocal estimates (or, with exact = true, the reciprocals) of 2048 mantissas, hashed:
// tells which table a processor's estimate uses.
uint64_t reciprocal_table(bool exact) {
    OutputHash hash;
    for (int k = 0; k < 2048; k += 4) {
        alignas(16) float in[4], out[4];
        for (int i = 0; i < 4; ++i) in[i] = 1.0f + float(k + i) / 2048.0f;
        _mm_store_ps(out, _mm_rcp_ps(_mm_load_ps(in)));
        if (exact)
            for (int i = 0; i < 4; ++i) out[i] = 1.0f / in[i];
        hash.add(out, 4);
    }
    return hash.value();
}

// The reciprocal-estimate table of the processor the hardware digests were recorded on.
constexpr uint64_t kRecordedEstimateTable = 0xf8378b9427098800ull;

// The digests recorded for this processor's reciprocal estimate; empty when there are none.
std::span<const Digests> digests_for_this_processor() {
    const uint64_t table = reciprocal_table(false);
    if (table == reciprocal_table(true)) return kExactEstimateDigests;
    if (table == kRecordedEstimateTable) return kHardwareEstimateDigests;
    return {};
}

// Hills with a little deterministic roughness, so rays meet both smooth slopes and small steps.
std::vector<float> terrain(int side) {
    std::vector<float> h = lighting_test::hills(side);
    uint32_t s = 0x9E3779B9u;
    for (float& v : h) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v += float(s >> 8) * 0x1p-24f * 0.6f - 0.3f;
    }
    return h;
}

ispc_lighting::Parameters record_for(Run run, int side) {
    ispc_lighting::Parameters p = lighting_test::record(side);
    p.light_x = 0.55f;
    p.light_y = -0.3f;
    p.light_z = 0.35f;
    switch (run) {
        case Run::plain_ao:
            p.sky_enabled = p.ao_enabled = 1;
            p.ao_level = 1;
            break;
        case Run::hybrid_ao:
            p.sky_enabled = p.ao_enabled = 1;
            p.use_hybrid_ao = 1;
            p.hybrid_ao_level = 2;
            p.hybrid_layers = 3;
            break;
        case Run::sun_disk:
            p.sun_enabled = p.shadows_enabled = 1;
            p.shadow_samples = 2;
            p.sun_size = 3.0f;
            break;
        case Run::all_on:
            p.sun_enabled = p.sky_enabled = p.shadows_enabled = p.ao_enabled = 1;
            p.shadow_samples = 1;
            p.sun_size = 1.5f;
            p.ao_level = 0;
            p.tint_fallback = 0.75f;
            break;
        case Run::sun_light:
            // One winter day far north: few instants are kept, which keeps the large side cheap;
            // without attenuation the low suns still light the slopes that face them.
            p.first_day = 355;
            p.last_day = 355;
            p.latitude = 62.0f;
            p.azimuth_offset = 10.0f;
            p.attenuation = 0.0f;
            break;
    }
    return p;
}

// Digest of every grid the call may write (grids it must leave alone keep their canary).
uint64_t run_digest(Run run, int side, const std::vector<float>& heights) {
    const ispc_lighting::Parameters p = record_for(run, side);
    OutputHash hash;
    if (run == Run::sun_light) {
        std::vector<float> h = heights, out(h.size(), -5.0f);
        ispc_lighting::Lighting::SunLightIntegral(p, h.data(), out.data(), default_bridge);
        return hash.add(out).value();
    }
    lighting_test::Grids g(side);
    g.heights = heights;
    std::vector<float> red_tint, green_tint;
    if (run == Run::all_on) {
        red_tint.assign(g.cells, 0.0f);
        green_tint.assign(g.cells, 0.0f);
        for (size_t i = 0; i < g.cells; ++i) {
            red_tint[i] = 0.5f + float(i % 7) * 0.125f;
            green_tint[i] = 1.5f - float(i % 5) * 0.25f;
        }
    }
    g.shade(p, red_tint.empty() ? nullptr : red_tint.data(), green_tint.empty() ? nullptr : green_tint.data());
    for (const auto* grid : {&g.diffuse, &g.shadow, &g.ao, &g.red, &g.green, &g.blue}) hash.add(*grid);
    return hash.value();
}

// The lowest level that selects a variant: the kernel set then runs that variant everywhere.
platform::SimdLevel level_of(SimdVariant v) {
    constexpr platform::SimdLevel levels[] = {0, 2, 4, 6};  // sse2, sse42, avx2, avx512
    return levels[static_cast<int>(v)];
}

// Makes the lighting kernel set dispatch to one variant for the life of the object, as the
// first call would after detecting that level; the previous cache value comes back after.
class ForcedVariant {
public:
    explicit ForcedVariant(SimdVariant v) : saved_(lighting_kernels::lighting_simd_level.load()) {
        lighting_kernels::lighting_simd_level.store(level_of(v));
    }
    ~ForcedVariant() { lighting_kernels::lighting_simd_level.store(saved_); }
    ForcedVariant(const ForcedVariant&) = delete;
    ForcedVariant& operator=(const ForcedVariant&) = delete;

private:
    platform::SimdLevel saved_;
};

class OutputDigests : public KernelVariantTest {};

// Side 1024 has only the records that stay cheap there.
TEST_P(OutputDigests, EveryGridMatchesTheRecordedBytes) {
    const std::span<const Digests> table = digests_for_this_processor();
    if (table.empty())
        GTEST_SKIP() << "no digests recorded for this processor's reciprocal estimate (table "
                     << hex(reciprocal_table(false)) << ")";
    const SimdVariant v = GetParam();
    const ForcedVariant forced(v);
    ASSERT_EQ(platform::simd_variant(lighting_kernels::init_simd_level()), v);
    for (const Digests& d : table) {
        const uint64_t want = d.by_variant[static_cast<int>(v)];
        if (want == 0) continue;  // a variant this kind of processor does not have
        const std::vector<float> heights = terrain(d.side);
        for (const int threads : {1, all_threads()}) {
            const uint64_t got = with_threads(threads, [&] { return run_digest(d.run, d.side, heights); });
            EXPECT_EQ(hex(got), hex(want))
                << run_name(d.run) << " on side " << d.side << " with " << threads << " threads";
        }
    }
}

INSTANTIATE_FOR_EVERY_VARIANT(OutputDigests);

}  // namespace
