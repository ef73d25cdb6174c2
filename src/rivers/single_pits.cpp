/*
 * Lifts a single-cell pit at an interior cell of the current level's height, and of its base when
 * carving with noise.
 */
#include "rivers/single_pits.h"

#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

namespace rivers {

void fill_single_pits(RiversContext& context, int x, int y) {
    PyramidLevel& level = *context.level;
    level.height->at(x, y) = lifted_pit_value(*level.height, x, y);
    if (context.use_noise) level.base->at(x, y) = lifted_pit_value(*level.base, x, y);
}

}  // namespace rivers
