/*
 * Tests the ambient-occlusion directions taken from a subdivided icosphere. It checks, per level,
 * how many directions are kept and how many exist, which base vertices level 0 keeps, that
 * subdivided vertices are distinct unit vectors, and that two builds at one level are bitwise
 * identical.
 */
#include "lighting/ao_directions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

using ispc_lighting::build_ao_directions;
using ispc_lighting::build_icosphere;

TEST(AoDirections, KeptAndTotalPerLevel) {
    struct Case {
        int32_t level, kept, total;
    };
    // The total follows 10 * 4^level + 2: 12, 42, 162, 642, 2562, and 10242 at level 5. A negative
    // level behaves like level 0.
    const Case cases[] = {{0, 7, 12}, {1, 23, 42}, {2, 94, 162}, {3, 371, 642}, {4, 1477, 2562}, {-3, 7, 12}};
    for (const Case& c : cases) {
        const auto dirs = build_ao_directions(c.level);
        EXPECT_EQ(dirs.set.size(), c.kept) << "level " << c.level;
        EXPECT_EQ(dirs.total, c.total) << "level " << c.level;
    }
    EXPECT_EQ(build_icosphere(5).size(), 10242u);
}

TEST(AoDirections, LevelZeroKeepsTheUpperVertices) {
    const auto base = build_icosphere(0);
    const auto dirs = build_ao_directions(0);
    // Level 0 keeps these seven of the twelve base vertices in order, and every kept ray starts at
    // offset (0.5, 0.5).
    const int kept[] = {0, 1, 2, 5, 8, 9, 11};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(dirs.set.dir_x[i], base[kept[i]].x);
        EXPECT_EQ(dirs.set.dir_y[i], base[kept[i]].y);
        EXPECT_EQ(dirs.set.dir_z[i], base[kept[i]].z);
        EXPECT_EQ(dirs.set.offset_x[i], 0.5f);
        EXPECT_EQ(dirs.set.offset_y[i], 0.5f);
    }
}

TEST(AoDirections, SubdividedSphereHasDistinctUnitVerticesAndBothPoles) {
    for (int level = 1; level <= 3; ++level) {
        const auto v = build_icosphere(level);
        std::set<std::tuple<float, float, float>> distinct;
        bool zenith = false, nadir = false;
        for (const auto& p : v) {
            EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0f, 1e-6f);
            distinct.insert({p.x, p.y, p.z});
            zenith |= p.x == 0.0f && p.y == 0.0f && p.z == 1.0f;
            nadir |= p.x == 0.0f && p.y == 0.0f && p.z == -1.0f;
        }
        EXPECT_EQ(distinct.size(), v.size()) << "a vertex was created twice at level " << level;
        // The exact poles appear only from level 2 onwards.
        EXPECT_EQ(zenith, level >= 2);
        EXPECT_EQ(nadir, level >= 2);
    }
    // The kept set never holds a direction without horizontal part.
    const auto dirs = build_ao_directions(3);
    for (int i = 0; i < dirs.set.size(); ++i) {
        EXPECT_FALSE(dirs.set.dir_x[i] == 0.0f && dirs.set.dir_y[i] == 0.0f);
        // Kept directions may dip slightly below the horizon, but never to -0.15 in z.
        EXPECT_GT(dirs.set.dir_z[i], -0.15f);
    }
}

TEST(AoDirections, SameLevelSameBits) {
    const auto a = build_icosphere(4), b = build_icosphere(4);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0);
}
