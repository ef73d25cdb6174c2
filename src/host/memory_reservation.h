// Memory-budget reporting: the estimate rule and the guard that reports the release once.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>
#include <limits>

// The least estimate any grid operation announces: 64 MiB.
constexpr int64_t minimum_memory_estimate = 67108864;

// max(width * height * bytes_per_cell, 64 MiB), in signed 64-bit arithmetic. The cell count
// always fits in 64 bits; a byte count beyond the 64-bit range (sides the exports reject
// after announcing the estimate) saturates instead of wrapping.
constexpr int64_t grid_memory_estimate(int32_t width, int32_t height, int64_t bytes_per_cell) {
    const int64_t cells = int64_t{width} * int64_t{height};
    if (cells <= 0 || bytes_per_cell <= 0) return minimum_memory_estimate;
    if (cells > std::numeric_limits<int64_t>::max() / bytes_per_cell) return std::numeric_limits<int64_t>::max();
    const int64_t bytes = cells * bytes_per_cell;
    return bytes > minimum_memory_estimate ? bytes : minimum_memory_estimate;
}

// Holds an estimate that was just reported through on_memory_reserved and reports the same
// number through current_bridge's on_memory_released exactly once, when it goes out of scope.
class MemoryReservation {
public:
    explicit MemoryReservation(int64_t reserved) : bytes(reserved) {}
    ~MemoryReservation();
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    int64_t bytes;
};
