// The lighting exports through the shared library: memory reports, progress, what is
// rejected, and that rejected calls leave every grid untouched.
#include "recording_bridge.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using Sequence = std::vector<std::string>;

// Returns a record with the sun, sky, shadow and ambient-occlusion passes all enabled on a w x h
// grid, with settings the shown tests accept, so each rejection case below can break a single
// field; the day range and latitude matter only to SunLightIntegralIspc.
ispc_lighting::Parameters shade_record(int w, int h) {
    ispc_lighting::Parameters p{};
    p.width = w;
    p.height = h;
    p.extent = float(w);
    p.height_scale = 1.0f;
    p.light_x = 0.6f;
    p.light_z = 0.8f;
    p.shadow_samples = 1;
    p.sun_size = 1.0f;
    p.ao_level = 1;
    p.hybrid_ao_level = 1;
    p.hybrid_layers = 2;
    p.intensity = p.sun_intensity = p.sky_intensity = 1.0f;
    p.sun_color[0] = p.sun_color[1] = p.sun_color[2] = 1.0f;
    p.sky_color[0] = p.sky_color[1] = p.sky_color[2] = 0.5f;
    p.tint_fallback = 1.0f;
    p.sun_enabled = p.sky_enabled = p.shadows_enabled = p.ao_enabled = 1;
    p.first_day = 100;
    p.last_day = 110;
    p.latitude = 40.0f;
    p.attenuation = 0.17850628f;
    return p;
}

// A value no output is expected to hold: any grid cell still equal to it was never written.
constexpr float canary = -123.0f;

// Host grids of one call, canary-filled, with a gentle hill as terrain.
struct HostGrids {
    explicit HostGrids(size_t cells)
        : heights(cells), diffuse(cells, canary), shadow(cells, canary), ao(cells, canary), red(cells, canary),
          green(cells, canary), blue(cells, canary), out(cells, canary) {
        // Heights stay within -3 to 3 and repeat every 97 cells; heights is the only grid not
        // filled with the canary.
        for (size_t i = 0; i < cells; ++i) heights[i] = 3.0f * std::sin(float(i % 97) * 0.1f);
    }
    std::vector<float> heights, diffuse, shadow, ao, red, green, blue, out;

    // The three optional arguments are passed as null, and out is never handed to ShadeIspc, so
    // out stays canary-filled unless SunLightIntegralIspc writes it.
    int32_t shade(const ispc_lighting::Parameters* p, const InteropBridge* bridge) {
        return ShadeIspc(p, heights.data(), diffuse.data(), shadow.data(), ao.data(), red.data(), green.data(),
                         blue.data(), nullptr, nullptr, nullptr, bridge);
    }
    // Checks every output grid, out included, so a test can prove that neither export wrote
    // anything.
    bool untouched() const {
        for (const auto* v : {&diffuse, &shadow, &ao, &red, &green, &blue, &out})
            for (float x : *v)
                if (x != canary) return false;
        return true;
    }
};

}  // namespace

TEST(LightingExports, ShadeReportsReserveProgressZeroAndRelease) {
    RecordingBridge rec;
    HostGrids g(100 * 100);
    const auto p = shade_record(100, 100);
    EXPECT_EQ(g.shade(&p, rec.table()), 0);
    // A successful shade brackets a single progress report of 0 between a reservation and a
    // release of the same byte count.
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 67108864", "progress 0", "released 67108864"}));
    EXPECT_TRUE(rec.all_on_thread(std::this_thread::get_id()));
    for (size_t i = 0; i < g.red.size(); ++i) {
        ASSERT_NE(g.red[i], canary);
        // Shadow values must lie within 0 to 1.
        ASSERT_TRUE(g.shadow[i] >= 0.0f && g.shadow[i] <= 1.0f);
        // Plain ambient occlusion is not capped: a steep cell may see a little more than 1.
        ASSERT_TRUE(g.ao[i] >= 0.0f && g.ao[i] < 1.5f);
    }
}

