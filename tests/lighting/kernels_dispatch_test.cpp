// The lighting set's dispatchers: detection into the set's own cache, the variant the level
// selects, arguments forwarded unchanged. Under emulated processors these pick the 8- and
// 4-lane variants for real.
#include "kernels_test_support.h"
#include "lighting/kernels/lighting_kernels.h"
#include "lighting/ray_sweeps.h"

#include <bit>
#include <cstdio>
#include <cstdint>
#include <vector>

// Counts include 70000 and INT32_MIN, because resolve_counts_row scales each count as given,
// negatives included.
TEST(KernelsDispatch, FollowsTheDetectedLevel) {
    std::vector<int32_t> counts = {5, -3, 70000, INT32_MIN, 9};
    std::vector<float> out(counts.size(), -1.0f);
    lighting_kernels::resolve_counts_row(5, counts.data(), out.data(), 0.5f, 0);

    // The first dispatcher call detects the SIMD level and stores it in the kernel set's own
    // variable; init_simd_level then returns that same level.
    const platform::SimdLevel level = lighting_kernels::lighting_simd_level.load();
    EXPECT_EQ(level, platform::detect_simd_level()) << "the first call stored the detected level";
    EXPECT_EQ(lighting_kernels::init_simd_level(), level);
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(out[i], 0.5f * float(counts[i]));
    std::printf("lighting kernels: level %d, %s, %d lanes\n", level,
                platform::simd_variant_name(platform::simd_variant(level)), platform::simd_width(level));
}

// Each dispatcher gives the bits of the selected variant's own entry point.
TEST(KernelsDispatch, ForwardsEveryArgumentToTheSelectedVariant) {
    // The kernel table of the variant chosen for the detected level; its entries are called
    // directly and compared with the dispatcher's output.
    const auto& k = lighting_kernels::kernel_table(platform::simd_variant(lighting_kernels::init_simd_level()));
    const int32_t n = 19;
    std::vector<float> h(n * n), nx(h.size()), ny(h.size()), nz(h.size());
    // Heights come from a fixed pattern of 23 values, so every run sees the same grid.
    for (size_t i = 0; i < h.size(); ++i) h[i] = float((i * 7919) % 23) * 0.37f;
    // Compares bit patterns, so a signed zero or NaN payload that differs counts as a mismatch.
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        for (size_t i = 0; i < a.size(); ++i)
            if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
        return true;
    };
    std::vector<float> ex(h.size()), ey(h.size()), ez(h.size());
    for (int32_t row = 0; row < n; ++row) {
        lighting_kernels::normals_row(n, n, -0.8f, 0.8f, 1.5f, h.data(), nx.data(), ny.data(), nz.data(), row);
        k.normals_row(n, n, -0.8f, 0.8f, 1.5f, h.data(), ex.data(), ey.data(), ez.data(), row);
    }
    EXPECT_TRUE(same(nx, ex) && same(ny, ey) && same(nz, ez));

    std::vector<float> d(h.size()), e(h.size());
    lighting_kernels::diffuse_row(n, 0.2f, 0.3f, 0.9f, nx.data(), ny.data(), nz.data(), d.data(), 4);
    k.diffuse_row(n, 0.2f, 0.3f, 0.9f, nx.data(), ny.data(), nz.data(), e.data(), 4);
    EXPECT_TRUE(same(d, e));

    const float sun[3] = {1.0f, 0.9f, 0.8f}, sky[3] = {0.1f, 0.2f, 0.3f};
    std::vector<float> r1(h.size()), g1(h.size()), b1(h.size()), r2(h.size()), g2(h.size()), b2(h.size());
    // Both calls take identical arguments, null tint pointers included, so only the call path
    // differs.
    lighting_kernels::compose_row(n, d.data(), h.data(), nz.data(), nullptr, nx.data(), nullptr, r1.data(), g1.data(),
                                  b1.data(), sun, sky, 0.5f, 1, 1, 1, 1, 4);
    k.compose_row(n, d.data(), h.data(), nz.data(), nullptr, nx.data(), nullptr, r2.data(), g2.data(), b2.data(), sun,
                  sky, 0.5f, 1, 1, 1, 1, 4);
    EXPECT_TRUE(same(r1, r2) && same(g1, g2) && same(b1, b2));

    const float dx[2] = {0.6f, -0.2f}, dy[2] = {0.3f, 0.9f}, dz[2] = {0.4f, 0.3f}, ox[2] = {0.1f, 0.7f},
                oy[2] = {0.9f, 0.2f}, w[2] = {0.5f, 2.0f};
    const ispc_lighting::SweepDirections dirs{dx, dy, dz, ox, oy, w, 2};
    // The default-constructed SweepKernels, named dispatched here, is compared with one built from
    // this variant's march entries.
    const ispc_lighting::SweepKernels dispatched, variant{k.march_shadows, k.march_irradiance};
    std::vector<int32_t> c1(h.size()), c2(h.size()), a1(h.size()), a2(h.size());
    ispc_lighting::sweep_counts(dispatched, h.data(), n, dirs, 0.3f, c1.data());
    ispc_lighting::sweep_counts(variant, h.data(), n, dirs, 0.3f, c2.data());
    EXPECT_EQ(c1, c2);
    ispc_lighting::sweep_sums(dispatched, h.data(), nx.data(), ny.data(), nz.data(), n, dirs, 0.3f, a1.data());
    ispc_lighting::sweep_sums(variant, h.data(), nx.data(), ny.data(), nz.data(), n, dirs, 0.3f, a2.data());
    EXPECT_EQ(a1, a2);

    // -4 exercises the clamp of accumulated sums and 1 << 20 a large value; each scaled by 0.25.
    std::vector<int32_t> acc = {4, -4, 1 << 20};
    std::vector<float> o1(3), o2(3);
    lighting_kernels::resolve_accum_row(3, acc.data(), o1.data(), 0.25f, 0);
    k.resolve_accum_row(3, acc.data(), o2.data(), 0.25f, 0);
    EXPECT_TRUE(same(o1, o2));
}

