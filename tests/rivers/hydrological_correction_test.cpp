/*
 * Tests hydrological correction of height grids: lifting single pits, the pit pass, pit processing
 * after a border-seeded flood, breaching and carving channels along receiver chains from a pit,
 * and the full correct_hydrology driver. The per-stage tests build a LevelFixture that holds one
 * coarsest level over its own heights and call fill_pits_pass, seed_border_cells,
 * flood_hydro_level and process_pits in that order. The driver tests correct a copy of a grid
 * through corrected, which also checks that the context is left with no level. Results are
 * compared exactly where the arithmetic is fixed and within tolerances elsewhere.
 */
#include "host/bridge.h"
#include "rivers/hydrological_correction.h"
#include "rivers/priority_flood.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"
#include "rivers/single_pits.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace rivers;

namespace {

// Row-major grid: cell (x, y) is stored at index y * side + x.
std::vector<float> make_grid(int side, const std::function<float(int, int)>& h) {
    std::vector<float> g(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) g[size_t(y) * size_t(side) + size_t(x)] = h(x, y);
    return g;
}

// A rough terrain with many small pits.
float rough(int x, int y) {
    // Two low-frequency waves, a small ripple and a (37x + 91y) mod 11 term give many small
    // minima; heights lie between about 0.65 and 1.37.
    const float u = float(x), v = float(y);
    return 1.0f + 0.3f * std::sin(0.21f * u) * std::cos(0.17f * v) + 0.05f * std::sin(1.3f * u + 0.7f * v) +
           0.02f * float((x * 37 + y * 91) % 11) / 11.0f;
}

// Cells strictly below all eight neighbours.
int strict_pits(const std::vector<float>& g, int side) {
    int n = 0;
    // Border rows and columns are skipped, and a cell tied with any neighbour does not count as a
    // pit.
    for (int y = 1; y < side - 1; ++y)
        for (int x = 1; x < side - 1; ++x) {
            const float c = g[size_t(y * side + x)];
            bool pit = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && !(c < g[size_t((y + dy) * side + x + dx)])) pit = false;
            n += pit;
        }
    return n;
}

std::vector<float> corrected(std::vector<float> g, int side, float mode) {
    RiversContext context(default_bridge);
    context.hydro = HydroParameters{side, 0, mode};
    // Corrects g in place; because g was taken by value, the caller's grid is left as it was.
    correct_hydrology(context, g.data(), side);
    EXPECT_EQ(context.level, nullptr);
    return g;
}

}  // namespace

// A context with one level (the coarsest) over its own grid.
struct LevelFixture {
    LevelFixture(int side, const std::function<float(int, int)>& h, float mode = 0.0f, bool noise = false)
        : n(side), heights(make_grid(side, h)), context(default_bridge) {
        context.hydro.mode = mode;
        context.use_noise = noise;
        context.level = new PyramidLevel(side, heights.data(), noise);
        // has_coarser false marks this level as the coarsest one.
        context.level->has_coarser = false;
        context.flood_count = -1;
    }
    float& height(int x, int y) { return context.level->height->at(x, y); }
    float carve(int x, int y) const { return context.level->carve->at(x, y); }
    // Receivers of row y all point one cell to the left.
    void drain_row_left(int y) {
        // Cell x drains into x - 1, while column 0 keeps the receiver the level already had.
        for (int x = 1; x < n; ++x) context.level->receivers->at(x, y) = int2(x - 1, y);
    }
    int n;
    std::vector<float> heights;
    RiversContext context;
};

