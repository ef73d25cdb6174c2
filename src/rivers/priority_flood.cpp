#include "rivers/priority_flood.h"

#include "rivers/flood_queue.h"
#include "rivers/parallel_rows.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace rivers {

namespace {

constexpr unsigned char unvisited = 0;
constexpr unsigned char queued = 1;
constexpr unsigned char done = 2;
constexpr float diagonal_factor = 0.7071f;

// The eight neighbours in scan order (row by row from the top, each row from the left).
constexpr int neighbour_dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
constexpr int neighbour_dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr bool neighbour_diagonal[8] = {true, false, true, false, false, true, false, true};

// True when every queued entry's priority is the height the map holds for its cell. Heights
// do not change during a flood, so the priorities of the cells it queues always are; only the
// seeds could have gone stale.
bool queued_heights_current(const FloodQueue& queue, const float* height, int64_t stride) {
    for (const FloodCell& c : queue)
        if (std::bit_cast<uint32_t>(c.height) != std::bit_cast<uint32_t>(height[c.x + int64_t{c.y} * stride])) return false;
    return true;
}

template <bool with_flow>
void flood_level(RiversContext& context) {
    context.flood_count += 1;
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const int64_t stride = level.height->width;
    FloodQueue& queue = level.queue;
    const float* height = level.height->data;
    unsigned char* state = level.state->data;
    int2* receiver = level.receivers->data;
    float2* flow = level.flow->data;
    int64_t offset[8];
    for (int k = 0; k < 8; ++k) offset[k] = neighbour_dx[k] + neighbour_dy[k] * stride;
    // A popped cell's height is its priority (saves a read of a cell that is often not
    // cached), unless a seed's priority no longer matches the map.
    const bool priorities_current = queued_heights_current(queue, height, stride);

    while (!queue.empty()) {
        const FloodCell popped = pop_cell(queue);
        const int x = popped.x;
        const int y = popped.y;
        const int64_t ci = x + y * stride;
        if (!queue.empty()) {
            // The root is usually the next cell to pop: fetch its window while this one is
            // processed.
            const FloodCell next = queue.front();
            const int64_t ni = next.x + next.y * stride;
            const int left = next.x > 0, right = next.x < side - 1;
            for (int64_t r : {next.y > 0 ? ni - stride : ni, ni, next.y < side - 1 ? ni + stride : ni}) {
                __builtin_prefetch(height + r - left);
                __builtin_prefetch(height + r + right);
                __builtin_prefetch(state + r);
            }
        }
        if (state[ci] != done) {
            state[ci] = done;
            const float hc = priorities_current ? popped.height : height[ci];

            // Steepest weighted descent g towards a cell not yet reached, and the set of
            // those cells (bit k for neighbour k). At the border the window shrinks.
            float g = std::numeric_limits<float>::max();
            unsigned open = 0;
            const auto consider = [&](int k) {
                const int64_t n = ci + offset[k];
                const bool unreached = state[n] == unvisited;
                const float v = (height[n] - hc) * (neighbour_diagonal[k] ? diagonal_factor : 1.0f);
                if (unreached && v < g) g = v;
                open |= static_cast<unsigned>(unreached) << k;
            };
            if (x > 0 && y > 0 && x < side - 1 && y < side - 1) {
                for (int k = 0; k < 8; ++k) consider(k);
            } else {
                for (int k = 0; k < 8; ++k) {
                    const int nx = x + neighbour_dx[k], ny = y + neighbour_dy[k];
                    if (nx >= 0 && ny >= 0 && nx < side && ny < side) consider(k);
                }
            }

            // Accept them in scan order; a cell accepted earlier in this scan counts as
            // queued for the corner test of the diagonals after it.
            while (open != 0) {
                const int k = std::countr_zero(open);
                open &= open - 1;
                const int64_t ni = ci + offset[k];
                const float hn = height[ni];
                if (neighbour_diagonal[k]) {
                    if (g < 0.0f) {
                        if (!(hn - hc <= g)) continue;
                    } else {
                        const int64_t a = ci + neighbour_dy[k] * stride;  // (x, ny)
                        const int64_t b = ci + neighbour_dx[k];           // (nx, y)
                        if (state[a] == queued && (hc - hn) * diagonal_factor > hc - height[a]) continue;
                        if (state[b] == queued && (hc - hn) * diagonal_factor > hc - height[b]) continue;
                    }
                }
                const int nx = x + neighbour_dx[k], ny = y + neighbour_dy[k];
                state[ni] = queued;
                receiver[ni] = int2(x, y);
                push_cell(queue, FloodCell{hn, nx, ny});
                if constexpr (with_flow) {
                    const float d = std::fabs(hc - hn);
                    if (!neighbour_diagonal[k]) {
                        if (ny == y) flow[ni].x += static_cast<float>(-2 * (nx - x)) * d;
                        else flow[ni].y += static_cast<float>(-2 * (ny - y)) * d;
                    } else {
                        flow[ni].x += static_cast<float>(x - nx) * d;
                        flow[ni].y += static_cast<float>(y - ny) * d;
                    }
                }
            }
        }
        context.progress.advance(1.0);
    }
}

}  // namespace

void seed_border_cells(RiversContext& context) {
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const Map<float>& h = *level.height;
    for (int i = 0; i < side; ++i) {
        push_cell(level.queue, FloodCell{h.at(i, 0), i, 0});
        push_cell(level.queue, FloodCell{h.at(i, side - 1), i, side - 1});
    }
    for (int i = 1; i < side - 1; ++i) {
        push_cell(level.queue, FloodCell{h.at(0, i), 0, i});
        push_cell(level.queue, FloodCell{h.at(side - 1, i), side - 1, i});
    }
}

void flood_rivers_level(RiversContext& context) { flood_level<true>(context); }

void flood_hydro_level(RiversContext& context) { flood_level<false>(context); }

void normalize_flow(RiversContext& context) {
    Map<float2>& flow = *context.level->flow;
    const int rows = flow.height;
    const int cols = flow.width;
#pragma omp parallel for schedule(static) if (worth_parallel(int64_t{cols} * rows))
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            float2& f = flow.at(x, y);
            if (f.x == 0.0f && f.y == 0.0f) continue;
            const float length = std::sqrt(f.x * f.x + f.y * f.y);
            f = float2(f.x / length, f.y / length);
            if (f.x == 0.0f && f.y == 0.0f) continue;
            const float m = std::max(std::fabs(f.x), std::fabs(f.y));
            f = float2(f.x / m, f.y / m);
        }
    }
}

}  // namespace rivers
