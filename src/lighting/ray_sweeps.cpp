#include "lighting/ray_sweeps.h"

#include "grid/map.h"
#include "lighting/kernels/lighting_kernels.h"
#include "lighting/ray_jobs.h"
#include "platform/parallel.h"

#include <limits>
#include <stdexcept>

namespace ispc_lighting {

namespace {

// Rays of a sweep: one per entry cell and direction. The kernels number them in 32 bits.
int32_t ray_count(int32_t side, int32_t directions) {
    const int64_t work = int64_t{side} * int64_t{directions};
    if (side < 0 || directions < 0 || work > std::numeric_limits<int32_t>::max())
        throw std::length_error("too many rays for one sweep");
    return static_cast<int32_t>(work);
}

template <class Task>
void run_ray_tasks(int32_t work, const Task& task) {
    const RayJobs jobs = split_ray_jobs(work);
    platform::parallel_for(0, jobs.tasks, [&](int64_t t) {
        const int32_t ti = static_cast<int32_t>(t);
        task(ti, jobs.per_task, jobs.count_of(ti));
    });
}

}  // namespace

void sweep_lit_fraction(const float* heights, int32_t side, const SweepDirections& dirs, float ray_scale,
                        int32_t initial_count, float resolve_scale, float* out) {
    const int32_t work = ray_count(side, dirs.count);
    Map<int> counts(Resolution{side, side}, initial_count);
    run_ray_tasks(work, [&](int32_t t, int32_t per_task, int32_t n) {
        lighting_kernels::sweep_shadows(heights, counts.data, side, dirs.dir_x, dirs.dir_y, dirs.dir_z, dirs.offset_x,
                                        dirs.offset_y, ray_scale, t, per_task, n);
    });
    platform::parallel_for(0, side, [&](int64_t r) {
        lighting_kernels::resolve_counts_row(side, counts.data, out, resolve_scale, static_cast<int32_t>(r));
    });
}

void sweep_irradiance_resolved(const float* heights, const float* normal_x, const float* normal_y,
                               const float* normal_z, int32_t side, const SweepDirections& dirs, float ray_scale,
                               float resolve_scale, float* out) {
    const int32_t work = ray_count(side, dirs.count);
    Map<int> acc(Resolution{side, side}, 0);
    run_ray_tasks(work, [&](int32_t t, int32_t per_task, int32_t n) {
        lighting_kernels::sweep_irradiance(heights, acc.data, normal_x, normal_y, normal_z, side, dirs.dir_x,
                                           dirs.dir_y, dirs.dir_z, dirs.offset_x, dirs.offset_y, dirs.weights,
                                           ray_scale, t, per_task, n);
    });
    platform::parallel_for(0, side, [&](int64_t r) {
        lighting_kernels::resolve_accum_row(side, acc.data, out, resolve_scale, static_cast<int32_t>(r));
    });
}

}  // namespace ispc_lighting
