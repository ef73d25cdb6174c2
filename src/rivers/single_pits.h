// Lifting of single-cell pits: a cell strictly below all eight neighbours is raised to just
// below the lowest of them.
#pragma once

#include "grid/map.h"

namespace rivers {

struct RiversContext;

// The value an interior cell takes when its single-cell pit is lifted: with c the cell and m
// the least of its eight neighbours, (m - c) * 0.99999 + c when c < m, else c unchanged.
inline float lifted_pit_value(const Map<float>& map, int x, int y) {
    const float* above = &map.at(x - 1, y - 1);
    const float* row = above + map.width;
    const float* below = row + map.width;
    float m = above[0];
    for (float v : {above[1], above[2], row[0], row[2], below[0], below[1], below[2]})
        if (v < m) m = v;
    const float c = row[1];
    return c < m ? (m - c) * 0.99999f + c : c;
}

// lifted_pit_value for the columns 1 .. width - 2 of interior row y, into out[1 .. width - 2].
inline void lift_pits_row(const Map<float>& map, int y, float* out) {
    for (int x = 1; x < map.width - 1; ++x) out[x] = lifted_pit_value(map, x, y);
}

// Lifts the pit at interior cell (x, y) of the current level's height, and of its base in a
// noise run. Callers pass interior cells only.
void fill_single_pits(RiversContext& context, int x, int y);

}  // namespace rivers
