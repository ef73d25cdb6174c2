// ParallelErosion_Erode through the shared library.
#include "erosion_record.h"
#include "output_hash.h"
#include "recording_bridge.h"
#include "thread_count.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives ParallelErosion_Erode through the shared library on host-owned grids, with a
// RecordingBridge table capturing each callback in order. The tests check that every call reports
// one reserved estimate and one matching release, including on cancellation, a thrown exception,
// refused input and runs that end non-finite. Failed calls must leave all four output grids as the
// host passed them, and finished runs must hold only finite values. Further tests pin the results
// against recorded digests, across thread counts, and show the sixth argument and, without a shape
// pass, the mask have no effect. record keeps realistic_record's fields and sets only the
// iteration count and a fixed seed of 77.
parallel_erosion::Parameters record(int w, int h, float iterations) {
    parallel_erosion::Parameters p = realistic_record(w, h, 0.1f);
    p.iterations = iterations;
    p.seed = 77;
    return p;
}

// Owns five grids of w*h floats. The mask starts at ones and the three output grids at zero; the
// heights start as a smooth mix of sines and a slope, so every cell differs and erosion has
// somewhere to carve.
struct HostGrids {
    int w, h;
    std::vector<float> heights, mask, flow, deposition, erosion;
    HostGrids(int w_, int h_) : w(w_), h(h_), heights(n()), mask(n(), 1.0f), flow(n()), deposition(n()), erosion(n()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float u = float(x) / float(w), v = float(y) / float(w);
                heights[size_t(y) * w + x] = 0.5f + 0.3f * std::sin(9.0f * u + 1.0f) * std::cos(7.0f * v) + 0.2f * u +
                                             0.05f * std::sin(40.0f * u + 31.0f * v);
            }
    }
    // Multiplies in size_t so that large sides cannot overflow int before the vectors are sized.
    size_t n() const { return size_t(w) * size_t(h); }
    // Passes the mask only when asked, and otherwise null. The sixth argument and the table are
    // forwarded exactly as given, so a null table and any sixth value can both be exercised.
    bool erode(const parallel_erosion::Parameters& p, const InteropBridge* table, bool with_mask = false,
               void* sixth = nullptr) {
        return ParallelErosion_Erode(&p, heights.data(), with_mask ? mask.data() : nullptr, flow.data(),
                                     deposition.data(), sixth, erosion.data(), table);
    }
    // Concatenates heights, flow, deposition and erosion in that order, so one vector comparison
    // covers every grid the export writes. The mask is left out.
    std::vector<float> all() const {
        std::vector<float> out = heights;
        for (const auto* g : {&flow, &deposition, &erosion}) out.insert(out.end(), g->begin(), g->end());
        return out;
    }
};

// For a 100-cell side the estimate is 67108864 bytes. For a 1000-cell side it is 80000000, which
// is 80 bytes for each of the 1e6 cells.
TEST(ErosionExport, AnnouncesAndReleasesTheEstimate) {
    const struct {
        int side;
        double bytes;
    } cases[] = {{100, 67108864.0}, {1000, 80000000.0}};
    for (const auto& c : cases) {
        HostGrids g(c.side, c.side);
        RecordingBridge rec;
        // The large grid runs zero iterations to stay quick, yet it still reserves and releases
        // the same estimate.
        EXPECT_TRUE(g.erode(record(c.side, c.side, c.side == 100 ? 2.0f : 0.0f), rec.table()));
        const auto reserved = rec.events_of(CallbackEvent::reserved);
        const auto released = rec.events_of(CallbackEvent::released);
        ASSERT_EQ(reserved.size(), 1u);
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(reserved[0].value, c.bytes);
        EXPECT_EQ(released[0].value, c.bytes);
    }
}

TEST(ErosionExport, CallbackOrderOfAFinishedRun) {
    HostGrids g(128, 128);
    parallel_erosion::Parameters p = record(g.w, g.h, 4.0f);
    p.feature_size = p.terrain_size / 32.0f;  // level count 1: the base alone, 4 iterations
    RecordingBridge rec;
    ASSERT_TRUE(g.erode(p, rec.table()));
    const auto seq = rec.sequence();
    // At least four entries: the reservation, the first progress report, one more event and the
    // release.
    ASSERT_GE(seq.size(), 4u);
    EXPECT_EQ(seq.front(), "reserved 67108864");
    EXPECT_EQ(seq[1], "progress 0");
    EXPECT_EQ(seq.back(), "released 67108864");
    // Between them only progress reports and one cancel query per iteration, each iteration's
    // query after its report.
    int queries = 0;
    // Starts at index 2 and stops before the last entry, so only the events between "progress 0"
    // and the release are checked.
    for (size_t i = 2; i + 1 < seq.size(); ++i) {
        if (seq[i] == "cancel_query") ++queries;
        else EXPECT_EQ(seq[i].rfind("progress", 0), 0u) << seq[i];
    }
    EXPECT_EQ(queries, 4);
    // The entry just before the release is a query, which is what places each iteration's query
    // after its report.
    EXPECT_EQ(seq[seq.size() - 2], "cancel_query");
    EXPECT_EQ(rec.progress_values().back(), 100.0);
    EXPECT_TRUE(rec.all_on_thread(std::this_thread::get_id()));
}

