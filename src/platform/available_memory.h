// How much memory this process can still take, on this machine and within its memory cgroup:
// what large allocations are checked against before they are made, so that a request that
// cannot fit fails cleanly instead of having the process killed when the pages are touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The least of two figures, in bytes. The machine's: the kernel's MemAvailable, free memory
// plus the page cache and reclaimable kernel memory that can be given back without swapping
// (MemFree, sysconf's available pages, leaves the page cache out and would call a machine with
// a warm cache full; it is used only when /proc/meminfo cannot be read). And the room left in
// the process's memory cgroup and its ancestors, v1 or v2 (memory_cgroup.h): inside a container
// or a service unit the group's limit is what the kernel enforces, while MemAvailable is the
// whole machine's. The group's inactive file pages count as free, as the kernel reclaims them
// before failing an allocation; its active file pages count as used, so the room may still be
// smaller than what the group could free. When neither figure is known, the largest uint64_t
// (no limit).
uint64_t available_memory_bytes();

// The machine's figure alone: MemAvailable, or the free pages when it cannot be read.
uint64_t machine_available_bytes();

// The MemAvailable line of a /proc/meminfo text ("MemAvailable:   19485432 kB"), in bytes.
std::optional<uint64_t> mem_available_from_meminfo(std::string_view meminfo);

}  // namespace platform
