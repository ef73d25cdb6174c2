// Cutting the rays of a sweep into tasks for the parallel loop.
#pragma once

#include <cstdint>

namespace ispc_lighting {

struct RayJobs {
    int32_t per_task = 0;   // items of every task but possibly the last
    int32_t tasks = 0;      // number of tasks
    int32_t remainder = 0;  // items of the last task when positive

    // Items of task t.
    int32_t count_of(int32_t t) const { return (remainder > 0 && t == tasks - 1) ? remainder : per_task; }
};

// With few items (the square root of work below twice the thread count) one or two tasks per
// hardware thread; otherwise about sqrt(work) tasks whose size is a multiple of the lane count.
// A thread count below 1 counts as 1; a task size that would come out 0 becomes one lane group.
RayJobs split_ray_jobs(int32_t work, int32_t hardware_threads, int32_t lanes);

// The split for this machine: its hardware thread count and the lane count of the kernels.
RayJobs split_ray_jobs(int32_t work);

}  // namespace ispc_lighting