TEST(ErosionExport, CancelGivesFalseAndStillReleases) {
    HostGrids g(128, 128);
    RecordingBridge rec;
    // Only one query ever reaches the host, so the run stops at that first query and skips the
    // remaining four iterations. The release must still come last.
    rec.cancel_from_query(1);
    EXPECT_FALSE(g.erode(record(g.w, g.h, 5.0f), rec.table()));
    EXPECT_EQ(rec.events_of(CallbackEvent::cancel_query).size(), 1u);
    EXPECT_EQ(rec.sequence().back(), "released 67108864");
}

TEST(ErosionExport, SixthArgumentIsNeverRead) {
    HostGrids a(96, 96), b(96, 96);
    const auto p = record(a.w, a.h, 3.0f);
    EXPECT_TRUE(a.erode(p, nullptr, true, nullptr));
    // A non-null address that points at nothing valid. Identical grids in both runs show the
    // argument is never dereferenced or used.
    EXPECT_TRUE(b.erode(p, nullptr, true, reinterpret_cast<void*>(uintptr_t{0xDEADBEEF})));
    EXPECT_EQ(a.all(), b.all());
}

// A host whose progress callback throws std::bad_alloc at a given report, standing in for an
// allocation failure inside the run.
int throw_at_report = 0;
// Globals, because the callbacks are plain function pointers with no context. Each loop pass
// resets them before the run.
int reports = 0;
int releases = 0;
void throwing_progress(double) {
    if (++reports == throw_at_report) throw std::bad_alloc();
}
void count_release(int64_t) { ++releases; }

TEST(ErosionExport, AnExceptionInsideReleasesOnceAndFails) {
    for (int at : {1, 2, 5}) {
        SCOPED_TRACE(at);
        throw_at_report = at;
        reports = 0;
        releases = 0;
        // Only the first slot (progress) and the seventh slot (count_release) are filled; the rest
        // are null. The export must therefore cope with missing callbacks while an exception
        // unwinds it.
        const InteropBridge table{&throwing_progress, nullptr, nullptr, nullptr, nullptr, nullptr, &count_release, nullptr};
        HostGrids g(128, 128);
        // Twenty iterations give enough progress reports that even the fifth report is reached
        // before the run ends.
        EXPECT_FALSE(g.erode(record(g.w, g.h, 20.0f), &table, true));
        // Exactly `at` reports show that nothing reports again after the throw, and one release
        // shows the reservation is not leaked or doubled.
        EXPECT_EQ(reports, at);
        EXPECT_EQ(releases, 1);
    }
}

