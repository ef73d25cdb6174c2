#include "host/memory_reservation.h"

#include "host/bridge.h"

MemoryReservation::~MemoryReservation() {
    try {
        current_bridge.get().on_memory_released(bytes);
    } catch (...) {
        // A throwing host callback must not escape a destructor.
    }
}
