/*
 * Evaluates the per-layer schedule as base to the power g, where g rises smoothly from 0 towards k
 * - 1/rate.
 */
#include "erosion/schedule.h"

#include "erosion/float_ops.h"

#include <cmath>

namespace parallel_erosion {

float level_factor(int32_t L, float V, float offset, float rate, float base, bool scale_top) {
    if (!(V >= 1.0f)) V = std::exp(V - 1.0f);
    const float frac = V - std::floor(V);
    const float e = frac == 0.0f ? 1.0f : frac;
    const float k = max_of(0.0f, (static_cast<float>(L) - (1.0f - e)) - offset);
    // g is 0 at k = 0, so f = 1.
    const float g = (std::exp(-k * rate) / rate + k) - 1.0f / rate;
    const float f = std::exp(g * std::log(base));
    return (L <= 0 && scale_top) ? f * e : f;
}

}  // namespace parallel_erosion