TEST(FillSinglePits, LiftsOnlyStrictPits) {
    LevelFixture f(5, [](int x, int y) { return 2.0f + 0.5f * float(x + y); }, 0.0f, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) f.context.level->base->at(x, y) = f.height(x, y);
    f.height(2, 2) = 1.0f;  // 1.0 below its lowest neighbour (1, 1) at 2.0... which is 3.0
    f.context.level->base->at(2, 2) = 1.0f;
    const float lowest = f.height(1, 1);
    fill_single_pits(f.context, 2, 2);
    // The pit moves 0.99999 of the way up to its lowest neighbour: 1 + 2 * 0.99999 = 2.99998, just
    // below 3.0, so it stays a strict pit.
    EXPECT_EQ(f.height(2, 2), (lowest - 1.0f) * 0.99999f + 1.0f);
    EXPECT_NEAR(f.height(2, 2), lowest - 0.00002f, 1e-6f);
    EXPECT_LT(f.height(2, 2), lowest);
    EXPECT_EQ(f.context.level->base->at(2, 2), f.height(2, 2));
    // A cell level with its lowest neighbour is left alone.
    f.height(3, 3) = f.height(2, 3);
    const float before = f.height(3, 3);
    fill_single_pits(f.context, 3, 3);
    // Only strict pits are lifted; a tie with a neighbour leaves the cell as it was.
    EXPECT_EQ(f.height(3, 3), before);
}

TEST(FillPitsPass, EqualsLiftingOneAfterTheOther) {
    const int side = 40;
    // Isolated pits on a 3 x 3 lattice, plus diagonal pairs that touch (neither is strict).
    auto pitted = [](int x, int y) {
        if (x % 3 == 1 && y % 3 == 1) return -1.0f;
        if ((x * 7 + y * 13) % 11 == 0) return -0.5f;
        return rough(x, y);
    };
    // Both fixtures start from the same heights; one is lifted by the pass, the other by calling
    // fill_single_pits cell by cell over the interior in row order.
    LevelFixture parallel(side, pitted), sequential(side, pitted);
    fill_pits_pass(parallel.context);
    for (int y = 1; y < side - 1; ++y)
        for (int x = 1; x < side - 1; ++x) fill_single_pits(sequential.context, x, y);
    // The 1600 floats are compared byte for byte, four bytes each, so even rounding differences
    // fail.
    EXPECT_EQ(std::memcmp(parallel.heights.data(), sequential.heights.data(), parallel.heights.size() * 4), 0);
    EXPECT_GT(strict_pits(make_grid(side, pitted), side), 20);
    // Lifting stops just below the lowest neighbour, so the number of strict pits stays the same.
    EXPECT_EQ(strict_pits(parallel.heights, side), strict_pits(make_grid(side, pitted), side));  // lifted, still pits
}

TEST(ProcessPits, LiftedPitIsStillTreated) {
    // A plane falling to the left with one cell 1.0 below all its neighbours.
    LevelFixture f(9, [](int x, int y) { return (x == 5 && y == 4) ? 0.5f : 1.0f + 0.1f * float(x); });
    fill_pits_pass(f.context);
    // The lowest neighbour of (5, 4) is in column 4 at height 1.4, so the lift gives 0.5 + 0.9 *
    // 0.99999.
    const float lowest = 1.0f + 0.1f * 4.0f;
    EXPECT_EQ(f.height(5, 4), (lowest - 0.5f) * 0.99999f + 0.5f);
    seed_border_cells(f.context);
    flood_hydro_level(f.context);
    process_pits(f.context);
    // After the flood the lifted pit drains into column 4, and that cell must be carved to at most
    // the pit's height.
    const int2 r = f.context.level->receivers->at(5, 4);
    EXPECT_EQ(r.x, 4);
    EXPECT_LT(f.carve(r.x, r.y), 0.0f);
    EXPECT_LE(f.height(r.x, r.y) + f.carve(r.x, r.y), f.height(5, 4));
    // Cells upstream of the pit and far away stay untouched.
    EXPECT_EQ(f.carve(7, 4), 0.0f);
    EXPECT_EQ(f.carve(2, 1), 0.0f);
}

TEST(ProcessPits, FlatAndTiltedLevelsHaveNoPits) {
    for (auto h : {std::function<float(int, int)>([](int, int) { return 0.25f; }),
                   std::function<float(int, int)>([](int x, int y) { return 0.1f * float(x) + 0.01f * float(y); })}) {
        for (float mode : {1.0f, 0.0f}) {
            LevelFixture f(10, h, mode);
            seed_border_cells(f.context);
            flood_hydro_level(f.context);
            process_pits(f.context);
            // Constant and tilted planes, in modes 1 and 0, must come through the flood and pit
            // processing with no carving at all.
            for (int64_t i = 0; i < f.context.level->carve->size(); ++i) ASSERT_EQ(f.context.level->carve->data[i], 0.0f);
        }
    }
}

