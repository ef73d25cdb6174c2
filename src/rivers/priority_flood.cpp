#include "rivers/priority_flood.h"

#include "rivers/flood_queue.h"
#include "rivers/parallel_rows.h"
#include "rivers/pyramid_level.h"
#include "rivers/rivers_context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace rivers {

namespace {

constexpr unsigned char unvisited = 0;
constexpr unsigned char queued = 1;
constexpr unsigned char done = 2;
constexpr float diagonal_factor = 0.7071f;

template <bool with_flow>
void flood_level(RiversContext& context) {
    context.flood_count += 1;
    PyramidLevel& level = *context.level;
    const int side = level.resolution.width;
    const int stride = level.height->width;
    FloodQueue& queue = level.queue;
    const float* height = level.height->data;
    unsigned char* state = level.state->data;
    int2* receiver = level.receivers->data;
    float2* flow = level.flow->data;

    while (!queue.empty()) {
        const FloodCell popped = pop_cell(queue);
        const int x = popped.x;
        const int y = popped.y;
        const int64_t ci = x + int64_t{y} * stride;
        if (state[ci] != done) {
            state[ci] = done;
            const float hc = height[ci];
            const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, side - 1);
            const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, side - 1);

            // Steepest weighted descent towards a cell not yet reached.
            float g = std::numeric_limits<float>::max();
            for (int ny = y0; ny <= y1; ++ny) {
                const int64_t row = int64_t{ny} * stride;
                for (int nx = x0; nx <= x1; ++nx) {
                    if (state[row + nx] != unvisited) continue;
                    const float f = (nx == x || ny == y) ? 1.0f : diagonal_factor;
                    const float v = (height[row + nx] - hc) * f;
                    if (v < g) g = v;
                }
            }

            // Accept the neighbours, row by row; a cell accepted earlier in this scan counts
            // as queued for the corner test of the diagonals after it.
            for (int ny = y0; ny <= y1; ++ny) {
                const int64_t row = int64_t{ny} * stride;
                for (int nx = x0; nx <= x1; ++nx) {
                    const int64_t ni = row + nx;
                    if (state[ni] != unvisited) continue;
                    const float hn = height[ni];
                    const bool diagonal = nx != x && ny != y;
                    if (diagonal) {
                        if (g < 0.0f) {
                            if (!(hn - hc <= g)) continue;
                        } else {
                            const int64_t a = x + row;                  // (x, ny)
                            const int64_t b = nx + int64_t{y} * stride;  // (nx, y)
                            if (state[a] == queued && (hc - hn) * diagonal_factor > hc - height[a]) continue;
                            if (state[b] == queued && (hc - hn) * diagonal_factor > hc - height[b]) continue;
                        }
                    }
                    state[ni] = queued;
                    receiver[ni] = int2(x, y);
                    push_cell(queue, FloodCell{hn, nx, ny});
                    if constexpr (with_flow) {
                        const float d = std::fabs(hc - hn);
                        if (!diagonal) {
                            if (ny == y) flow[ni].x += static_cast<float>(-2 * (nx - x)) * d;
                            else flow[ni].y += static_cast<float>(-2 * (ny - y)) * d;
                        } else {
                            flow[ni].x += static_cast<float>(x - nx) * d;
                            flow[ni].y += static_cast<float>(y - ny) * d;
                        }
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
