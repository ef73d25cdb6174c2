/*
 * Splits a sweep's rays into parallel tasks: few rays give a multiple of the thread count, many
 * give about sqrt(work) lane-aligned tasks, with the leftover in one extra task.
 */
#include "lighting/ray_jobs.h"

#include "lighting/kernels/lighting_kernels.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace ispc_lighting {

RayJobs split_ray_jobs(int32_t work, int32_t hardware_threads, int32_t lanes) {
    const int32_t hc = std::max(hardware_threads, 1);
    const int32_t L = std::max(lanes, 1);
    const int32_t g = static_cast<int32_t>(std::sqrt(static_cast<double>(std::max(work, 0))));
    RayJobs jobs;
    int32_t J;
    if (g < 2 * hc) {
        // work 100 with 8 threads: g 10, J 16, per_task 6, remainder 4, 17 tasks.
        J = hc * (g / hc + (g % hc > 0 ? 1 : 0));
        J = std::max(J, hc);
        jobs.per_task = work / J;
    } else {
        const int32_t q = work / g;
        // Always a multiple of L, and at least L after the next line.
        jobs.per_task = L * (q / (L + (q % L > 0 ? 1 : 0)));
        if (jobs.per_task == 0) jobs.per_task = L;
        J = work / jobs.per_task;
    }
    jobs.remainder = work - jobs.per_task * J;
    jobs.tasks = J + (jobs.remainder > 0 ? 1 : 0);
    return jobs;
}

RayJobs split_ray_jobs(int32_t work) {
    return split_ray_jobs(work, static_cast<int32_t>(std::thread::hardware_concurrency()), lighting_kernels::simd_width());
}

}  // namespace ispc_lighting
