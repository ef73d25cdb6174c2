// The meandering trace of the finest level: a continuous position moving through the level's
// flow field with momentum, a random wobble and a push along the gradient of earlier rivers,
// carving both surfaces as it goes and re-steering the flow field behind it.
#pragma once

#include "rivers/rivers_context.h"

namespace rivers {

// One trace from (x, y) with direction index dir; stops at the border, when the flow sample
// vanishes, when the position leaves the grid or is not finite, or after 2 * side + 2 steps.
void trace_flow(RiversContext& context, float x, float y, int dir);

// Blends the visit-weighted mean direction around (x, y), pulled towards the cell a few
// receivers downstream, into the cell's flow direction with weight w.
void steer_flow(RiversContext& context, int x, int y, float w);

// Number of receiver steps the downstream pull follows on a level of this side: 3 * side / 512.
int downstream_pull_steps(int side);

// Visit-weighted mean of base + base_carve over the 3 x 3 window around (x, y); the cell's own
// value when nothing was visited there.
float carved_base_mean(const RiversContext& context, int x, int y);

}  // namespace rivers
