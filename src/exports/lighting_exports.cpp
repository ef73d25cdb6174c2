// The lighting exports: shading a height grid and the sun-light integral.
#include "host/bridge.h"
#include "exports/export_guard.h"
#include "host/memory_reservation.h"
#include "lighting/input_checks.h"
#include "lighting/lighting.h"
#include "lighting/lighting_parameters.h"

#include <tellus/tellus.h>

namespace {

// Bytes per cell announced by both lighting operations.
constexpr int64_t lighting_bytes_per_cell = 72;
// Failure code of ShadeIspc; a completed shade returns 0.
constexpr int32_t shade_failed = 3;

}  // namespace

TELLUS_API int32_t ShadeIspc(const ispc_lighting::Parameters* record, float* heights, float* diffuse, float* shadow,
                             float* ao, float* red, float* green, float* blue, float* red_tint, float* green_tint,
                             float* blue_tint, const InteropBridge* bridge) {
    if (!record) return shade_failed;
    try {
        // The record is copied first, so the estimate, the input checks and the Lighting object
        // all see the same values.
        const ispc_lighting::Parameters params = ispc_lighting::copy_record(*record);
        const InteropBridge table = sanitize_bridge(bridge);
        const int64_t estimate = grid_memory_estimate(params.width, params.height, lighting_bytes_per_cell);
        // Replaced before run_reserved so that the release at the end of the body goes through
        // this call's table, matching the reservation.
        current_bridge.replace(table);
        // The input checks run inside the body, so a rejected input still reports the estimate and
        // releases it when the body returns shade_failed.
        return run_reserved(table, estimate, shade_failed, [&]() -> int32_t {
            const ispc_lighting::ShadeGrids grids{heights, diffuse, shadow, ao, red, green, blue};
            if (!ispc_lighting::shade_input_accepted(params, grids)) return shade_failed;
            // Besides the grids checked above, the three tint grids are passed straight on to the
            // Lighting object along with the table.
            ispc_lighting::Lighting lighting(params, heights, diffuse, shadow, ao, red, green, blue, red_tint,
                                             green_tint, blue_tint, table);
            lighting.shade();
            return 0;
        });
    } catch (...) {
        return shade_failed;
    }
}

// Returns nothing, so every failure, from a null record to a rejected input or a throw, ends
// silently with out untouched by this call.
TELLUS_API void SunLightIntegralIspc(const ispc_lighting::Parameters* record, float* heights, float* out,
                                     const InteropBridge* bridge) {
    if (!record) return;
    try {
        const ispc_lighting::Parameters params = ispc_lighting::copy_record(*record);
        const InteropBridge table = sanitize_bridge(bridge);
        const int64_t estimate = grid_memory_estimate(params.width, params.height, lighting_bytes_per_cell);
        current_bridge.replace(table);
        // Both the failure value and the body's result are 0, and the result is discarded; the
        // call serves only to hold the reservation around the integral.
        run_reserved(table, estimate, 0, [&] {
            if (!ispc_lighting::sun_light_input_accepted(params, heights, out)) return 0;
            ispc_lighting::Lighting::SunLightIntegral(params, heights, out, table);
            return 0;
        });
    } catch (...) {
        // Nothing escapes to the host.
    }
}
