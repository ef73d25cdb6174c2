// What the heightfield meshers' memory checks share: the allocator's overhead per allocation,
// and how many threads may keep working lists during one call. Each mesher counts its own peak beside the code that allocates it.
#pragma once

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdint>

namespace mesh_port {

// What the allocator may add to one allocation: a large one is mapped in whole pages, a small
// one carries a header. The meshers count it once per array or list they take.
constexpr uint64_t allocation_overhead = 4096;

// The most distinct threads that may run the tasks of one parallel loop, each keeping its own
// per-thread lists until the call ends: the calling thread and oneTBB's workers. Workers take
// turns, so the count is that of the pool (sized by the default concurrency) rather than of
// those running at once, or the higher limit a host set with global_control or its arena. A
// limit of one thread lets no worker join: the calling thread runs every task.
inline uint64_t mesher_threads() {
    const size_t allowed =
        oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
    if (allowed <= 1) return 1;
    const int pool = oneapi::tbb::info::default_concurrency();
    const int arena = oneapi::tbb::this_task_arena::max_concurrency();
    return std::max<uint64_t>({uint64_t{1}, uint64_t(allowed), uint64_t(std::max(pool, 0)), uint64_t(std::max(arena, 0))});
}

}  // namespace mesh_port