// A null record fails before any callback. Every other refusal below reserves and then releases
// exactly once, and leaves the grids untouched.
TEST(ErosionExport, InvalidRequestsFailWithTheReleasePaired) {
    HostGrids g(32, 32);
    const std::vector<float> before = g.all();
    {
        RecordingBridge rec;
        EXPECT_FALSE(ParallelErosion_Erode(nullptr, g.heights.data(), nullptr, g.flow.data(), g.deposition.data(),
                                           nullptr, g.erosion.data(), rec.table()));
        EXPECT_TRUE(rec.events().empty()) << "a null record fails before any callback";
    }
    struct Case {
        const char* name;
        void (*change)(parallel_erosion::Parameters&);
        int null_grid;  // 0 none, 1 heights, 2 flow, 3 deposition, 4 erosion
    };
    const Case cases[] = {
        {"null heights", [](auto&) {}, 1},
        {"null flow", [](auto&) {}, 2},
        {"null deposition", [](auto&) {}, 3},
        {"null erosion", [](auto&) {}, 4},
        {"zero width", [](auto& p) { p.width = 0; }, 0},
        {"negative height", [](auto& p) { p.height = -3; }, 0},
        {"too many cells", [](auto& p) { p.width = p.height = 65536; }, 0},
        {"zero terrain size", [](auto& p) { p.terrain_size = 0.0f; }, 0},
        {"negative terrain size", [](auto& p) { p.terrain_size = -10.0f; p.feature_size = -1.0f; }, 0},
        {"zero feature size", [](auto& p) { p.feature_size = 0.0f; }, 0},
        {"NaN feature size", [](auto& p) { p.feature_size = NAN; }, 0},
        {"infinite terrain size", [](auto& p) { p.terrain_size = INFINITY; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parallel_erosion::Parameters p = record(32, 32, 2.0f);
        c.change(p);
        RecordingBridge rec;
        EXPECT_FALSE(ParallelErosion_Erode(&p, c.null_grid == 1 ? nullptr : g.heights.data(), nullptr,
                                           c.null_grid == 2 ? nullptr : g.flow.data(),
                                           c.null_grid == 3 ? nullptr : g.deposition.data(), nullptr,
                                           c.null_grid == 4 ? nullptr : g.erosion.data(), rec.table()));
        const auto seq = rec.sequence();
        // Exactly two events: no progress report or cancel query happens before a refusal.
        ASSERT_EQ(seq.size(), 2u);
        EXPECT_EQ(seq[0].rfind("reserved", 0), 0u);
        EXPECT_EQ(seq[1].rfind("released", 0), 0u);
        EXPECT_EQ(g.all(), before);
    }
}

bool all_finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

TEST(ErosionExport, RecordsThatCannotGiveFiniteHeightsAreRefused) {
    // With the shape pass running, each of these turns every height non-finite (a NaN shape
    // factor, a square that overflows, a cell length that is NaN or 0); they are refused like
    // any invalid request, with and without a mask.
    using Change = void (*)(parallel_erosion::Parameters&);
    const struct {
        const char* name;
        Change change;
    } refused[] = {
        {"negative shape scale", [](auto& p) { p.shape_scale = -1.0f; }},
        {"tiny negative shape scale", [](auto& p) { p.shape_scale = -1e-30f; }},
        {"NaN shape scale", [](auto& p) { p.shape_scale = NAN; }},
        {"infinite shape strength", [](auto& p) { p.shape_strength = INFINITY; }},
        {"infinite slope weight", [](auto& p) { p.shape_slope_weight = INFINITY; }},
        {"NaN slope weight", [](auto& p) { p.shape_slope_weight = NAN; }},
        {"slope weight whose square overflows", [](auto& p) { p.shape_slope_weight = -2e19f; }},
        {"NaN vertical scale", [](auto& p) { p.vertical_scale = NAN; }},
        {"infinite vertical scale", [](auto& p) { p.vertical_scale = INFINITY; }},
        {"negative infinite vertical scale", [](auto& p) { p.vertical_scale = -INFINITY; }},
    };
    // Every refused record is tried both without and with a mask, since the mask changes where the
    // shape pass acts.
    for (bool with_mask : {false, true})
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(c.name) + (with_mask ? " with mask" : ""));
            HostGrids g(64, 64);
            const std::vector<float> before = g.all();
            parallel_erosion::Parameters p = record(g.w, g.h, 2.0f);
            c.change(p);
            RecordingBridge rec;
            EXPECT_FALSE(g.erode(p, rec.table(), with_mask));
            // Plain == is enough here because the inputs are finite. The message shows whether the
            // heights became non-finite, which helps when the grids differ.
            EXPECT_TRUE(g.all() == before) << "heights finite: " << all_finite(g.heights);
            // Even a refused record reports the same 64 MiB estimate as a valid 64 x 64 run.
            EXPECT_EQ(rec.sequence(), (std::vector<std::string>{"reserved 67108864", "released 67108864"}));
        }

    // The same fields where the pass does not run, or at values whose formulas stay finite,
    // still erode to finite heights.
    const struct {
        const char* name;
        Change change;
    } accepted[] = {
        {"negative shape scale without shape strength", [](auto& p) { p.shape_scale = -1.0f; p.shape_strength = 0.0f; }},
        {"negative shape scale without iterations", [](auto& p) { p.shape_scale = -1.0f; p.iterations = 0.0f; }},
        {"NaN vertical scale without shape strength", [](auto& p) { p.vertical_scale = NAN; p.shape_strength = 0.0f; }},
        {"infinite slope weight without iterations", [](auto& p) { p.shape_slope_weight = INFINITY; p.iterations = -1.0f; }},
        {"negative infinite shape scale", [](auto& p) { p.shape_scale = -INFINITY; }},
        {"infinite shape scale", [](auto& p) { p.shape_scale = INFINITY; }},
        {"zero vertical scale", [](auto& p) { p.vertical_scale = 0.0f; }},
    };
    // Accepted records run with a mask and without a table. Success alone is not enough: every
    // height must also be finite.
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        HostGrids g(64, 64);
        parallel_erosion::Parameters p = record(g.w, g.h, 2.0f);
        c.change(p);
        EXPECT_TRUE(g.erode(p, nullptr, true));
        EXPECT_TRUE(all_finite(g.heights));
    }
}