TEST(BreachPit, FlatModeLowersExactlyToThePitLevel) {
    LevelFixture f(16, [](int x, int) { return x == 4 ? 0.2f : 0.8f; });
    f.height(10, 3) = 0.5f;
    f.drain_row_left(3);
    // Pit (10, 3) at 0.5 sits below the 0.8 around it but above column 4 at 0.2, and its receivers
    // lead left.
    breach_pit(f.context, 10, 3);
    // In flat mode each cell on the path from 9 down to 5 is lowered to exactly the pit height.
    for (int x = 5; x < 10; ++x) EXPECT_EQ(f.height(x, 3) + f.carve(x, 3), 0.5f) << x;
    for (int x = 0; x <= 4; ++x) EXPECT_EQ(f.carve(x, 3), 0.0f) << x;  // below the pit: the walk ends
    EXPECT_EQ(f.carve(10, 3), 0.0f);
    EXPECT_EQ(f.carve(11, 3), 0.0f);
}

TEST(BreachPit, NegativeModeDescendsByFiveThousandthsOverTheWidth) {
    struct Case {
        int side;
        float step;
    } cases[] = {{1000, 0.000005f}, {500, 0.00001f}};
    for (const Case& c : cases) {
        std::vector<float> carve_m1, carve_m7;
        for (float mode : {-1.0f, -7.0f}) {
            LevelFixture f(c.side, [](int, int) { return 0.8f; }, mode);
            f.height(40, 2) = 0.5f;
            f.drain_row_left(2);
            breach_pit(f.context, 40, 2);
            for (int x = 0; x < 40; ++x) (mode == -1.0f ? carve_m1 : carve_m7).push_back(f.carve(x, 2));
        }
        // Modes -1 and -7 must carve identical profiles.
        EXPECT_EQ(carve_m1, carve_m7);
        // Column 39, next to the pit, is lowered from 0.8 to 0.5, and each cell further left lies
        // one step lower.
        EXPECT_FLOAT_EQ(carve_m1[39], 0.5f - 0.8f);
        // The border cell (0, 2) is carved too.
        for (int x = 0; x < 39; ++x) EXPECT_NEAR(carve_m1[size_t(x + 1)] - carve_m1[size_t(x)], c.step, 2e-7f) << x;
    }
}

TEST(CarveFromPit, StraightChannelToWhereTheDescentFlattens) {
    // Downstream of the pit (b = 1.0 at x = 8): 1.2, 0.9, 0.7, 0.65, ... The average descent is
    // -0.1 after two steps, -0.15 after three, -0.1167 after four: the walk stops at x = 4
    // (n = 4, f = 0.65) and the channel falls from 1.0 to 0.65 over four cells.
    const float profile[9] = {0.0f, 0.05f, 0.08f, 0.1f, 0.65f, 0.7f, 0.9f, 1.2f, 1.0f};
    for (float mode : {1.0f, 0.5f}) {
        LevelFixture f(12, [](int, int) { return 3.0f; }, mode);
        for (int x = 0; x < 9; ++x) f.height(x, 2) = profile[x];
        f.drain_row_left(2);
        carve_from_pit(f.context, 8, 2);
        for (int j = 1; j <= 4; ++j) {
            const int x = 8 - j;
            // The target j cells from the pit is 1.0 + j * (0.65 - 1.0) / 4 * mode, and a cell is
            // lowered only where it lies above it; with mode 0.5, j = 4 gives 0.825.
            const float t = float(j) * (0.65f - 1.0f) / 4.0f * mode + 1.0f;
            EXPECT_EQ(f.carve(x, 2), std::min(profile[x], t) - profile[x]) << "mode " << mode << " x " << x;
        }
        // Cell 7, at 1.2, lies above the pit and must be lowered.
        EXPECT_LT(f.carve(7, 2), 0.0f);
        // Columns 0 to 3 lie past where the walk stopped and stay uncarved.
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.carve(x, 2), 0.0f);
    }
}

