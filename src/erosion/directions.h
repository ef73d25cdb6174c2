// The engine's table of unit directions in a seeded, platform-independent order.
#pragma once

#include "grid/vector_types.h"

#include <cstdint>
#include <vector>

namespace parallel_erosion {

// count unit vectors at angles k * 2pi / count, shuffled by a 32-bit Mersenne Twister seeded
// with seed. The shuffle draws its indices by rejection itself, so a seed gives the same
// table on every platform and standard library.
std::vector<float2> make_directions(uint32_t count, uint32_t seed);

}  // namespace parallel_erosion
