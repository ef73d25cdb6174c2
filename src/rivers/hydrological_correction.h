// Hydrological correction: makes a heightfield drain to its border. Over the Gaussian
// pyramid, coarse to fine, each level has its single-cell pits lifted, is flooded from the
// border, and every remaining pit is either carved out with a straight descending channel or
// breached by lowering the cells downstream of it. The lowering is smoothed, added to the
// level's heights and carried up to the finer levels.
#pragma once

namespace rivers {

struct RiversContext;

// The whole correction of a side x side grid in place, with context.hydro.mode choosing the
// pit treatment. Negative results are raised to 0.
void correct_hydrology(RiversContext& context, float* heights, int side);

// Lifts the single-cell pits of the interior of the current level's height, row-parallel.
// Every pit is decided on the heights as they were before the pass.
void fill_pits_pass(RiversContext& context);

// Finds the pits of the current level (a cell below or level with its lowest neighbour,
// unless all eight neighbours equal it), treats each one into the level's carve map, then
// smooths the carve map.
void process_pits(RiversContext& context);

// Breaches the pit at (x, y): follows the receivers and lowers every cell above the pit's
// level to it, the level falling by 0.005 / width per step when the mode is negative (flat
// when it is 0), up to the first cell below the level or the border.
void breach_pit(RiversContext& context, int x, int y);

// Carves a straight channel from the pit at (x, y) along its receivers, falling from the pit
// level to where the average descent stops steepening (or to the border), scaled by the mode.
void carve_from_pit(RiversContext& context, int x, int y);

}  // namespace rivers
