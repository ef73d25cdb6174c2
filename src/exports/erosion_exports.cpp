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
// cell range and a finite level count.
bool runnable(const parallel_erosion::Parameters& p, const float* heights, const float* flow, const float* deposition,
              const float* erosion) {
    if (!heights || !flow || !deposition || !erosion) return false;
    if (p.width < 1 || p.height < 1) return false;
    if (int64_t{p.width} * int64_t{p.height} > std::numeric_limits<int32_t>::max()) return false;
    if (!(p.terrain_size > 0.0f) || !(p.feature_size > 0.0f) || !std::isfinite(p.terrain_size) ||
        !std::isfinite(p.feature_size))
        return false;
    return std::isfinite(parallel_erosion::level_count_of(p));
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