// The variants agree with each other: row kernels within the last bits, sweeps exactly.
TEST(KernelsDispatch, VariantsAgree) {
    const int32_t n = 37;
    std::vector<float> h(n * n);
    // Heights come from a multiplicative hash taken mod 1000, giving repeatable values from 0 to
    // 9.99.
    for (size_t i = 0; i < h.size(); ++i) h[i] = float((i * 2654435761u) % 1000) * 0.01f;
    const float dx[3] = {0.6f, -0.7f, 0.0f}, dy[3] = {0.3f, 0.7f, -1.0f}, dz[3] = {0.4f, 0.3f, 0.05f},
                ox[3] = {0.1f, 0.5f, -0.1f}, oy[3] = {0.9f, 0.5f, 1.1f};
    std::vector<float> ref_nz;
    std::vector<int32_t> ref_counts, ref_acc;
    // Variants this processor cannot run are skipped, and the first one that runs becomes the
    // reference.
    for (SimdVariant v : kAllVariants) {
        if (!platform::simd_variant_supported(v)) continue;
        const auto& k = lighting_kernels::kernel_table(v);
        std::vector<float> nx(h.size()), ny(h.size()), nz(h.size());
        for (int32_t row = 0; row < n; ++row) k.normals_row(n, n, -1.0f, 1.0f, 2.0f, h.data(), nx.data(), ny.data(), nz.data(), row);
        std::vector<int32_t> counts(h.size()), acc(h.size());
        // No weights are passed, so the irradiance sums run unweighted.
        const ispc_lighting::SweepDirections dirs{dx, dy, dz, ox, oy, nullptr, 3};
        const ispc_lighting::SweepKernels kernels{k.march_shadows, k.march_irradiance};
        ispc_lighting::sweep_counts(kernels, h.data(), n, dirs, 0.5f, counts.data());
        ispc_lighting::sweep_sums(kernels, h.data(), nx.data(), ny.data(), nz.data(), n, dirs, 0.5f, acc.data());
        if (ref_nz.empty()) {
            ref_nz = nz;
            ref_counts = counts;
            ref_acc = acc;
            continue;
        }
        for (size_t i = 0; i < nz.size(); ++i) ASSERT_NEAR(nz[i], ref_nz[i], 2e-6f) << platform::simd_variant_name(v);
        // Shadow counts depend only on heights, so every variant must match exactly.
        EXPECT_EQ(counts, ref_counts) << platform::simd_variant_name(v);
        // The normals differ in their last bits, so a contribution may move by one unit per direction.
        for (size_t i = 0; i < acc.size(); ++i) ASSERT_NEAR(acc[i], ref_acc[i], 3) << platform::simd_variant_name(v);
    }
}
