// The blur exports. They take no callback table: the memory estimate and its release go
// through the table most recently stored by another operation.
#include "blur/fastblur.h"
#include "host/bridge.h"
#include "exports/export_guard.h"
#include "host/memory_reservation.h"

#include <tellus/tellus.h>

namespace {

// One byte per cell, at least the common minimum.
int64_t blur_estimate(const fastblur::Parameters* params) {
    return grid_memory_estimate(params->width, params->height, 1);
}

}  // namespace

TELLUS_API bool FastBlur_Process(const fastblur::Parameters* params, float* data) {
    if (params == nullptr) return false;
    // The record is copied after the reservation has been reported.
    return run_reserved(current_bridge.get(), blur_estimate(params), false, [&] {
        const fastblur::Parameters copy = *params;
        fastblur::fastblur(copy, copy.iterations, data);
        return true;
    });
}

TELLUS_API bool FastBlur4_Process(const fastblur::Parameters* params, float* data) {
    if (params == nullptr) return false;
    // The record is copied after the reservation has been reported.
    return run_reserved(current_bridge.get(), blur_estimate(params), false, [&] {
        const fastblur::Parameters copy = *params;
        fastblur::fastblur(copy, data);
        return true;
    });
}
