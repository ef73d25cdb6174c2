// HydrologicalCorrection: corrects a host height grid in place, filling, carving or breaching
// its pits toward the border. Announces no memory estimate; reports progress 0.0 and then the
// flood steps.
#include "host/bridge.h"
#include "rivers/hydrological_correction.h"
#include "rivers/rivers_context.h"

#include <tellus/tellus.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr int32_t completed = 0;
constexpr int32_t cancelled = 1;
constexpr int32_t failed = 3;

// A side the worker can run on: not negative, its square a valid cell count.
bool usable_side(int32_t side) {
    return side >= 0 && int64_t{side} * int64_t{side} <= std::numeric_limits<int32_t>::max();
}

}  // namespace

TELLUS_API int32_t HydrologicalCorrection(const HydroParameters* params, float* heights, const InteropBridge* bridge) {
    if (!params) return failed;
    try {
        const InteropBridge table = sanitize_bridge(bridge);
        rivers::RiversContext context(table);
        context.hydro = *params;
        const int32_t side = context.hydro.size;
        if (!heights || !usable_side(side) || !std::isfinite(context.hydro.mode)) return failed;
        rivers::correct_hydrology(context, heights, side);
        return context.progress.cancelled ? cancelled : completed;
    } catch (...) {
        return failed;
    }
}
