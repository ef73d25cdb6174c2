// A rivers context over one hand-made top level, for tests of the traces.
#pragma once

#include "host/bridge.h"
#include "rivers/priority_flood.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <functional>
#include <vector>

// Holds one top level over heights with no coarser level, for tests that flood and trace a single
// grid. heights is declared before context, so it outlives the level that reads it.
struct LevelFixture {
    int side;
    std::vector<float> heights;
    rivers::RiversContext context{default_bridge};

    LevelFixture(int s, const std::function<float(int, int)>& height, bool noise = false) : side(s) {
        heights.resize(size_t(s) * size_t(s));
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) heights[size_t(y) * size_t(s) + size_t(x)] = height(x, y);
        context.use_noise = noise;
        // Starts at -1, as in the flood tests, which expect 0 after a full flood.
        context.flood_count = -1;
        context.level = new rivers::PyramidLevel(s, heights.data(), noise);
        // With noise, the base is replaced by a zeroed map of the level's size and then given the
        // heights, so base starts equal to height.
        if (noise) *context.level->base = Map<float>(context.level->resolution, 0.0f);
        if (noise)
            for (size_t i = 0; i < heights.size(); ++i) context.level->base->data[i] = heights[i];
        context.level->has_coarser = false;
    }

    rivers::PyramidLevel& level() { return *context.level; }

    // Seeding must come before flood_rivers_level, and normalize_flow works on the flow that flood
    // accumulates.
    void flood() {
        rivers::seed_border_cells(context);
        rivers::flood_rivers_level(context);
        rivers::normalize_flow(context);
    }

    // The cells from (x, y) along the receivers up to and including the first border cell.
    std::vector<int2> receiver_path(int x, int y) {
        std::vector<int2> cells{int2(x, y)};
        // The loop ends only on a border cell, so it relies on the flooded receivers leading every
        // interior cell to the border.
        while (x > 0 && y > 0 && x < side - 1 && y < side - 1) {
            const int2 r = level().receivers->at(x, y);
            x = r.x;
            y = r.y;
            cells.push_back(r);
        }
        return cells;
    }
};
