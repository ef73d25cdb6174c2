// Priority flood of a pyramid level: from the border cells inward in order of increasing
// height, every cell reached for the first time drains to the cell it was reached from.
// Following the receivers from any interior cell leads to the border. Diagonal steps are
// damped by 0.7071 and taken only under extra conditions, so drainage prefers orthogonal steps.
#pragma once

namespace rivers {

struct RiversContext;

// Pushes every border cell of context.level with its current height: (i, 0) and (i, side - 1)
// for i = 0 .. side - 1, then (0, i) and (side - 1, i) for i = 1 .. side - 2. Their states
// stay 0.
void seed_border_cells(RiversContext& context);

// Floods context.level until its queue is empty, setting states (all end at 2) and receivers,
// and accumulating in the level's flow a vector from each reached cell towards its receiver,
// weighted by the height difference (orthogonal steps count double). Advances progress by one
// per popped entry; increments context.flood_count first. Runs on the calling thread.
void flood_rivers_level(RiversContext& context);

// The same flood without the flow vectors.
void flood_hydro_level(RiversContext& context);

// Row-parallel: every flow vector other than (0, 0) is divided by its length and then by its
// larger absolute component, so that component is exactly +1 or -1.
void normalize_flow(RiversContext& context);

}  // namespace rivers
