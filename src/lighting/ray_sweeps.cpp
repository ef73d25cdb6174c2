#include "lighting/ray_sweeps.h"

#include "grid/map.h"
#include "lighting/kernels/lighting_kernels.h"
#include "lighting/ray_fronts.h"
#include "lighting/square_transpose.h"
#include "platform/parallel.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ispc_lighting {

namespace {

using lighting_kernels::RayFront;
using lighting_kernels::SweepGrid;
using March = decltype(&lighting_kernels::march_shadows);

// Rays are handed to the kernels in runs that start on a multiple of every lane count.
constexpr int32_t kRayAlign = 16;
// Most fronts marched together.
constexpr int32_t kMaxGroup = 32;
// Largest side whose fixed16 positions stay within int32.
constexpr int32_t kMaxSide = 23170;

int32_t round_up(int32_t v, int32_t to) { return (v + to - 1) / to * to; }

int32_t thread_count() {
    const auto allowed =
        oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
    const auto arena = static_cast<size_t>(oneapi::tbb::this_task_arena::max_concurrency());
    return static_cast<int32_t>(std::max<size_t>(1, std::min(allowed, arena)));
}

using Plans = std::vector<FrontPlan>;

// One front at a time, its rays cut into tasks: a front visits every cell once, so the tasks
// never write the same cell.
void march_front_by_front(March march, const SweepGrid& grid, const Plans& plans, int32_t rays_per_task) {
    const int32_t side = grid.size;
    std::vector<float> rays(static_cast<size_t>(round_up(side, kRayAlign)));
    const int32_t tasks = (side + rays_per_task - 1) / rays_per_task;
    for (const FrontPlan& plan : plans) {
        platform::parallel_for(0, tasks, [&](int64_t t) {
            RayFront front = plan.front;  // every task follows the front's position on its own
            front.ray = rays.data();
            march(grid, &front, 1, static_cast<int32_t>(t) * rays_per_task, rays_per_task, side);
        });
    }
}

// Fronts that cross the same rows in the same order.
struct Group {
    int32_t first_row = 0;
    int32_t row_step = 1;  // +1 or -1
    std::vector<RayFront> fronts;
};

int32_t row_step_of(const FrontPlan& p) { return p.front.major_step > 0 ? 1 : -1; }

// Groups of at most per_group fronts with the same row order, in turns from each row order so
// that groups taken up at the same time start on different rows where they can.
std::vector<Group> make_groups(const Plans& plans, int32_t per_group) {
    std::vector<std::vector<Group>> orders;
    for (const FrontPlan& p : plans) {
        auto same = std::find_if(orders.begin(), orders.end(), [&](const std::vector<Group>& o) {
            return o.front().first_row == p.first_row && o.front().row_step == row_step_of(p);
        });
        if (same == orders.end()) same = orders.insert(orders.end(), std::vector<Group>(1));
        if (static_cast<int32_t>(same->back().fronts.size()) == per_group) same->emplace_back();
        Group& g = same->back();
        g.first_row = p.first_row;
        g.row_step = row_step_of(p);
        g.fronts.push_back(p.front);
    }
    std::vector<Group> groups;
    for (size_t turn = 0;; ++turn) {
        bool any = false;
        for (auto& o : orders)
            if (turn < o.size()) {
                groups.push_back(std::move(o[turn]));
                any = true;
            }
        if (!any) break;
    }
    return groups;
}

// Every group crosses the grid band by band, holding the band's lock while it marches there:
// groups in different bands run at once, and no two write the same cell.
void march_in_bands(March march, const SweepGrid& grid, std::vector<Group>& groups, int32_t rows_per_band) {
    const int32_t side = grid.size;
    const int32_t bands = (side + rows_per_band - 1) / rows_per_band;
    const auto locks = std::make_unique<std::mutex[]>(static_cast<size_t>(bands));
    const size_t room = static_cast<size_t>(round_up(side, kRayAlign));
    platform::parallel_for(0, static_cast<int64_t>(groups.size()), [&](int64_t gi) {
        Group& g = groups[static_cast<size_t>(gi)];
        std::vector<float> rays(room * g.fronts.size());
        for (size_t i = 0; i < g.fronts.size(); ++i) g.fronts[i].ray = rays.data() + i * room;
        int32_t row = g.first_row;
        for (int32_t done = 0; done < side;) {
            const int32_t band = row / rows_per_band;
            const int32_t in_band =
                g.row_step > 0 ? std::min(side, (band + 1) * rows_per_band) - row : row - band * rows_per_band + 1;
            const int32_t steps = std::min(in_band, side - done);
            {
                const std::lock_guard<std::mutex> hold(locks[static_cast<size_t>(band)]);
                march(grid, g.fronts.data(), static_cast<int32_t>(g.fronts.size()), 0, side, steps);
            }
            done += steps;
            row = ((row + g.row_step * steps) % side + side) % side;
        }
    });
}

void march_phase(March march, const SweepGrid& grid, const Plans& plans, const MarchLayout& layout) {
    if (plans.empty()) return;
    const int32_t side = grid.size;
    const int32_t threads = thread_count();
    const int32_t fronts = static_cast<int32_t>(plans.size());
    if (layout.rays_per_task > 0 || (layout.fronts_per_group <= 0 && fronts < threads)) {
        const int32_t per_task = layout.rays_per_task > 0 ? layout.rays_per_task : side / (4 * threads);
        march_front_by_front(march, grid, plans, round_up(std::max(per_task, 1), kRayAlign));
        return;
    }
    // As many fronts per group as leave one group per thread: each row a group crosses is
    // fetched once for all its fronts, which is what bounds the march.
    const int32_t per_group = layout.fronts_per_group > 0 ? layout.fronts_per_group
                                                          : std::clamp((fronts + threads - 1) / threads, 1, kMaxGroup);
    const int32_t rows_per_band = layout.rows_per_band > 0 ? layout.rows_per_band : std::max(1, (side + 127) / 128);
    std::vector<Group> groups = make_groups(plans, per_group);
    march_in_bands(march, grid, groups, rows_per_band);
}

// The grids a sweep reads; the normals only for sums.
struct Inputs {
    const float* heights;
    float* normal_x;
    float* normal_y;
    float* normal_z;
};

// Holds the given square grids transposed in place for its lifetime.
class TransposedInPlace {
public:
    TransposedInPlace(std::initializer_list<float*> grids, int32_t side) : side_(side) {
        for (float* g : grids) {
            if (!g) continue;
            transpose_square_in_place(g, side_);
            grids_.push_back(g);
        }
    }
    ~TransposedInPlace() {
        for (float* g : grids_) transpose_square_in_place(g, side_);
    }
    TransposedInPlace(const TransposedInPlace&) = delete;
    TransposedInPlace& operator=(const TransposedInPlace&) = delete;

private:
    int32_t side_;
    std::vector<float*> grids_;
};

// Fills out with the sweep's integers: counts, or with sums the contributions.
void sweep(bool sums, const SweepKernels& kernels, const Inputs& in, int32_t side, const SweepDirections& dirs,
           float ray_scale, int32_t* out, const MarchLayout& layout) {
    if (side < 0 || side > kMaxSide) throw std::length_error("grid side outside what the sweeps address");
    if (side == 0) return;
    std::memset(out, 0, static_cast<size_t>(side) * static_cast<size_t>(side) * sizeof(int32_t));
    Plans straight, transposed, lit_everywhere;
    for (int32_t d = 0; d < dirs.count; ++d) {
        const FrontPlan p = plan_front(dirs, d, side, ray_scale);
        if (p.kind == FrontKind::marched) (p.transposed ? transposed : straight).push_back(p);
        if (p.kind == FrontKind::lights_every_cell) lit_everywhere.push_back(p);
    }
    const March march = sums ? kernels.irradiance : kernels.shadows;

    if (!transposed.empty()) {
        // Marched along the rows of the transposed grids, adding into out as transposed, which
        // is turned back afterwards. The heights get a transposed copy, the normals are
        // transposed where they are and back.
        Map<float> heights_t(Resolution{side, side});
        transpose_square(in.heights, heights_t.data, side);
        {
            const TransposedInPlace normals({in.normal_x, in.normal_y, in.normal_z}, side);
            march_phase(march, SweepGrid{heights_t.data, in.normal_x, in.normal_y, in.normal_z, out, side, 1},
                        transposed, layout);
        }
        transpose_square_in_place(out, side);
    }
    march_phase(march, SweepGrid{in.heights, in.normal_x, in.normal_y, in.normal_z, out, side, 0}, straight, layout);

    for (const FrontPlan& p : lit_everywhere) {
        platform::parallel_for(0, side, [&](int64_t y) {
            const int64_t row = y * side;
            for (int64_t i = row; i < row + side; ++i)
                out[i] += sums ? irradiance_contribution(p.front.unit_weight, in.normal_x[i], in.normal_y[i],
                                                         in.normal_z[i], p.front.lx, p.front.ly, p.front.lz)
                               : 1;
        });
    }
}

}  // namespace

