// The smooth per-layer schedule that sets each layer's iteration count and strengths.
#pragma once

#include <cstdint>

namespace parallel_erosion {

// Factor for layer L (0 = coarsest) of a pyramid with fractional level count V: 1 for the
// first `offset` layers, then falling (base < 1) or growing (base > 1) by about one factor of
// `base` per layer, with a smooth start set by `rate`. A level count below 1 is replaced by
// exp(V - 1). With scale_top the coarsest layer is weighted by the fraction of V.
float level_factor(int32_t L, float V, float offset, float rate, float base, bool scale_top);

}  // namespace parallel_erosion
