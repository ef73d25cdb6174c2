#include "host/bridge.h"
#include "platform/xorshift32.h"
#include "rivers/flood_queue.h"
#include "rivers/priority_flood.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace rivers;

TEST(FloodQueue, EqualHeightsComeOutInTheHeapsOrder) {
    // Four equal entries pushed 0, 1, 2, 3: the root's hole moves to the second child when it
    // is not greater, so the pops are 0, 2, 1, 3.
    FloodQueue q;
    for (int i = 0; i < 4; ++i) push_cell(q, FloodCell{1.0f, i, 0});
    std::vector<int> order;
    while (!q.empty()) order.push_back(pop_cell(q).x);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3}));
}

TEST(FloodQueue, PopsInTheStandardHeapOrderWithManyTies) {
    // Interleaved pushes and pops over few distinct heights: the order must be the one the
    // standard heap algorithms give for a min-heap (hole to the second child unless it is
    // greater, the last entry sifted up while strictly less than its parent).
    auto later = [](const FloodCell& a, const FloodCell& b) { return a.height > b.height; };
    FloodQueue q;
    std::vector<FloodCell> reference;
    xorshift32 random;
    int pushed = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool push = reference.empty() || random.next() < 0.6f;
        if (push) {
            const FloodCell c{float(int(random.next() * 7.0f)) * 0.5f, pushed++, 0};
            push_cell(q, c);
            reference.push_back(c);
            std::push_heap(reference.begin(), reference.end(), later);
        } else {
            std::pop_heap(reference.begin(), reference.end(), later);
            const FloodCell expected = reference.back();
            reference.pop_back();
            const FloodCell got = pop_cell(q);
            ASSERT_EQ(got.x, expected.x) << "round " << round;
            ASSERT_EQ(got.height, expected.height);
        }
    }
    ASSERT_EQ(q.size(), reference.size());
    float last = -1.0f;
    while (!q.empty()) {
        std::pop_heap(reference.begin(), reference.end(), later);
        const FloodCell c = pop_cell(q);
        ASSERT_EQ(c.x, reference.back().x);
        reference.pop_back();
        ASSERT_GE(c.height, last);
        last = c.height;
    }
}

namespace {

// A context holding a single level over the given grid, receivers marked "none" as (-1, -1).
struct FloodFixture {
    FloodFixture(int side, std::function<float(int, int)> h) : n(side), heights(size_t(side) * size_t(side)), context(default_bridge) {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) heights[size_t(y * side + x)] = h(x, y);
        context.level = new PyramidLevel(side, heights.data(), false);
        context.level->receivers->fill(int2(-1, -1));
        context.flood_count = -1;
        context.progress.add_work(double(side) * side);
    }
    void flood(bool with_flow) {
        seed_border_cells(context);
        if (with_flow) flood_rivers_level(context);
        else flood_hydro_level(context);
    }
    int2 receiver(int x, int y) const { return context.level->receivers->at(x, y); }
    float2 flow(int x, int y) const { return context.level->flow->at(x, y); }
    bool border(int x, int y) const { return x == 0 || y == 0 || x == n - 1 || y == n - 1; }

    int n;
    std::vector<float> heights;
    RiversContext context;
};

float rough(int x, int y) {
    return std::sin(0.61f * float(x)) + std::cos(0.37f * float(y * x) * 0.1f) + 0.3f * float((x * 13 + y * 7) % 5);
}

}  // namespace

