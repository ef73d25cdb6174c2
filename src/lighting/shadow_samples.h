// The shadow sample set: directions towards points of the sun disk and start offsets of the
// rays inside their entry cells, so that the samples spread over the penumbra and the cell.
#pragma once

#include "grid/vector_types.h"
#include "lighting/sample_set.h"

#include <cstdint>

namespace ispc_lighting {

// v divided by max(|v.x|, |v.y|): a point of the unit circle moved onto the square [-1, 1]^2.
float2 square_normalize(float2 v);

// Samples that a shadow_samples setting asks for: 8 or 4 for the fixed patterns -8 and -4,
// 1 + 3c(c + 1) for a sun disk of c >= 0 rings (formed in 64-bit; INT64_MAX beyond 2^30
// rings), 0 for any other value.
int64_t shadow_sample_count_for(int32_t setting);

// The sample set for a setting with a nonzero count (see above), a sun of angular diameter
// sun_size degrees and the light direction (lx, ly, lz) as stored. Every call draws from the
// generator's fixed seed, so equal inputs give bit-identical sets.
SampleSet build_shadow_samples(int32_t setting, float sun_size, float lx, float ly, float lz);

}  // namespace ispc_lighting