void sweep_counts(const SweepKernels& kernels, const float* heights, int32_t side, const SweepDirections& dirs,
                  float ray_scale, int32_t* counts, const MarchLayout& layout) {
    sweep(false, kernels, Inputs{heights, nullptr, nullptr, nullptr}, side, dirs, ray_scale, counts, layout);
}

void sweep_sums(const SweepKernels& kernels, const float* heights, float* normal_x, float* normal_y, float* normal_z, int32_t side, const SweepDirections& dirs, float ray_scale, int32_t* sums,
                const MarchLayout& layout) {
    sweep(true, kernels, Inputs{heights, normal_x, normal_y, normal_z}, side, dirs, ray_scale, sums, layout);
}

void sweep_lit_fraction(const float* heights, int32_t side, const SweepDirections& dirs, float ray_scale,
                        int32_t initial_count, float resolve_scale, float* out) {
    Map<int> counts(Resolution{side, side});
    sweep_counts(SweepKernels{}, heights, side, dirs, ray_scale, counts.data);
    platform::parallel_for(0, side, [&](int64_t r) {
        int32_t* row = counts.data + r * side;
        for (int32_t x = 0; x < side; ++x) row[x] += initial_count;
        lighting_kernels::resolve_counts_row(side, counts.data, out, resolve_scale, static_cast<int32_t>(r));
    });
}

void sweep_irradiance_resolved(const float* heights, float* normal_x, float* normal_y, float* normal_z, int32_t side, const SweepDirections& dirs, float ray_scale,
                               float resolve_scale, float* out) {
    Map<int> acc(Resolution{side, side});
    sweep_sums(SweepKernels{}, heights, normal_x, normal_y, normal_z, side, dirs, ray_scale, acc.data);
    platform::parallel_for(0, side, [&](int64_t r) {
        lighting_kernels::resolve_accum_row(side, acc.data, out, resolve_scale, static_cast<int32_t>(r));
    });
}

}  // namespace ispc_lighting
