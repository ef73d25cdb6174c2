#include "erosion/input_checks.h"

#include "erosion/parallel_erosion.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace parallel_erosion {

bool input_accepted(const Parameters& p, const float* heights, const float* flow, const float* deposition,
                    const float* erosion) {
    if (!heights || !flow || !deposition || !erosion) return false;
    if (p.width < 1 || p.height < 1) return false;
    if (int64_t{p.width} * int64_t{p.height} > std::numeric_limits<int32_t>::max()) return false;
    if (!(p.terrain_size > 0.0f) || !(p.feature_size > 0.0f) || !std::isfinite(p.terrain_size) ||
        !std::isfinite(p.feature_size))
        return false;
    if (!std::isfinite(level_count_of(p))) return false;

    // The shape pass runs after every iteration when shape_strength is above 0. These values
    // make its height change non-finite in every cell, and NaN spreads over the grid:
    // - a NaN shape level offset (the log of a negative shape_scale): a NaN shape factor;
    // - an infinite shape_strength: an infinite factor, and inf x 0 where nothing changes;
    // - a slope weight whose square is not finite: inf x 0 or inf - inf in the slope term;
    // - a cell length that is NaN, or 0: a drop divided by it is infinite and their mean
    //   inf / inf, in every cell with a lower neighbour. The base layer has the shortest cells.
    // The droplets cannot make a height non-finite (their contributions saturate in fixed
    // point), so the other fields need no such check. These refusals only save the run: finite
    // records under which the pass overshoots until heights overflow are caught after the run,
    // when its results are scanned (finite_results.h).
    if (p.shape_strength > 0.0f && p.iterations > 0.0f) {
        if (std::isnan(shape_level_offset_of(p))) return false;
        if (std::isinf(p.shape_strength)) return false;
        if (!std::isfinite(p.shape_slope_weight * p.shape_slope_weight)) return false;
        const float cell = cell_length(p, p.width);
        if (std::isnan(cell) || cell == 0.0f) return false;
    }
    return true;
}

}  // namespace parallel_erosion
