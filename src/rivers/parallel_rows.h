// When a row loop is worth running in parallel. Small levels (the coarse end of every
// pyramid, and small grids) cost more in thread wake-ups and barriers than in work, so their
// loops run on the calling thread; results do not depend on the choice.
#pragma once

#include <cstdint>

namespace rivers {

inline constexpr int64_t parallel_min_cells = 32768;

inline bool worth_parallel(int64_t cells) { return cells >= parallel_min_cells; }

}  // namespace rivers