TEST(ErosionExport, RunsThatEndNonFiniteFailAndLeaveTheGridsAsTheyWere) {
    // Finite records under which the shape pass overshoots until the heights overflow on this
    // terrain, and input that already holds a NaN. Each returns false with all four grids byte
    // for byte as the host passed them and the reservation released once.
    using Change = void (*)(parallel_erosion::Parameters&, HostGrids&);
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"shape strength 2, 64 iterations", [](auto& p, auto&) { p.shape_strength = 2.0f; p.iterations = 64.0f; }},
        {"shape strength 3, 32 iterations", [](auto& p, auto&) { p.shape_strength = 3.0f; p.iterations = 32.0f; }},
        {"shape strength 20, 32 iterations", [](auto& p, auto&) { p.shape_strength = 20.0f; p.iterations = 32.0f; }},
        {"shape strength 1e6, 6 iterations", [](auto& p, auto&) { p.shape_strength = 1e6f; p.iterations = 6.0f; }},
        {"shape slope weight 1e12", [](auto& p, auto&) { p.shape_slope_weight = 1e12f; }},
        {"a NaN height", [](auto&, auto& g) { g.heights[g.n() / 2 + 7] = NAN; }},
    };
    for (bool with_mask : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_mask ? ", mask" : ""));
            HostGrids g(64, 64);
            parallel_erosion::Parameters p = record(g.w, g.h, 2.0f);
            c.change(p, g);
            const std::vector<float> before = g.all();
            RecordingBridge rec;
            EXPECT_FALSE(g.erode(p, rec.table(), with_mask));
            // Byte comparison rather than ==, because in the NaN-height case a NaN never equals
            // itself and == would fail on an unchanged grid.
            EXPECT_TRUE(same_bytes(g.all(), before)) << "heights finite: " << all_finite(g.heights);
            const auto seq = rec.sequence();
            ASSERT_GE(seq.size(), 2u);
            EXPECT_EQ(seq.front(), "reserved 67108864");
            EXPECT_EQ(seq.back(), "released 67108864");
            EXPECT_EQ(rec.events_of(CallbackEvent::reserved).size(), 1u);
            EXPECT_EQ(rec.events_of(CallbackEvent::released).size(), 1u);
        }
}

TEST(ErosionExport, RandomFiniteRecordsNeverFinishWithNonFiniteGrids) {
    // Seeded random records: every field finite, magnitudes from 1e-6 to 1e12 of either sign,
    // terrain and feature sizes positive; sides and iteration counts small enough to run
    // quickly. A finished run has finite values in every grid; a failed one leaves them as
    // they were.
    std::mt19937 random(20240611);
    // Builds a fresh distribution on every call from one shared engine, so the whole sequence of
    // records depends on the order of these calls.
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    // 10 raised to a uniform power between -6 and 12, spreading values across eighteen decades.
    auto magnitude = [&] { return std::pow(10.0f, uniform(-6.0f, 12.0f)); };
    // About 10% exactly zero, 45% in [0, 4) and 45% from magnitude(). A quarter of the nonzero
    // values are negated.
    auto any_finite = [&] {
        const float r = uniform(0.0f, 1.0f);
        if (r < 0.1f) return 0.0f;
        const float m = r < 0.55f ? uniform(0.0f, 4.0f) : magnitude();
        return uniform(0.0f, 1.0f) < 0.25f ? -m : m;
    };
    int finished = 0, failed = 0;
    for (int i = 0; i < 600; ++i) {
        // int() truncates, so the sides range from 16 to 79 and are often odd or unequal.
        HostGrids g(int(uniform(16.0f, 80.0f)), int(uniform(16.0f, 80.0f)));
        const float height_scale = std::pow(10.0f, uniform(-3.0f, 4.0f));
        for (float& v : g.heights) v *= height_scale;
        // Value-initialised, so any field not set below is zero.
        parallel_erosion::Parameters p{};
        p.width = g.w;
        p.height = g.h;
        p.terrain_size = magnitude();
        p.vertical_scale = any_finite();
        // A share of the terrain size between 0.001 and 1, which keeps the feature size positive
        // and no larger than the terrain.
        p.feature_size = p.terrain_size * uniform(0.001f, 1.0f);
        p.iterations = uniform(0.0f, 24.0f);
        p.seed = uint32_t(random());
        float* fields[] = {&p.erosion_strength, &p.shape_strength, &p.shape_slope_weight, &p.shape_scale,
                           &p.steep_slope_factor, &p.steep_angle, &p.flat_deposition, &p.flat_angle,
                           &p.band_deposition, &p.band_angle, &p.depth_blend};
        for (float* f : fields) *f = any_finite();
        // Odd-numbered records use the mask, so each half of the 600 covers one case.
        const bool with_mask = (i & 1) != 0;
        const std::vector<float> before = g.all();
        if (g.erode(p, nullptr, with_mask)) {
            ++finished;
            EXPECT_TRUE(all_finite(g.all())) << "record " << i;
        } else {
            ++failed;
            EXPECT_TRUE(same_bytes(g.all(), before)) << "record " << i;
        }
    }
    // Both outcomes occur, so neither branch above went untested.
    EXPECT_GT(finished, 100) << failed << " failed";
    EXPECT_GT(failed, 20) << finished << " finished";
}

