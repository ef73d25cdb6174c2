// The shape every export with a memory estimate shares: report the estimate, hold the
// reservation while the body runs, and turn any exception into the export's failure value.
#pragma once

#include "host/memory_reservation.h"

#include <tellus/tellus.h>

#include <cstdint>

// Reports bytes through reserve_through.on_memory_reserved, runs body() and returns its
// result; the release goes through current_bridge when the body returns or throws, before
// the failure value is produced.
template <class Result, class Body>
Result run_reserved(const InteropBridge& reserve_through, int64_t bytes, Result failure, Body&& body) noexcept {
    try {
        reserve_through.on_memory_reserved(bytes);
        MemoryReservation reservation(bytes);
        return body();
    } catch (...) {
        return failure;
    }
}
