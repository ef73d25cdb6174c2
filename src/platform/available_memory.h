// How much memory the machine can still give this process: what large allocations are checked
// against before they are made, so that a request that cannot fit fails cleanly instead of
// having the process killed when the pages are touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The kernel's MemAvailable figure in bytes: free memory plus the page cache and reclaimable
// kernel memory that can be given back without swapping. MemFree (sysconf's available pages)
// leaves the page cache out and would call a machine with a warm cache full. When
// /proc/meminfo cannot be read, the free pages (sysconf) are used; when neither is known, the
// largest uint64_t (no limit).
uint64_t available_memory_bytes();

// The MemAvailable line of a /proc/meminfo text ("MemAvailable:   19485432 kB"), in bytes.
std::optional<uint64_t> mem_available_from_meminfo(std::string_view meminfo);

}  // namespace platform