TEST(ErosionExport, MaskOnlyMattersToTheShapePass) {
    // Without a shape pass a mask of ones places the same droplets as no mask; with it the
    // pass acts only where water has been.
    for (float shape : {0.0f, 0.5f}) {
        // Shape strength 0 disables the shape pass; 0.5 enables it.
        HostGrids a(128, 128), b(128, 128);
        parallel_erosion::Parameters p = record(a.w, a.h, 3.0f);
        p.shape_strength = shape;
        EXPECT_TRUE(a.erode(p, nullptr, false));
        EXPECT_TRUE(b.erode(p, nullptr, true));
        // With no shape pass, all four grids must match. With the pass, only the heights are
        // required to differ.
        if (shape == 0.0f) EXPECT_EQ(a.all(), b.all());
        else EXPECT_NE(a.heights, b.heights);
    }
}

TEST(ErosionExport, SameGridsWithOneAndAllThreads) {
    for (bool with_mask : {false, true}) {
        expect_same_with_one_and_all_threads([with_mask] {
            // A fresh HostGrids for each call, so both thread counts start from identical input.
            HostGrids g(160, 144);
            EXPECT_TRUE(g.erode(record(g.w, g.h, 4.0f), nullptr, with_mask));
            return g.all();
        });
    }
}

TEST(ErosionExport, MatchesTheRecordedDigestsWithOneAndAllThreads) {
    // Every output grid and every progress report of finished runs, recorded from known-good
    // code: a change to any bit of a valid run's results shows here.
    struct Case {
        const char* name;
        int w, h;
        float feature_share;
        bool mask;
        uint64_t grids, progress;
    } cases[] = {
        {"three levels", 160, 144, 0.1f, false, 0x1369c216384c7878, 0x06a0c7d9ebd2c6a4},
        {"three levels, mask", 160, 144, 0.1f, true, 0xc42559c801766c35, 0x06a0c7d9ebd2c6a4},
        {"odd sides, mask", 151, 97, 0.12f, true, 0x3458db5ad0f16764, 0xcc44a1e923956357},
        {"base alone", 96, 64, 0.01f, false, 0xcd5df7deb7b9cf0e, 0xce5f9c4e7a6af6e6},
    };
    for (const Case& c : cases) {
        for (int threads : {1, all_threads()}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            HostGrids g(c.w, c.h);
            // Non-default starting contents: mask values between 0.25 and 1.0 from (i*7919)%101,
            // and nonzero flow, deposition and erosion. The digest therefore also depends on how
            // the export treats what the host left in these grids.
            for (size_t i = 0; i < g.n(); ++i) {
                g.mask[i] = 0.25f + 0.75f * float((i * 7919) % 101) / 100.0f;
                g.flow[i] = float(i % 3);
                g.deposition[i] = 0.01f * float(i % 5);
                g.erosion[i] = 0.02f * float(i % 7);
            }
            parallel_erosion::Parameters p = record(c.w, c.h, 4.0f);
            p.feature_size = c.feature_share * p.terrain_size;
            RecordingBridge rec;
            // ASSERT, so that no digest is compared for a run that failed.
            ASSERT_TRUE(with_threads(threads, [&] { return g.erode(p, rec.table(), c.mask); }));
            OutputHash grids, progress;
            grids.add(g.all());
            // The progress values are hashed separately, so a change in the reporting pattern
            // shows even when the grids still match.
            progress.add(rec.progress_values());
            EXPECT_EQ(grids.value(), c.grids) << grids.hex();
            EXPECT_EQ(progress.value(), c.progress) << progress.hex();
        }
    }
}

}  // namespace
