#include "rivers/hydrological_correction.h"

#include "rivers/grid_filters.h"
#include "rivers/priority_flood.h"
#include "rivers/parallel_rows.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"
#include "rivers/single_pits.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace rivers {

namespace {

// carve = min(carve, value) as one indivisible update: walks from different rows may lower
// the same cell, and the result must be the least of all their values whatever the timing.
inline void lower_to(float& cell, float value) {
    std::atomic_ref<float> carve(cell);
    float current = carve.load(std::memory_order_relaxed);
    while (value < current && !carve.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

inline bool on_border(int2 c, const PyramidLevel& level) {
    return c.x == 0 || c.y == 0 || c.x == level.resolution.width - 1 || c.y == level.resolution.height - 1;
}

// pit[x] for the interior columns of interior row y: with c the cell, m the least of its
// eight neighbours (taken in scan order, a NaN first neighbour staying the minimum) and k the
// number of neighbours equal to c, the cell is a pit if c < m, or if c = m and k < 8 (a cell
// inside a completely flat 3 x 3 block is not). One pass over the row, without branches.
void mark_pits(const Map<float>& h, int y, unsigned char* pit) {
    const float* above = &h.at(0, y - 1);
    const float* row = &h.at(0, y);
    const float* below = &h.at(0, y + 1);
    for (int x = 1; x < h.width - 1; ++x) {
        const float c = row[x];
        const float v[8] = {above[x - 1], above[x], above[x + 1], row[x - 1], row[x + 1], below[x - 1], below[x], below[x + 1]};
        float m = v[0];
        int equal = 0;
        for (float n : v) {
            m = n < m ? n : m;
            equal += n == c;
        }
        pit[x] = static_cast<unsigned char>(c < m || (c == m && equal < 8));
    }
}

void add_carve_to_height(PyramidLevel& level) {
    Map<float>& height = *level.height;
    const Map<float>& carve = *level.carve;
    const int rows = level.resolution.height;
    const int cols = level.resolution.width;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{cols} * rows))
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) height.at(x, y) += carve.at(x, y);
}

void correct_level(RiversContext& context) {
    fill_pits_pass(context);
    seed_border_cells(context);
    flood_hydro_level(context);
    process_pits(context);
}

}  // namespace

void fill_pits_pass(RiversContext& context) {
    PyramidLevel& level = *context.level;
    Map<float>& height = *level.height;
    Map<float>& lifted = *level.scratch;
    const int rows = level.resolution.height;
    const int cols = level.resolution.width;
    // Decide every pit on the unchanged heights first, then write the lifted values back, so
    // no row reads a cell another row is writing. A lifted cell stays below its neighbours and
    // no two pits touch, so this equals lifting them one after the other in any order.
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{cols} * rows))
    for (int y = 1; y < rows - 1; ++y) lift_pits_row(height, y, &lifted.at(0, y));
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{cols} * rows))
    for (int y = 1; y < rows - 1; ++y) std::copy_n(&lifted.at(1, y), cols - 2, &height.at(1, y));
}

void process_pits(RiversContext& context) {
    PyramidLevel& level = *context.level;
    const Map<float>& height = *level.height;
    const bool carve_channels = context.hydro.mode > 0.0f;
    const int rows = level.resolution.height;
    const int cols = level.resolution.width;
#pragma omp parallel if (worth_parallel(int64_t{cols} * rows))
    {
        std::vector<unsigned char> pit(static_cast<size_t>(cols));
#pragma omp for schedule(static)
        for (int y = 1; y < rows - 1; ++y) {
            mark_pits(height, y, pit.data());
            for (int x = 1; x < cols - 1; ++x) {
                if (!pit[static_cast<size_t>(x)]) continue;
                if (carve_channels) carve_from_pit(context, x, y);
                else breach_pit(context, x, y);
            }
        }
    }

    min_smooth(*level.carve, *level.scratch);
    if (level.has_coarser) min_smooth(*level.scratch, *level.carve);
    else copy_map(*level.scratch, *level.carve);
}

void breach_pit(RiversContext& context, int x, int y) {
    PyramidLevel& level = *context.level;
    const Map<float>& height = *level.height;
    const Map<int2>& receivers = *level.receivers;
    Map<float>& carve = *level.carve;
    const float mode = context.hydro.mode;
    const float step = mode < 0.0f ? -0.005f / static_cast<float>(level.resolution.width) : 0.0f;
    float c = height.at(x, y);
    int2 r = receivers.at(x, y);
    float h = height.at(r);
    while (c <= h) {
        lower_to(carve.at(r), c - h);
        if (on_border(r, level)) break;
        c += step;
        r = receivers.at(r);
        h = height.at(r);
    }
}

void carve_from_pit(RiversContext& context, int x, int y) {
    PyramidLevel& level = *context.level;
    const Map<float>& height = *level.height;
    const Map<int2>& receivers = *level.receivers;
    Map<float>& carve = *level.carve;
    const float mode = context.hydro.mode;

    // Walk downstream until the average descent from the pit stops steepening, or the border.
    const float b = height.at(x, y);
    int i = 0;
    float best = 0.0f;
    float f = b;
    int2 c(x, y);
    for (;;) {
        i += 1;
        c = receivers.at(c);
        f = height.at(c);
        if (b > f) {
            const float q = (f - b) / static_cast<float>(i - 1);
            if (q > best) break;
            best = q;
        }
        if (on_border(c, level)) {
            f = std::min(b, f);
            break;
        }
    }

    // A straight channel from the pit level down to f over the n cells walked.
    const float delta = f - b;
    const int n = i;
    c = int2(x, y);
    for (int j = 1; j <= n; ++j) {
        c = receivers.at(c);
        const float t = static_cast<float>(j) * delta / static_cast<float>(n) * mode + b;
        const float h = height.at(c);
        lower_to(carve.at(c), std::min(h, t) - h);
    }
}

void correct_hydrology(RiversContext& context, float* heights, int side) {
    context.level = new PyramidLevel(side, heights, false);
    context.flood_count = -1;
    const int count = level_count(side, 2);
    context.progress.add_work(static_cast<double>(side) * static_cast<double>(side));
    build_pyramid(context, count);

    while (context.level->finer) {
        correct_level(context);
        add_carve_to_height(*context.level);
        release_coarsest_level(context);
    }

    correct_level(context);
    PyramidLevel& top = *context.level;
    Map<float>& height = *top.height;
    const Map<float>& carve = *top.carve;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{side} * side))
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const float sum = height.at(x, y) + carve.at(x, y);
            heights[x + static_cast<int64_t>(y) * side] = sum < 0.0f ? 0.0f : sum;
        }
    delete context.level;
    context.level = nullptr;
}

}  // namespace rivers
