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
#include <cstring>
#include <functional>
#include <limits>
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

namespace {

// The flood as first written: clamped 3 x 3 windows scanned row by row, the queue kept with
// the standard heap algorithms, every popped cell's height read from the map. The optimised
// flood must leave exactly the same states, receivers, flow and progress.
struct ReferenceFlood {
    struct Entry {
        float height;
        int x, y;
    };
    int n;
    std::vector<unsigned char> state;
    std::vector<int2> receiver;
    std::vector<float2> flow;
    double advances = 0;

    ReferenceFlood(int side, const std::vector<float>& seeds_heights, const std::vector<float>& h, bool with_flow)
        : n(side), state(h.size(), 0), receiver(h.size(), int2(-1, -1)), flow(h.size(), float2(0.0f, 0.0f)) {
        auto later = [](const Entry& a, const Entry& b) { return a.height > b.height; };
        std::vector<Entry> q;
        auto push = [&](Entry e) {
            q.push_back(e);
            std::push_heap(q.begin(), q.end(), later);
        };
        auto at = [&](const std::vector<float>& g, int x, int y) { return g[size_t(y) * size_t(n) + size_t(x)]; };
        for (int i = 0; i < n; ++i) {
            push({at(seeds_heights, i, 0), i, 0});
            push({at(seeds_heights, i, n - 1), i, n - 1});
        }
        for (int i = 1; i < n - 1; ++i) {
            push({at(seeds_heights, 0, i), 0, i});
            push({at(seeds_heights, n - 1, i), n - 1, i});
        }
        while (!q.empty()) {
            std::pop_heap(q.begin(), q.end(), later);
            const Entry c = q.back();
            q.pop_back();
            advances += 1.0;
            const size_t ci = size_t(c.y) * size_t(n) + size_t(c.x);
            if (state[ci] == 2) continue;
            state[ci] = 2;
            const float hc = h[ci];
            const int x0 = std::max(c.x - 1, 0), x1 = std::min(c.x + 1, n - 1);
            const int y0 = std::max(c.y - 1, 0), y1 = std::min(c.y + 1, n - 1);
            float g = std::numeric_limits<float>::max();
            for (int ny = y0; ny <= y1; ++ny)
                for (int nx = x0; nx <= x1; ++nx) {
                    if (state[size_t(ny) * size_t(n) + size_t(nx)] != 0) continue;
                    const float f = (nx == c.x || ny == c.y) ? 1.0f : 0.7071f;
                    const float v = (at(h, nx, ny) - hc) * f;
                    if (v < g) g = v;
                }
            for (int ny = y0; ny <= y1; ++ny)
                for (int nx = x0; nx <= x1; ++nx) {
                    const size_t ni = size_t(ny) * size_t(n) + size_t(nx);
                    if (state[ni] != 0) continue;
                    const float hn = h[ni];
                    const bool diagonal = nx != c.x && ny != c.y;
                    if (diagonal) {
                        if (g < 0.0f) {
                            if (!(hn - hc <= g)) continue;
                        } else {
                            const size_t a = size_t(ny) * size_t(n) + size_t(c.x), b = size_t(c.y) * size_t(n) + size_t(nx);
                            if (state[a] == 1 && (hc - hn) * 0.7071f > hc - h[a]) continue;
                            if (state[b] == 1 && (hc - hn) * 0.7071f > hc - h[b]) continue;
                        }
                    }
                    state[ni] = 1;
                    receiver[ni] = int2(c.x, c.y);
                    push({hn, nx, ny});
                    if (!with_flow) continue;
                    const float d = std::fabs(hc - hn);
                    if (!diagonal) {
                        if (ny == c.y) flow[ni].x += float(-2 * (nx - c.x)) * d;
                        else flow[ni].y += float(-2 * (ny - c.y)) * d;
                    } else {
                        flow[ni].x += float(c.x - nx) * d;
                        flow[ni].y += float(c.y - ny) * d;
                    }
                }
        }
    }
};

template <class T>
bool same_cells(const T* a, const std::vector<T>& b) {
    return std::memcmp(a, b.data(), b.size() * sizeof(T)) == 0;
}

}  // namespace

TEST(PriorityFlood, SameResultsAsTheStraightforwardFlood) {
    // Few distinct heights (many ties), signed zeros and NaN cells, on sides from 1 up; and a
    // run whose seeds were queued before some border heights changed, so that their queued
    // priorities differ from the map.
    struct Case {
        const char* what;
        int side;
        int levels;      // distinct heights
        int nan_every;   // every n-th cell NaN (0: none)
        bool stale_seeds;
    } cases[] = {
        {"single cell", 1, 3, 0, false},  {"2 x 2", 2, 2, 0, false},   {"3 x 3", 3, 2, 0, false},
        {"flat 9 x 9", 9, 1, 0, false},   {"ties 31", 31, 4, 0, false}, {"rough 40", 40, 1000, 0, false},
        {"NaN 37", 37, 5, 7, false},      {"stale seeds 29", 29, 6, 0, true},
    };
    for (const Case& c : cases)
        for (bool with_flow : {false, true}) {
            xorshift32 random{uint32_t(c.side * 7919 + c.levels)};
            FloodFixture f(c.side, [&](int, int) {
                const float v = float(int(random.next() * float(c.levels))) * 0.25f - 0.5f;
                return v == 0.0f && random.next() < 0.5f ? -0.0f : v;
            });
            if (c.nan_every)
                for (size_t i = 0; i < f.heights.size(); i += size_t(c.nan_every)) f.heights[i] = std::nanf("");
            const std::vector<float> seeds = f.heights;
            seed_border_cells(f.context);
            if (c.stale_seeds)
                for (int i = 0; i < c.side; i += 3) f.heights[size_t(i)] += 0.125f;  // row 0, after seeding
            const double before = f.context.progress.done;
            if (with_flow) flood_rivers_level(f.context);
            else flood_hydro_level(f.context);

            const ReferenceFlood ref(c.side, seeds, f.heights, with_flow);
            const PyramidLevel& level = *f.context.level;
            EXPECT_TRUE(same_cells(level.state->data, ref.state)) << c.what;
            EXPECT_TRUE(same_cells(level.receivers->data, ref.receiver)) << c.what << (with_flow ? " with flow" : "");
            EXPECT_TRUE(same_cells(level.flow->data, ref.flow)) << c.what << (with_flow ? " with flow" : "");
            EXPECT_EQ(f.context.progress.done - before, ref.advances) << c.what;
        }
}