TEST(PriorityFlood, InvariantsOnRoughTerrain) {
    for (bool with_flow : {false, true}) {
        FloodFixture f(23, rough);
        f.flood(with_flow);
        EXPECT_EQ(f.context.flood_count, 0);
        EXPECT_TRUE(f.context.level->queue.empty());
        int accepted = 0;
        for (int y = 0; y < f.n; ++y)
            for (int x = 0; x < f.n; ++x) {
                ASSERT_EQ(f.context.level->state->at(x, y), 2);
                const int2 r = f.receiver(x, y);
                if (r.x == -1) {
                    ASSERT_TRUE(f.border(x, y)) << x << "," << y << " has no receiver";
                    continue;
                }
                ++accepted;
                ASSERT_LE(std::abs(r.x - x), 1);
                ASSERT_LE(std::abs(r.y - y), 1);
                ASSERT_FALSE(r.x == x && r.y == y);
                // The chain from every cell reaches the border.
                int2 c(x, y);
                int steps = 0;
                while (!f.border(c.x, c.y)) {
                    c = f.receiver(c.x, c.y);
                    ASSERT_LT(++steps, f.n * f.n);
                }
            }
        // One advance per popped entry: the border seeds plus every accepted cell.
        EXPECT_EQ(f.context.progress.done, double(4 * f.n - 4 + accepted));
    }
}

TEST(PriorityFlood, PlaneFallingToTheLeftFlowsLeft) {
    FloodFixture f(17, [](int x, int) { return float(x); });
    f.flood(true);
    normalize_flow(f.context);
    for (int y = 1; y < f.n - 1; ++y)
        for (int x = 1; x < f.n - 1; ++x) {
            EXPECT_EQ(f.receiver(x, y).x, x - 1) << x << "," << y;
            const float2 v = f.flow(x, y);
            EXPECT_EQ(v.x, -1.0f);
            EXPECT_TRUE(v.y == 0.0f || std::fabs(v.y) == 1.0f);
        }
}

TEST(PriorityFlood, FlatGridHasZeroFlowAndNeighbourReceivers) {
    FloodFixture f(12, [](int, int) { return 0.5f; });
    f.flood(true);
    normalize_flow(f.context);
    for (int y = 0; y < f.n; ++y)
        for (int x = 0; x < f.n; ++x) {
            EXPECT_EQ(f.flow(x, y), float2(0.0f, 0.0f));
            if (!f.border(x, y)) {
                EXPECT_LE(std::abs(f.receiver(x, y).x - x), 1);
                EXPECT_LE(std::abs(f.receiver(x, y).y - y), 1);
            }
        }
}

TEST(PriorityFlood, PitKeepsItsReceiverAndHeight) {
    FloodFixture f(9, [](int x, int y) { return (x == 4 && y == 4) ? 0.0f : 1.0f + 0.1f * float(x); });
    f.flood(false);
    EXPECT_EQ(f.heights[4 * 9 + 4], 0.0f);
    const int2 r = f.receiver(4, 4);
    EXPECT_TRUE(std::abs(r.x - 4) <= 1 && std::abs(r.y - 4) <= 1 && !(r.x == 4 && r.y == 4));
}

TEST(PriorityFlood, SingleCellLevel) {
    FloodFixture f(1, [](int, int) { return 2.0f; });
    seed_border_cells(f.context);
    EXPECT_EQ(f.context.level->queue.size(), 2u);
    flood_hydro_level(f.context);
    EXPECT_EQ(f.context.level->state->at(0, 0), 2);
    EXPECT_EQ(f.context.progress.done, 2.0);
}

TEST(PriorityFlood, DiagonalValleyDrainsDiagonally) {
    // A low diagonal valley on the plane h = x + y, rising from (0, 0) at 0 to (5, 5) at 0.5.
    // From (0, 0) the corner test rejects (1, 1): its orthogonal neighbours (1, 0) and (0, 1)
    // were just queued and (0 - 0.1) * 0.7071 > 0 - 1. The corner seed (5, 5) pops next; its
    // steepest descent is the diagonal (4, 4), taken because 0.4 - 0.5 <= g. The whole valley
    // is then reached diagonally from above, so it drains towards (5, 5) with flow (1, 1).
    FloodFixture f(6, [](int x, int y) { return (x == y) ? float(x) * 0.1f : float(x + y); });
    f.flood(true);
    normalize_flow(f.context);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(f.receiver(i, i), int2(i + 1, i + 1)) << i;
        EXPECT_EQ(f.flow(i, i), float2(1.0f, 1.0f)) << i;
    }
}
