// The erosion export: a thin wrapper around the erosion engine.
#include "erosion/parallel_erosion.h"
#include "host/bridge.h"
#include "exports/export_guard.h"
#include "host/memory_reservation.h"

#include <tellus/tellus.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

constexpr int64_t erosion_bytes_per_cell = 80;

// Whether the engine can run the request: grids present, a size within the signed 32-bit
// cell range, a finite level count, and shape fields from which the shape pass can give
// finite heights.
bool runnable(const parallel_erosion::Parameters& p, const float* heights, const float* flow, const float* deposition,
              const float* erosion) {
    if (!heights || !flow || !deposition || !erosion) return false;
    if (p.width < 1 || p.height < 1) return false;
    if (int64_t{p.width} * int64_t{p.height} > std::numeric_limits<int32_t>::max()) return false;
    if (!(p.terrain_size > 0.0f) || !(p.feature_size > 0.0f) || !std::isfinite(p.terrain_size) ||
        !std::isfinite(p.feature_size))
        return false;
    if (!std::isfinite(parallel_erosion::level_count_of(p))) return false;

    // The shape pass runs after every iteration when shape_strength is above 0. These values
    // make its height change non-finite in every cell, and NaN spreads over the grid:
    // - a NaN shape level offset (the log of a negative shape_scale): a NaN shape factor;
    // - an infinite shape_strength: an infinite factor, and inf x 0 where nothing changes;
    // - a slope weight whose square is not finite: inf x 0 or inf - inf in the slope term;
    // - a cell length that is NaN, or 0: a drop divided by it is infinite and their mean
    //   inf / inf, in every cell with a lower neighbour. The base layer has the shortest cells.
    // The droplets cannot make a height non-finite (their contributions saturate in fixed
    // point), so the other fields need no such check.
    if (p.shape_strength > 0.0f && p.iterations > 0.0f) {
        if (std::isnan(parallel_erosion::shape_level_offset_of(p))) return false;
        if (std::isinf(p.shape_strength)) return false;
        if (!std::isfinite(p.shape_slope_weight * p.shape_slope_weight)) return false;
        const float cell = parallel_erosion::cell_length(p, p.width);
        if (std::isnan(cell) || cell == 0.0f) return false;
    }
    return true;
}

}  // namespace

TELLUS_API bool ParallelErosion_Erode(const parallel_erosion::Parameters* params, float* heights, const float* mask,
                                      float* flow, float* deposition, void* /*unused*/, float* erosion,
                                      const InteropBridge* bridge) {
    if (!params) return false;
    const InteropBridge table = sanitize_bridge(bridge);
    current_bridge.replace(table);
    const int64_t estimate = grid_memory_estimate(params->width, params->height, erosion_bytes_per_cell);
    return run_reserved(table, estimate, false, [&] {
        const parallel_erosion::Parameters record = *params;
        if (!runnable(record, heights, flow, deposition, erosion)) return false;
        auto engine = std::make_unique<parallel_erosion::ParallelErosion>(record, heights, mask, flow, deposition,
                                                                          erosion, table);
        const bool finished = engine->erode();
        engine.reset();
        return finished;
    });
}
