// ParallelErosion_Erode through the shared library.
#include "erosion_record.h"
#include "recording_bridge.h"
#include "thread_count.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

parallel_erosion::Parameters record(int w, int h, float iterations) {
    parallel_erosion::Parameters p = realistic_record(w, h, 0.1f);
    p.iterations = iterations;
    p.seed = 77;
    return p;
}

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
    size_t n() const { return size_t(w) * size_t(h); }
    bool erode(const parallel_erosion::Parameters& p, const InteropBridge* table, bool with_mask = false,
               void* sixth = nullptr) {
        return ParallelErosion_Erode(&p, heights.data(), with_mask ? mask.data() : nullptr, flow.data(),
                                     deposition.data(), sixth, erosion.data(), table);
    }
    std::vector<float> all() const {
        std::vector<float> out = heights;
        for (const auto* g : {&flow, &deposition, &erosion}) out.insert(out.end(), g->begin(), g->end());
        return out;
    }
};

TEST(ErosionExport, AnnouncesAndReleasesTheEstimate) {
    const struct {
        int side;
        double bytes;
    } cases[] = {{100, 67108864.0}, {1000, 80000000.0}};
    for (const auto& c : cases) {
        HostGrids g(c.side, c.side);
        RecordingBridge rec;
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
    ASSERT_GE(seq.size(), 4u);
    EXPECT_EQ(seq.front(), "reserved 67108864");
    EXPECT_EQ(seq[1], "progress 0");
    EXPECT_EQ(seq.back(), "released 67108864");
    // Between them only progress reports and one cancel query per iteration, each iteration's
    // query after its report.
    int queries = 0;
    for (size_t i = 2; i + 1 < seq.size(); ++i) {
        if (seq[i] == "cancel_query") ++queries;
        else EXPECT_EQ(seq[i].rfind("progress", 0), 0u) << seq[i];
    }
    EXPECT_EQ(queries, 4);
    EXPECT_EQ(seq[seq.size() - 2], "cancel_query");
    EXPECT_EQ(rec.progress_values().back(), 100.0);
    EXPECT_TRUE(rec.all_on_thread(std::this_thread::get_id()));
}

TEST(ErosionExport, CancelGivesFalseAndStillReleases) {
    HostGrids g(128, 128);
    RecordingBridge rec;
    rec.cancel_from_query(1);
    EXPECT_FALSE(g.erode(record(g.w, g.h, 5.0f), rec.table()));
    EXPECT_EQ(rec.events_of(CallbackEvent::cancel_query).size(), 1u);
    EXPECT_EQ(rec.sequence().back(), "released 67108864");
}

TEST(ErosionExport, SixthArgumentIsNeverRead) {
    HostGrids a(96, 96), b(96, 96);
    const auto p = record(a.w, a.h, 3.0f);
    EXPECT_TRUE(a.erode(p, nullptr, true, nullptr));
    EXPECT_TRUE(b.erode(p, nullptr, true, reinterpret_cast<void*>(uintptr_t{0xDEADBEEF})));
    EXPECT_EQ(a.all(), b.all());
}

// A host whose progress callback throws std::bad_alloc at a given report, standing in for an
// allocation failure inside the run.
int throw_at_report = 0;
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
        const InteropBridge table{&throwing_progress, nullptr, nullptr, nullptr, nullptr, nullptr, &count_release, nullptr};
        HostGrids g(128, 128);
        EXPECT_FALSE(g.erode(record(g.w, g.h, 20.0f), &table, true));
        EXPECT_EQ(reports, at);
        EXPECT_EQ(releases, 1);
    }
}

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
    for (bool with_mask : {false, true})
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(c.name) + (with_mask ? " with mask" : ""));
            HostGrids g(64, 64);
            const std::vector<float> before = g.all();
            parallel_erosion::Parameters p = record(g.w, g.h, 2.0f);
            c.change(p);
            RecordingBridge rec;
            EXPECT_FALSE(g.erode(p, rec.table(), with_mask));
            EXPECT_TRUE(g.all() == before) << "heights finite: " << all_finite(g.heights);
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
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.name);
        HostGrids g(64, 64);
        parallel_erosion::Parameters p = record(g.w, g.h, 2.0f);
        c.change(p);
        EXPECT_TRUE(g.erode(p, nullptr, true));
        EXPECT_TRUE(all_finite(g.heights));
    }
}

TEST(ErosionExport, MaskOnlyMattersToTheShapePass) {
    // Without a shape pass a mask of ones places the same droplets as no mask; with it the
    // pass acts only where water has been.
    for (float shape : {0.0f, 0.5f}) {
        HostGrids a(128, 128), b(128, 128);
        parallel_erosion::Parameters p = record(a.w, a.h, 3.0f);
        p.shape_strength = shape;
        EXPECT_TRUE(a.erode(p, nullptr, false));
        EXPECT_TRUE(b.erode(p, nullptr, true));
        if (shape == 0.0f) EXPECT_EQ(a.all(), b.all());
        else EXPECT_NE(a.heights, b.heights);
    }
}

TEST(ErosionExport, SameGridsWithOneAndAllThreads) {
    for (bool with_mask : {false, true}) {
        expect_same_with_one_and_all_threads([with_mask] {
            HostGrids g(160, 144);
            EXPECT_TRUE(g.erode(record(g.w, g.h, 4.0f), nullptr, with_mask));
            return g.all();
        });
    }
}

}  // namespace
