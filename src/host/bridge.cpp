/*
 * Defines the callbacks that do nothing, the repair of a host table's null slots, and the
 * process-wide current_bridge, which holds default_bridge until an operation stores another table.
 */
#include "host/bridge.h"

void default_callback_progress(double) {}
uint8_t default_is_cancel_requested() { return 0; }
void default_callback_message(const char*) {}
void default_callback_memory(int64_t) {}

// Five slots are repaired; every other slot is copied exactly as the host passed it, null
// included.
InteropBridge sanitize_bridge(const InteropBridge* host) {
    if (!host) return default_bridge;
    InteropBridge t = *host;
    if (!t.on_progress) t.on_progress = default_bridge.on_progress;
    if (!t.is_cancel_requested) t.is_cancel_requested = default_bridge.is_cancel_requested;
    if (!t.on_message) t.on_message = default_bridge.on_message;
    if (!t.on_memory_reserved) t.on_memory_reserved = default_bridge.on_memory_reserved;
    if (!t.on_memory_released) t.on_memory_released = default_bridge.on_memory_released;
    return t;
}

// constinit together with BridgeStore's constexpr constructor makes this hold default_bridge
// before any dynamic initialisation runs.
constinit BridgeStore current_bridge;