TEST(LightingExports, SunLightIntegralReportsNoProgress) {
    RecordingBridge rec;
    HostGrids g(100 * 100);
    const auto p = shade_record(100, 100);
    // SunLightIntegralIspc gives no status, so the callback sequence and the out grid are the only
    // ways to see what it did.
    SunLightIntegralIspc(&p, g.heights.data(), g.out.data(), rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 67108864", "released 67108864"}));
    EXPECT_TRUE(rec.all_on_thread(std::this_thread::get_id()));
    for (float v : g.out) ASSERT_TRUE(v >= 0.0f && v < 10.0f);
}

// The estimate of a 6000 x 6000 grid exceeds 2^31; a call rejected for its missing heights
// still announces and releases it, without touching anything.
TEST(LightingExports, LargeEstimateIsFormedIn64Bits) {
    RecordingBridge rec;
    // 6000 x 6000 is 36,000,000 cells; the reported estimate of 2592000000 is above 2^31 =
    // 2147483648, so it could not be held in a 32-bit int.
    const auto p = shade_record(6000, 6000);
    // Four floats suffice because the missing heights make both calls reject before writing; the
    // canaries then show that nothing was touched.
    std::vector<float> out(4, canary);
    EXPECT_EQ(ShadeIspc(&p, nullptr, out.data(), out.data(), out.data(), out.data(), out.data(), out.data(), nullptr,
                        nullptr, nullptr, rec.table()),
              3);
    SunLightIntegralIspc(&p, nullptr, out.data(), rec.table());
    EXPECT_EQ(rec.sequence(), (Sequence{"reserved 2592000000", "released 2592000000", "reserved 2592000000",
                                        "released 2592000000"}));
    EXPECT_EQ(out, std::vector<float>(4, canary));
}

TEST(LightingExports, NullRecordFailsBeforeAnyCallback) {
    RecordingBridge rec;
    HostGrids g(16);
    // Unlike a rejection made with a record, which still reserves and releases, a null record
    // produces no callback at all.
    EXPECT_EQ(g.shade(nullptr, rec.table()), 3);
    SunLightIntegralIspc(nullptr, g.heights.data(), g.out.data(), rec.table());
    EXPECT_TRUE(rec.events().empty());
    EXPECT_TRUE(g.untouched());
}

TEST(LightingExports, NullTableMeansDefaults) {
    HostGrids g(32 * 32);
    const auto p = shade_record(32, 32);
    EXPECT_EQ(g.shade(&p, nullptr), 0);
    SunLightIntegralIspc(&p, g.heights.data(), g.out.data(), nullptr);
    // Only out[0] is checked, which is enough to show that the integral ran with the default
    // table.
    EXPECT_NE(g.out[0], canary);
}

TEST(LightingExports, ShadeRejectsBeforeWritingAnyGrid) {
    using P = ispc_lighting::Parameters;
    struct Case {
        const char* name;
        void (*change)(P&);
        int null_grid;  // 0 none, 1 heights, 2 diffuse, 3 shadow, 4 ao, 5 red
    };
    // The cell-limit case sits just over the line: 32768 * 16384 is exactly 2^29 = 536870912, so a
    // height of 16385 adds one row beyond it.
    const Case cases[] = {
        {"null heights", [](P&) {}, 1},
        {"null diffuse with sun", [](P&) {}, 2},
        {"null shadow with shadows", [](P&) {}, 3},
        {"null ao with ambient occlusion", [](P&) {}, 4},
        {"null ao supplied", [](P& p) { p.skip_ao = 1; }, 4},
        {"null red", [](P& p) { p.sun_enabled = p.sky_enabled = 0; }, 5},
        {"zero width", [](P& p) { p.width = 0; }, 0},
        {"zero height", [](P& p) { p.height = 0; p.sun_enabled = p.sky_enabled = 0; }, 0},
        {"negative width", [](P& p) { p.width = -16; }, 0},
        {"beyond 2^29 cells", [](P& p) { p.width = 32768; p.height = 16385; p.sun_enabled = p.sky_enabled = 0; }, 0},
        {"shadows on a non-square grid", [](P& p) { p.height = 8; p.sky_enabled = 0; }, 0},
        {"ambient occlusion on a non-square grid", [](P& p) { p.height = 8; p.sun_enabled = 0; }, 0},
        {"ao level 6", [](P& p) { p.ao_level = 6; }, 0},
        {"ao level -1", [](P& p) { p.ao_level = -1; }, 0},
        {"hybrid level 6", [](P& p) { p.use_hybrid_ao = 1; p.hybrid_ao_level = 6; }, 0},
        {"shadow samples -3", [](P& p) { p.shadow_samples = -3; }, 0},
        {"shadow samples -9", [](P& p) { p.shadow_samples = -9; }, 0},
        {"more rays than a sweep numbers", [](P& p) { p.shadow_samples = 30000; }, 0},
        {"largest ring count", [](P& p) { p.shadow_samples = std::numeric_limits<int32_t>::max(); }, 0},
        {"NaN light with shadows", [](P& p) { p.light_y = std::nanf(""); }, 0},
        {"infinite sun size", [](P& p) { p.sun_size = std::numeric_limits<float>::infinity(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBridge rec;
        HostGrids g(16 * 16);
        P p = shade_record(16, 16);
        c.change(p);
        // Entries 0 to 3 are heights, diffuse, shadow and ao; a case's null_grid k clears entry k
        // - 1, while red is chosen separately below.
        float* grids[6] = {g.heights.data(), g.diffuse.data(), g.shadow.data(), g.ao.data(), g.red.data(), nullptr};
        if (c.null_grid) grids[c.null_grid - 1] = nullptr;
        float* red = c.null_grid == 5 ? nullptr : g.red.data();
        EXPECT_EQ(ShadeIspc(&p, grids[0], grids[1], grids[2], grids[3], red, g.green.data(), g.blue.data(), nullptr,
                            nullptr, nullptr, rec.table()),
                  3);
        // Each rejection must come after the reservation and before any progress, so exactly two
        // events are recorded.
        ASSERT_EQ(rec.sequence().size(), 2u);
        // rfind with position 0 is a prefix test; the byte count itself is not compared.
        EXPECT_EQ(rec.sequence()[0].rfind("reserved ", 0), 0u);
        EXPECT_EQ(rec.sequence()[1].rfind("released ", 0), 0u);
        EXPECT_TRUE(g.untouched());
    }
}

// Settings that only matter to passes that do not run are not checked.
TEST(LightingExports, ShadeAcceptsWhatItDoesNotUse) {
    using P = ispc_lighting::Parameters;
    // Each change breaks a setting that a rejection case above refuses, but only in a pass that is
    // off, for example shadow_samples of -3 with shadows_enabled or sun_enabled at 0.
    void (*changes[])(P&) = {
        [](P& p) { p.height = 8; p.shadows_enabled = 0; p.skip_ao = 1; },  // no ray pass on a non-square grid
        [](P& p) { p.use_hybrid_ao = 1; p.ao_level = 99; },
        [](P& p) { p.shadows_enabled = 0; p.shadow_samples = -3; p.light_x = std::nanf(""); },
        [](P& p) { p.sun_enabled = 0; p.shadow_samples = -3; },
        [](P& p) { p.sky_enabled = 0; p.ao_level = 40; },
        [](P& p) { p.sun_enabled = 7; p.sky_enabled = 0x10; },  // any nonzero byte is on
    };
    for (auto change : changes) {
        RecordingBridge rec;
        HostGrids g(16 * 16);
        P p = shade_record(16, 16);
        change(p);
        EXPECT_EQ(g.shade(&p, rec.table()), 0);
        // Accepted calls must still report exactly one progress value, 0.
        EXPECT_EQ(rec.progress_values(), std::vector<double>{0.0});
        EXPECT_NE(g.red[0], canary);
    }
}

TEST(LightingExports, SunLightIntegralRejectsBeforeWriting) {
    using P = ispc_lighting::Parameters;
    struct Case {
        const char* name;
        void (*change)(P&);
        bool null_heights, null_out;
    };
    // The cell limit here is on side squared: 23171 * 23171 = 536895241, above 2^29 = 536870912;
    // side 1 and a non-square grid are refused as well.
    const Case cases[] = {
        {"null heights", [](P&) {}, true, false},
        {"null out", [](P&) {}, false, true},
        {"side 1", [](P& p) { p.width = p.height = 1; }, false, false},
        {"non-square", [](P& p) { p.height = 8; }, false, false},
        {"beyond 2^29 cells", [](P& p) { p.width = p.height = 23171; }, false, false},
        {"negative first day", [](P& p) { p.first_day = -1; }, false, false},
        {"negative last day", [](P& p) { p.last_day = -5; p.first_day = 3; }, false, false},
        {"367 days", [](P& p) { p.first_day = 0; p.last_day = 366; }, false, false},
        {"huge day numbers", [](P& p) { p.first_day = 2147483647; p.last_day = 2147483000; }, false, false},
        {"negative attenuation", [](P& p) { p.attenuation = -0.1f; }, false, false},
        {"NaN attenuation", [](P& p) { p.attenuation = std::nanf(""); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBridge rec;
        HostGrids g(16 * 16);
        P p = shade_record(16, 16);
        c.change(p);
        SunLightIntegralIspc(&p, c.null_heights ? nullptr : g.heights.data(), c.null_out ? nullptr : g.out.data(),
                             rec.table());
        // Whatever the reason, a rejected integral records exactly two events and writes no grid.
        EXPECT_EQ(rec.sequence().size(), 2u);
        EXPECT_TRUE(g.untouched());
    }
}

TEST(LightingExports, SunLightIntegralOverTheYearEnd) {
    HostGrids g(16 * 16);
    auto p = shade_record(16, 16);
    p.first_day = 350;
    // The first day lies after the last, yet the call must fill every cell with a value above 0
    // and below 10.
    p.last_day = 10;
    p.latitude = -30.0f;  // southern summer
    SunLightIntegralIspc(&p, g.heights.data(), g.out.data(), nullptr);
    for (float v : g.out) ASSERT_TRUE(v > 0.0f && v < 10.0f);
}
