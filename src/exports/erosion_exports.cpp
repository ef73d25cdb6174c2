// The erosion export: a thin wrapper around the erosion engine.
#include "erosion/finite_results.h"
#include "erosion/input_checks.h"
#include "host/bridge.h"
#include "exports/export_guard.h"
#include "host/memory_reservation.h"

#include <tellus/tellus.h>

#include <cstdint>

namespace {

// Bytes per cell handed to grid_memory_estimate together with the grid size; the estimate is
// reported through the host table before the erosion runs.
constexpr int64_t erosion_bytes_per_cell = 80;

}  // namespace

TELLUS_API bool ParallelErosion_Erode(const parallel_erosion::Parameters* params, float* heights, const float* mask,
                                      float* flow, float* deposition, void* /*unused*/, float* erosion,
                                      const InteropBridge* bridge) {
    if (!params) return false;
    const InteropBridge table = sanitize_bridge(bridge);
    // Storing the table here before run_reserved means the release, which goes through
    // current_bridge, uses the same table the reservation was reported through.
    current_bridge.replace(table);
    const int64_t estimate = grid_memory_estimate(params->width, params->height, erosion_bytes_per_cell);
    return run_reserved(table, estimate, false, [&] {
        // The record is copied inside the guarded body, after the estimate was reported, so the
        // input checks and the engine read one copy rather than host memory.
        const parallel_erosion::Parameters record = *params;
        if (!parallel_erosion::input_accepted(record, heights, flow, deposition, erosion)) return false;
        const parallel_erosion::ResultGrids grids{{record.width, record.height}, heights, flow, deposition, erosion};
        // The engine's result is returned as it is; anything thrown in the body becomes false
        // through run_reserved.
        return parallel_erosion::erode_keeping_finite_results(record, grids, mask, table);
    });
}
