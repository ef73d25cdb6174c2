/*
 * Implements the two acceptance tests. Each returns false at the first rule that fails, checking
 * the pointers first, then the sizes, the icosphere levels and the shadow settings.
 */
#include "lighting/input_checks.h"

#include "lighting/ao_directions.h"
#include "lighting/lighting_parameters.h"
#include "lighting/shadow_samples.h"
#include "lighting/sun_positions.h"

#include <cmath>
#include <limits>

namespace ispc_lighting {

namespace {

bool size_accepted(const Parameters& p, int32_t least_side) {
    // The product is formed in 64 bits, so large sides cannot overflow before the comparison.
    return p.width >= least_side && p.height >= least_side && int64_t{p.width} * p.height <= max_kernel_cells;
}

bool level_accepted(int32_t level) { return level >= 0 && level <= max_ao_level; }

}  // namespace

bool shade_input_accepted(const Parameters& p, const ShadeGrids& g) {
    if (!g.heights || !g.red || !g.green || !g.blue) return false;
    if (p.sun_enabled && !g.diffuse) return false;
    if (shadows_run(p) && !g.shadow) return false;
    if ((ao_runs(p) || ao_supplied(p)) && !g.ao) return false;
    if (!size_accepted(p, 1)) return false;
    if ((shadows_run(p) || ao_runs(p)) && p.width != p.height) return false;
    if (plain_ao_runs(p) && !level_accepted(p.ao_level)) return false;
    if (hybrid_ao_runs(p) && !level_accepted(p.hybrid_ao_level)) return false;
    if (shadows_run(p)) {
        const int64_t samples = shadow_sample_count_for(p.shadow_samples);
        // samples * width must fit in int32: with width 4096, at most 524287 samples are accepted.
        if (samples <= 0 || samples > std::numeric_limits<int32_t>::max() / p.width) return false;
        if (!std::isfinite(p.light_x) || !std::isfinite(p.light_y) || !std::isfinite(p.light_z)) return false;
        if (p.shadow_samples >= 1 && !std::isfinite(p.sun_size)) return false;
    }
    return true;
}

bool sun_light_input_accepted(const Parameters& p, const float* heights, const float* out) {
    if (!heights || !out) return false;
    if (!size_accepted(p, 2) || p.width != p.height) return false;
    if (p.first_day < 0 || p.last_day < 0) return false;
    const float days = day_count(p);
    // The tests are written negated so that a NaN day count, or a NaN attenuation below, fails as
    // well.
    if (!(days >= 1.0f && days <= 366.0f)) return false;
    if (!(p.attenuation >= 0.0f)) return false;
    return true;
}

}  // namespace ispc_lighting
