/*
 * These tests check that a freshly built RiversContext has the listed parameter defaults and empty
 * state. They also check the direction table, which the constructor fills from the runtime random
 * generator after seeding it with 1, using exactly 64 draws. random_directions with another seed
 * changes the table, and seed 1 restores it.
 */
#include "host/bridge.h"
#include "platform/runtime_random.h"
#include "rivers/rivers_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using rivers::RiversContext;

TEST(RiversContext, DefaultsAfterConstruction) {
    RiversContext context(default_bridge);
    const RiversParameters& p = context.params;
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.seed, 0);
    EXPECT_EQ(p.meandering, 0.2f);
    EXPECT_EQ(p.depth, 0.2f);
    EXPECT_EQ(p.source_count, 200);
    EXPECT_EQ(p.trace_amount, 0.5f);
    EXPECT_EQ(p.variation, 0.0f);
    EXPECT_EQ(p.bed_output, 1);
    EXPECT_EQ(p.level_offset, 0);
    EXPECT_EQ(context.hydro.size, 0);
    EXPECT_EQ(context.hydro.mode, 0.0f);
    EXPECT_EQ(context.level, nullptr);
    EXPECT_FALSE(context.use_noise);
    EXPECT_EQ(context.bed_height, nullptr);
    EXPECT_TRUE(context.sources.empty());
    EXPECT_TRUE(context.path.empty());
}

TEST(RiversContext, DirectionTableFromSeedOne) {
    RiversContext context(default_bridge);
    // Seed 1 draws 41 (y) then 18467 (x) first: 41 mod 256 = 41, 18467 mod 256 = 35.
    const float y = 41.0f / 255.0f * 2.0f - 1.0f;
    const float x = 35.0f / 255.0f * 2.0f - 1.0f;
    const float m = std::fabs(x);  // |x| > |y|
    EXPECT_EQ(context.directions[0].x, x / m);
    EXPECT_EQ(context.directions[0].x, -1.0f);
    EXPECT_EQ(context.directions[0].y, y / m);
    for (const float2& d : context.directions) {
        EXPECT_EQ(std::max(std::fabs(d.x), std::fabs(d.y)), 1.0f);
    }
    // The generator has given exactly 64 draws: the next is the 65th of seed 1.
    const int next = platform::runtime_rand();
    platform::runtime_srand(1);
    for (int i = 0; i < 64; ++i) platform::runtime_rand();
    EXPECT_EQ(next, platform::runtime_rand());

    // A second context builds the same table, so each construction restarts from seed 1 rather
    // than continuing the earlier sequence.
    RiversContext again(default_bridge);
    EXPECT_EQ(std::memcmp(again.directions.data(), context.directions.data(), sizeof(context.directions)), 0);
    rivers::random_directions(again, 7);
    EXPECT_NE(std::memcmp(again.directions.data(), context.directions.data(), sizeof(context.directions)), 0);
    rivers::random_directions(again, 1);
    EXPECT_EQ(std::memcmp(again.directions.data(), context.directions.data(), sizeof(context.directions)), 0);
}
