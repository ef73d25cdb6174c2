/*
 * Tests the river flow tracer on small LevelFixture grids. It covers how many downstream-pull
 * steps a side gets, how steer_flow blends a cell's flow with visit-weighted neighbour directions
 * and the receiver pull, the visit-weighted mean of carved base heights, and what trace_flow
 * leaves in the accumulation, flow and carve maps. The trace tests follow the level's own flow
 * field, flooded or set by hand, and first give the context a separate, zeroed flow map through
 * start_flow_map.
 */
#include "river_fixture.h"
#include "rivers/flow_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace rivers;

namespace {

// Copies the cells out, so a snapshot taken before a trace can be compared with std::equal
// afterwards.
std::vector<float2> cells_of(const Map<float2>& m) { return std::vector<float2>(m.data, m.data + m.size()); }

// Sums in double; the trace tests expect whole numbers here, one per visited cell.
double total_visits(const Map<float>& m) {
    double s = 0.0;
    for (int64_t i = 0; i < m.size(); ++i) s += m.data[i];
    return s;
}

void start_flow_map(LevelFixture& f) {
    f.context.flow = std::make_unique<Map<float2>>(f.level().resolution);
    fill_map(*f.context.flow, float2(0.0f, 0.0f));
}

}  // namespace

TEST(FlowTrace, DownstreamPullStepsGrowWithTheSide) {
    const struct {
        int side, steps;
    } cases[] = {{16, 0}, {170, 0}, {171, 1}, {512, 3}, {1024, 6}, {4096, 24}};
    for (const auto& c : cases) EXPECT_EQ(downstream_pull_steps(c.side), c.steps) << c.side;
}

TEST(FlowTrace, SteerBlendsTheVisitWeightedMeanDirection) {
    LevelFixture f(16, [](int, int) { return 0.0f; });
    Map<float2>& flow = *f.level().flow;
    Map<float>& visits = *f.level().accumulation;
    // A 3 x 3 block of visited cells flowing in +x surrounds the centre, which is then set to flow
    // in +y.
    for (int y = 4; y <= 6; ++y)
        for (int x = 4; x <= 6; ++x) {
            flow.at(x, y) = float2(1.0f, 0.0f);
            visits.at(x, y) = 1.0f;
        }
    flow.at(5, 5) = float2(0.0f, 1.0f);
    // T = (4 * 21 + 4 * 31, 48) = (208, 48) over W = 256: t = (1, 48 / 208); half of it and
    // half of (0, 1) is (0.5, 0.615...), scaled to (0.8125, 1).
    steer_flow(f.context, 5, 5, 0.5f);
    EXPECT_FLOAT_EQ(flow.at(5, 5).x, 0.8125f);
    EXPECT_FLOAT_EQ(flow.at(5, 5).y, 1.0f);

    // Weight 0 keeps the direction; no visits around leaves it alone.
    flow.at(5, 5) = float2(0.0f, 1.0f);
    // With weight 0 the flow must come back exactly as it was.
    steer_flow(f.context, 5, 5, 0.0f);
    EXPECT_EQ(flow.at(5, 5), float2(0.0f, 1.0f));
    flow.at(10, 10) = float2(-1.0f, 0.25f);
    // Cell (10, 10) has no visited cells around it, so even weight 1 leaves its flow unchanged.
    steer_flow(f.context, 10, 10, 1.0f);
    EXPECT_EQ(flow.at(10, 10), float2(-1.0f, 0.25f));
}

TEST(FlowTrace, SteerPullsTowardsTheReceiversFromSide171) {
    for (int side : {170, 171}) {
        SCOPED_TRACE(side);
        LevelFixture f(side, [](int, int) { return 0.0f; });
        Map<int2>& receivers = *f.level().receivers;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) receivers.at(x, y) = int2(std::max(x - 1, 0), y);
        f.level().flow->at(50, 50) = float2(0.0f, 1.0f);
        steer_flow(f.context, 50, 50, 0.5f);
        // Only the pull has weight: (-1, 0) blended half with (0, 1).
        if (side == 170) EXPECT_EQ(f.level().flow->at(50, 50), float2(0.0f, 1.0f));
        else EXPECT_EQ(f.level().flow->at(50, 50), float2(-1.0f, 1.0f));
    }
}

