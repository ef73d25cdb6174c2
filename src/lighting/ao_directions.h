// Sky directions of the ambient occlusion: the vertices of a subdivided icosahedron, of which
// the sweeps use those above -0.15 in z that have a horizontal part.
#pragma once

#include "lighting/sample_set.h"

#include <cstdint>
#include <vector>

namespace ispc_lighting {

struct IcoVertex {
    float x, y, z;
};

// The icosahedron with one vertex pair on the x axis, subdivided `level` times (a level of 0
// or less gives the 12 base vertices): 10 * 4^level + 2 unit vectors.
std::vector<IcoVertex> build_icosphere(int32_t level);

// Most subdivision levels whose direction sums and normaliser fit the 32-bit accumulators.
constexpr int32_t max_ao_level = 5;

struct AoDirections {
    SampleSet set;      // the kept directions, offsets (0.5, 0.5)
    int32_t total = 0;  // every icosphere vertex, kept or not: the normaliser
};

// The directions of the icosphere of the given level that the sweeps can trace.
AoDirections build_ao_directions(int32_t level);

}  // namespace ispc_lighting
