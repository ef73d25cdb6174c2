#include "erosion/finite_results.h"
#include "erosion_fixture.h"

#include "recording_bridge.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace erosion_test;
using parallel_erosion::ResultGrids;

ResultGrids grids_of(Grids& g) {
    return {{g.w, g.h}, g.heights.data(), g.flow.data(), g.deposition.data(), g.erosion.data()};
}

std::vector<float>* grid(Grids& g, int which) {
    std::vector<float>* all[] = {&g.heights, &g.flow, &g.deposition, &g.erosion};
    return all[which];
}

TEST(FiniteResults, OneValueThatIsNotFiniteAnywhereInAnyGridIsFound) {
    // 300 x 250 cells: more than one block of the scan, with a block boundary inside a row.
    Grids g(300, 250);
    constexpr float big = std::numeric_limits<float>::max();
    const float extremes[] = {big, -big, std::numeric_limits<float>::denorm_min(), -0.0f, 1e-38f};
    for (int i = 0; i < 5; ++i) g.erosion[size_t(i) * 997] = extremes[i];
    ASSERT_TRUE(parallel_erosion::results_finite(grids_of(g)));

    const size_t places[] = {0, 65535, 65536, g.cells() - 1};
    const float bad[] = {NAN, -NAN, INFINITY, -INFINITY};
    for (int which = 0; which < 4; ++which)
        for (size_t place : places)
            for (float value : bad) {
                SCOPED_TRACE(testing::Message() << "grid " << which << ", cell " << place << ", " << value);
                float& cell = (*grid(g, which))[place];
                const float kept = cell;
                cell = value;
                EXPECT_FALSE(parallel_erosion::results_finite(grids_of(g)));
                cell = kept;
            }
}

TEST(FiniteResults, SnapshotPutsBackEveryByte) {
    // A grid of one long row as well as a square one; the bytes include a NaN payload and a
    // negative zero, which a comparison of values would not tell apart.
    for (const auto side : {Resolution{140000, 1}, Resolution{97, 61}}) {
        Grids g(side.width, side.height);
        for (int which = 0; which < 4; ++which)
            for (size_t i = 0; i < g.cells(); ++i) (*grid(g, which))[i] = float(i % 1000) * 0.25f - float(which);
        uint32_t payload = 0x7fc12345u;
        std::memcpy(&g.flow[g.cells() / 3], &payload, sizeof payload);
        g.deposition.back() = -0.0f;
        const std::vector<float> before = g.all();

        const parallel_erosion::ResultSnapshot snapshot(grids_of(g));
        for (int which = 0; which < 4; ++which) std::fill(grid(g, which)->begin(), grid(g, which)->end(), 5.0f);
        snapshot.restore();
        EXPECT_TRUE(same_bytes(g.all(), before));
    }
}

TEST(FiniteResults, ACancelledRunKeepsWhatItWrote) {
    // Cancelled while the base is eroded (one level): false, with the partly eroded heights and
    // the raw visit counts left in the grids, as without the check.
    Grids g(128, 128);
    const std::vector<float> before = g.all();
    parallel_erosion::Parameters p = record_with_levels(g.w, g.h, 1.0f);
    p.iterations = 5.0f;
    RecordingBridge rec;
    rec.cancel_from_query(2);
    EXPECT_FALSE(parallel_erosion::erode_keeping_finite_results(p, grids_of(g), nullptr, sanitize_bridge(rec.table())));
    EXPECT_EQ(rec.events_of(CallbackEvent::cancel_query).size(), 2u);
    EXPECT_NE(g.heights, std::vector<float>(before.begin(), before.begin() + long(g.cells())));
    float most_visits = 0.0f;
    for (float v : g.flow) most_visits = std::max(most_visits, v);
    EXPECT_GT(most_visits, 1.0f) << "an unscaled flow grid holds whole visit counts";
}

}  // namespace