TEST(FlowTrace, CarvedBaseMeanWeighsByVisits) {
    LevelFixture f(6, [](int x, int y) { return float(x + 10 * y); }, true);
    // With heights x + 10 y, cell (2, 2) holds 22.
    EXPECT_EQ(carved_base_mean(f.context, 2, 2), 22.0f);  // nothing visited: the cell's own value
    f.level().accumulation->at(1, 1) = 1.0f;               // corner: 21
    f.level().accumulation->at(2, 2) = 2.0f;               // centre: 24 per visit
    f.level().base_carve->at(1, 1) = -1.0f;
    // The carved base at (1, 1) is 11 - 1 = 10 with weight 21, and the centre holds 22 with weight
    // 24 x 2 = 48, so the mean is (210 + 1056) / 69.
    EXPECT_FLOAT_EQ(carved_base_mean(f.context, 2, 2), (21.0f * 10.0f + 48.0f * 22.0f) / 69.0f);
}

TEST(FlowTrace, WithoutMeanderingATraceFollowsTheFlowField) {
    // A plane falling towards x = 0: every flow vector has x component -1, so each step moves
    // exactly one column left until column 0.
    LevelFixture f(24, [](int x, int) { return 0.1f * float(x); });
    f.flood();
    start_flow_map(f);
    f.context.params.meandering = 0.0f;
    const std::vector<float2> before = cells_of(*f.level().flow);
    // From column 10, the ten visits fall one in each of columns 0 to 9 and none in column 10.
    trace_flow(f.context, 10.5f, 12.25f, 0);
    EXPECT_EQ(total_visits(*f.level().accumulation), 10.0);
    for (int x = 0; x < 10; ++x) {
        float column = 0.0f;
        for (int y = 0; y < 24; ++y) column += f.level().accumulation->at(x, y);
        EXPECT_EQ(column, 1.0f) << x;
    }
    const std::vector<float2> after = cells_of(*f.level().flow);
    // With meandering 0 the trace leaves the level's flow field unchanged, and carving may only
    // lower cells.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) EXPECT_LE(f.level().carve->at(x, y), 0.0f);
}

TEST(FlowTrace, TraceFromColumnZeroDoesNothing) {
    LevelFixture f(16, [](int x, int) { return 0.1f * float(x); });
    f.flood();
    start_flow_map(f);
    trace_flow(f.context, 0.7f, 8.0f, 3);
    EXPECT_EQ(total_visits(*f.level().accumulation), 0.0);
    for (const float2 v : cells_of(*f.context.flow)) EXPECT_EQ(v, float2(0.0f, 0.0f));
}

TEST(FlowTrace, ACircularFieldEndsAfterTwiceTheSidePlusTwoSteps) {
    const int side = 40;
    for (float meandering : {0.0f, 0.3f}) {
        SCOPED_TRACE(meandering);
        LevelFixture f(side, [](int, int) { return 1.0f; });
        Map<float2>& flow = *f.level().flow;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const float dx = float(x) + 0.5f - 20.0f, dy = float(y) + 0.5f - 20.0f;
                const float m = std::max(std::fabs(dx), std::fabs(dy));
                // Each vector turns (dx, dy) by a quarter turn and is divided by the larger of
                // |dx| and |dy|, so one component is always ±1; dx and dy are never 0 because cell
                // centres sit at 0.5 offsets.
                flow.at(x, y) = m > 0.0f ? float2(-dy / m, dx / m) : float2(0.0f, 0.0f);
            }
        start_flow_map(f);
        f.context.params.meandering = meandering;
        trace_flow(f.context, 28.5f, 20.5f, 0);
        // The trace circles the field and stops after 2 * 40 + 2 = 82 visits, both with and
        // without meandering.
        EXPECT_EQ(total_visits(*f.level().accumulation), double(2 * side + 2));
    }
}

TEST(FlowTrace, NonFiniteStartDoesNothing) {
    LevelFixture f(16, [](int x, int) { return 0.1f * float(x); });
    f.flood();
    start_flow_map(f);
    // A NaN or infinite start coordinate must return before any visit is recorded.
    trace_flow(f.context, std::nanf(""), 5.0f, 0);
    trace_flow(f.context, 5.0f, INFINITY, 0);
    EXPECT_EQ(total_visits(*f.level().accumulation), 0.0);
}