TEST(CarveFromPit, EndsAtTheBorder) {
    // Everything downstream stays above the pit: the channel runs flat to the border cell.
    LevelFixture f(8, [](int x, int) { return 2.0f + float(x); }, 1.0f);
    f.height(5, 3) = 1.0f;
    f.drain_row_left(3);
    carve_from_pit(f.context, 5, 3);
    // Every cell down to border column 0 ends at the pit height 1.0.
    for (int x = 0; x < 5; ++x) EXPECT_EQ(f.height(x, 3) + f.carve(x, 3), 1.0f) << x;
}

TEST(HydrologicalCorrection, FlatAndTiltedGridsComeBackUnchanged) {
    const int side = 64;
    struct Case {
        float mode;
        std::function<float(int, int)> h;
    } cases[] = {
        {0.0f, [](int, int) { return 0.3f; }},
        {1.0f, [](int x, int y) { return 0.01f * float(x) + 0.001f * float(y) + 0.1f; }},
        {-1.0f, [](int, int y) { return 0.01f * float(y) - 0.05f; }},  // negative rows raised to 0
    };
    for (const Case& c : cases) {
        const auto g = make_grid(side, c.h);
        const auto out = corrected(g, side, c.mode);
        // These grids have no pits, so the only change allowed is raising negative heights to 0.
        for (size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(out[i], std::max(0.0f, g[i]), 1e-6f) << "mode " << c.mode;
    }
}

TEST(HydrologicalCorrection, RemovesPitsAndNothingNegative) {
    const int side = 64;
    const auto g = make_grid(side, [](int x, int y) { return rough(x, y) - 1.1f; });
    for (float mode : {2.0f, 1.0f, 0.0f, -1.0f}) {
        // rough - 1.1 is partly negative, and no mode may return a height below 0.
        const auto out = corrected(g, side, mode);
        for (float v : out) ASSERT_GE(v, 0.0f);
    }
    const auto positive = make_grid(side, rough);
    const int before = strict_pits(positive, side);
    ASSERT_GT(before, 20);
    // Modes 1, 0 and -1 must each remove some of the strict pits of the all-positive terrain.
    for (float mode : {1.0f, 0.0f, -1.0f}) EXPECT_LT(strict_pits(corrected(positive, side, mode), side), before) << mode;
}

TEST(HydrologicalCorrection, EdgeSides) {
    for (int side : {0, 1, 2, 3, 5}) {
        const auto g = make_grid(side, [](int x, int y) { return float(x * 3 + y) * 0.1f; });
        // Sides 0 to 5 must come back exactly unchanged in mode 1.
        const auto out = corrected(g, side, 1.0f);
        EXPECT_EQ(out, g) << side;
    }
}

TEST(HydrologicalCorrection, SameResultWithOneAndAllThreads) {
    const int side = 200;  // large enough for the top level's loops to run in parallel
    for (float mode : {1.0f, 0.0f, -1.0f})
        expect_same_with_one_and_all_threads([&] { return corrected(make_grid(side, rough), side, mode); });
}

TEST(HydrologicalCorrection, ProgressFollowsTheFloods) {
    const int side = 64;  // levels 64, 32, 16, 8: 5440 cells planned
    auto g = make_grid(side, rough);
    RiversContext context(default_bridge);
    context.hydro.mode = 1.0f;
    correct_hydrology(context, g.data(), side);
    // The total counts the cells of all four levels: 4096 + 1024 + 256 + 64 = 5440.
    EXPECT_EQ(context.progress.total, 64.0 * 64 + 32 * 32 + 16 * 16 + 8 * 8);
    // Every cell is popped once, and some border seeds twice.
    EXPECT_GE(context.progress.done, context.progress.total);
    // Extra pops are capped at four sides of border cells per level: 4 * (64 + 32 + 16 + 8) = 480.
    EXPECT_LE(context.progress.done, context.progress.total + 4.0 * (64 + 32 + 16 + 8));
    // flood_count ends at 3 for these four levels.
    EXPECT_EQ(context.flood_count, 3);
}
