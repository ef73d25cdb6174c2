/*
 * Checks how a host-laid-out parameter record is read and what the helpers derive from it: field
 * offsets within the 120-byte record, how the byte flags are normalised, the cell and ray scales,
 * and which ambient-occlusion pass the flags select.
 */
#include "lighting/lighting_parameters.h"

#include <gtest/gtest.h>

#include <cstring>

using ispc_lighting::Parameters;

// A record as a host lays it out, byte by byte, reads back field by field.
TEST(LightingParameters, ReadsAHostLaidOutRecord) {
    // Each four-byte offset gets a distinct value, so a field read from the wrong offset shows up
    // as a wrong number rather than a coincidental match.
    unsigned char bytes[120] = {};
    auto put_i = [&](size_t off, int32_t v) { std::memcpy(bytes + off, &v, 4); };
    auto put_f = [&](size_t off, float v) { std::memcpy(bytes + off, &v, 4); };
    put_i(0, 640);
    put_i(4, 480);
    put_f(8, 1000.0f);
    put_f(12, 250.0f);
    put_f(16, 0.25f);
    put_f(20, -0.5f);
    put_f(24, 0.75f);
    put_i(28, -8);
    put_f(32, 0.53f);
    put_i(36, 1);
    put_i(40, 2);
    put_i(44, 3);
    put_i(48, 4);
    put_f(52, 1.5f);
    put_f(56, 2.5f);
    put_f(60, 3.5f);
    for (int c = 0; c < 3; ++c) put_f(64 + 4 * c, 0.1f * float(c + 1));
    for (int c = 0; c < 3; ++c) put_f(76 + 4 * c, 0.2f * float(c + 1));
    put_f(88, 0.9f);
    put_i(92, 350);
    put_i(96, 10);
    put_f(100, 47.5f);
    put_f(104, 12.0f);
    put_f(108, 0.17850628f);
    // The flag bytes are 1, 2, 0x80, 0 and 255. Both 2 and 0x80 are nonzero with the lowest bit
    // clear, so they read as on only under a nonzero test.
    bytes[112] = 1;
    bytes[113] = 2;
    bytes[114] = 0x80;
    bytes[115] = 0;
    bytes[116] = 255;
    // The three bytes after the flags hold 0xAB, and none of the checks below reads them.
    bytes[117] = bytes[118] = bytes[119] = 0xAB;

    Parameters host;
    std::memcpy(&host, bytes, sizeof host);
    const Parameters p = ispc_lighting::copy_record(host);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, 480);
    EXPECT_EQ(p.extent, 1000.0f);
    EXPECT_EQ(p.height_scale, 250.0f);
    EXPECT_EQ(p.light_y, -0.5f);
    EXPECT_EQ(p.shadow_samples, -8);
    EXPECT_EQ(p.hybrid_layers, 4);
    EXPECT_EQ(p.sky_intensity, 3.5f);
    EXPECT_EQ(p.sun_color[2], 0.1f * 3.0f);
    EXPECT_EQ(p.sky_color[0], 0.2f);
    EXPECT_EQ(p.tint_fallback, 0.9f);
    EXPECT_EQ(p.first_day, 350);
    EXPECT_EQ(p.last_day, 10);
    EXPECT_EQ(p.attenuation, 0.17850628f);
    // Any nonzero flag byte is on, and the kept copy holds exactly 1, so a test of the lowest
    // bit agrees with the test for nonzero.
    EXPECT_EQ(p.sun_enabled, 1);
    EXPECT_EQ(p.sky_enabled, 1);
    EXPECT_EQ(p.shadows_enabled, 1);
    EXPECT_EQ(p.ao_enabled, 0);
    EXPECT_EQ(p.skip_ao, 1);
    EXPECT_TRUE(ispc_lighting::shadows_run(p));
    // The ao_enabled byte is 0, so AO does not run even though skip_ao is set.
    EXPECT_FALSE(ispc_lighting::ao_runs(p));
}

TEST(LightingParameters, DerivedQuantities) {
    Parameters p{};
    p.width = 512;
    p.extent = 1000.0f;
    p.height_scale = 250.0f;
    EXPECT_EQ(ispc_lighting::cell_size(p), 1000.0f / 512.0f);
    EXPECT_EQ(ispc_lighting::ray_scale(p), 1000.0f / (512.0f * 250.0f));
    EXPECT_EQ(ispc_lighting::ray_scale(p, 128), 1000.0f / (128.0f * 250.0f));
    // With extent 1000 over 512 cells, each cell is about 1.953 units wide. ray_scale divides that
    // by height_scale, and its second argument replaces the width: 128 gives 1000 / (128 * 250) =
    // 0.03125.
    EXPECT_EQ(ispc_lighting::normal_z_term(p), (1000.0f / 512.0f) * 32.0f);
}

TEST(LightingParameters, PassSelection) {
    struct Case {
        uint8_t sky, ao, skip;
        int32_t hybrid;
        bool runs, supplied, hybrid_runs;
    };
    // AO runs only when sky and AO are on and skip is off. Skip with both on means the grid is
    // supplied instead. Hybrid runs only when AO runs and use_hybrid_ao is nonzero, so {1, 1, 1,
    // 1} runs neither.
    const Case cases[] = {
        {1, 1, 0, 0, true, false, false}, {1, 1, 0, 7, true, false, true}, {1, 1, 1, 1, false, true, false},
        {1, 0, 0, 1, false, false, false}, {0, 1, 0, 1, false, false, false}, {0, 1, 1, 0, false, false, false},
    };
    for (const Case& c : cases) {
        Parameters p{};
        p.sky_enabled = c.sky;
        p.ao_enabled = c.ao;
        p.skip_ao = c.skip;
        p.use_hybrid_ao = c.hybrid;
        EXPECT_EQ(ispc_lighting::ao_runs(p), c.runs);
        EXPECT_EQ(ispc_lighting::ao_supplied(p), c.supplied);
        EXPECT_EQ(ispc_lighting::hybrid_ao_runs(p), c.hybrid_runs);
        EXPECT_EQ(ispc_lighting::plain_ao_runs(p), c.runs && !c.hybrid_runs);
    }
}
