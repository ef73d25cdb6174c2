// Rivers: carves rivers into a square height grid and fills the river outputs.
#include "host/bridge.h"
#include "exports/export_guard.h"
#include "host/memory_reservation.h"
#include "rivers/river_pipeline.h"
#include "rivers/rivers_context.h"

#include <tellus/tellus.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

namespace {

// Failure code of Rivers; the body returns 1 when progress was cancelled and 0 when it completed.
constexpr int32_t rivers_failed = 3;
// Bytes per cell passed with the grid size to grid_memory_estimate for the reservation reported
// before the body.
constexpr int64_t rivers_bytes_per_cell = 13;

// Input the worker could not run on without reading or writing outside the host's grids, or
// without turning a non-finite number into a count.
bool acceptable(const RiversParameters& p, const float* heights, float* const (&outputs)[6]) {
    if (!heights) return false;
    // All six output grids are required; one null output refuses the whole call.
    for (float* grid : outputs)
        if (!grid) return false;
    // Only square grids with a non-negative side pass.
    if (p.width < 0 || p.height != p.width) return false;
    // The cell count must fit in int32_t: a side of 46340 gives 2147395600 and passes, 46341 gives
    // 2147488281 and is refused.
    if (int64_t{p.width} * int64_t{p.width} > std::numeric_limits<int32_t>::max()) return false;
    if (p.source_count < 0) return false;
    // These four floats must be finite; a NaN or an infinity refuses the call.
    for (float v : {p.meandering, p.depth, p.trace_amount, p.variation})
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

TELLUS_API int32_t Rivers(const RiversParameters* params, float* heights, const float* source_mask, float* river_mask,
                          float* river_depth, float* bed_height, float* flow_red, float* flow_green, float* flow_blue,
                          const InteropBridge* bridge) {
    if (!params) return rivers_failed;
    // Copied once, so the estimate, the checks and the context all use the same record.
    const RiversParameters p = *params;
    const InteropBridge table = sanitize_bridge(bridge);
    // The estimate is computed before the checks, so even a refused call reports and then releases
    // it.
    const int64_t estimate = grid_memory_estimate(p.width, p.height, rivers_bytes_per_cell);
    current_bridge.replace(table);
    float* const outputs[6] = {river_mask, river_depth, bed_height, flow_red, flow_green, flow_blue};
    return run_reserved(table, estimate, rivers_failed, [&]() -> int32_t {
        if (!acceptable(p, heights, outputs)) return rivers_failed;
        rivers::RiversContext context(table);
        const Resolution r{p.width, p.height};
        // Each Map wraps a host output buffer with the checked square resolution; the pipeline
        // writes the host's memory through these.
        context.river_mask = std::make_unique<Map<float>>(r, river_mask);
        context.river_depth = std::make_unique<Map<float>>(r, river_depth);
        context.bed_height = std::make_unique<Map<float>>(r, bed_height);
        context.flow_red = std::make_unique<Map<float>>(r, flow_red);
        context.flow_green = std::make_unique<Map<float>>(r, flow_green);
        context.flow_blue = std::make_unique<Map<float>>(r, flow_blue);
        context.params = p;
        rivers::generate_rivers(context, p.width, heights, source_mask);
        // Cancellation is read from the context's progress after generate_rivers returns.
        return context.progress.cancelled ? 1 : 0;
    });
}
