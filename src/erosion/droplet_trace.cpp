// Droplet walks: bilinear sampling, the interior test, one walk of a droplet and the waves of
// an iteration.
#include "erosion/droplet.h"
#include "erosion/parallel_erosion.h"
#include "erosion/wave_loop.h"

#include <atomic>
#include <cmath>
#include <utility>

namespace parallel_erosion {

namespace {

// Adds one visit to a cell's flow count; concurrent visits are never lost.
void add_visit(Map<float>& flow, Map<int>& pending, int x, int y) {
    // The compare-exchange retries with the freshly seen value until its increment lands; each
    // visit also adds one pending contribution, which the apply step's delivery later takes back.
    std::atomic_ref<float> cell(flow.at(x, y));
    float seen = cell.load();
    while (!cell.compare_exchange_weak(seen, seen + 1.0f)) {
    }
    std::atomic_ref<int>(pending.at(x, y)).fetch_add(1);
}

// Point i keeps the droplet's position, the given height and no rise; the visited cell is the one
// the truncated position falls in.
void record_point(Droplet& d, int i, float height, Map<float>& flow, Map<int>& pending) {
    d.path[i] = d.position;
    d.heights[i] = height;
    d.rises[i] = 0.0f;
    add_visit(flow, pending, static_cast<int>(d.position.x), static_cast<int>(d.position.y));
}

}  // namespace

bool inside(float2 p, Resolution r) {
    // trunc(v) >= 0 exactly when v > -1; a NaN position is outside.
    return p.x - 0.5f > -1.0f && p.y - 0.5f > -1.0f && p.x < static_cast<float>(r.width) - 1.5f &&
           p.y < static_cast<float>(r.height) - 1.5f;
}

// Cell values sit at cell centres, so the sample is taken half a cell back: for p.x = 3.2, ix = 2
// and fx = 0.7, giving cell 3 the weight 0.7 and cell 2 the weight 0.3.
HeightSample sample_height(const Map<float>& H, float2 p) {
    const int ix = static_cast<int>(p.x - 0.5f);
    const int iy = static_cast<int>(p.y - 0.5f);
    const float fx = (p.x - static_cast<float>(ix)) - 0.5f;
    const float fy = (p.y - static_cast<float>(iy)) - 0.5f;
    const float gx = 1.0f - fx;
    const float gy = 1.0f - fy;
    const float a = H.at(ix, iy);
    const float b = H.at(ix + 1, iy);
    const float c = H.at(ix, iy + 1);
    const float d = H.at(ix + 1, iy + 1);
    HeightSample s;
    s.height = (gx * a + fx * b) * gy + (fx * d + gx * c) * fy;
    s.dx = (b - a) * gy + (d - c) * fy;
    s.dy = (d - b) * fx + (c - a) * gx;
    s.length = std::sqrt(s.dy * s.dy + s.dx * s.dx);
    return s;
}

void trace_droplet(const ParallelErosion& engine, Droplet& d, const Map<float>& heights, Map<float>& flow,
                   Map<int>& pending, Resolution r) {
    d.point_count = 0;
    // A droplet that starts outside the interior records nothing and leaves the batch.
    if (!inside(d.position, r)) {
        d.dead = true;
        return;
    }
    const HeightSample start = sample_height(heights, d.position);
    // A flat spot, or a NaN gradient, gives no direction to move in, so the droplet dies.
    if (!(start.length > 0.0f)) {
        d.dead = true;
        return;
    }
    float2 dir(-start.dx / start.length, -start.dy / start.length);
    // The unset level fails this test, so a droplet's first walk starts its water level at the
    // terrain.
    if (!(d.level > -999999.0f)) d.level = start.height;
    d.previous_level = d.level;

    float hc = start.height;
    bool uphill_last = false;
    bool left = false;
    int steps = 0;
    for (int i = 0; i < max_wave_steps; ++i) {
        record_point(d, i, hc, flow, pending);
        d.position = d.position + dir;
        steps = i + 1;
        if (!inside(d.position, r)) {
            d.dead = true;
            left = true;
            break;
        }
        d.dead = false;
        const HeightSample s = sample_height(heights, d.position);
        // Each step takes the next entry of the direction table, wrapped by the engine's mask, as
        // a small sideways jitter.
        d.direction_index = (d.direction_index + 1) & engine.direction_mask;
        const float2 t = engine.directions[static_cast<size_t>(d.direction_index)];
        bool stop = false;
        if (s.length > 0.0f) {
            const float m = uphill_last ? 30.0f : 1.0f;
            // The new heading mixes the previous heading (30 times stronger right after an uphill
            // step), a quarter of the jitter and the downhill unit gradient, and is then
            // normalised.
            const float nx = ((0.5f * dir.x) * m + 0.25f * t.x) + (-s.dx / s.length);
            const float ny = ((0.5f * dir.y) * m + 0.25f * t.y) + (-s.dy / s.length);
            const float inv = 1.0f / std::sqrt(nx * nx + ny * ny);
            dir = float2(inv * nx, inv * ny);
        } else {
            dir = float2(0.0f, 0.0f);
            stop = true;
        }
        // A NaN height counts as going downhill.
        if (s.height < hc || std::isunordered(s.height, hc)) {
            uphill_last = false;
        } else {
            d.uphill_steps += 1;
            uphill_last = true;
            // The rise belongs to the point the step started from, whose recorded height becomes
            // the reached height.
            d.rises[i] = s.height - hc;
            d.heights[i] = s.height;
            // A rise among the first three points of a life, or the fifth of a life, settles.
            if (d.uphill_steps >= 5 || d.total_points + i <= 2) {
                d.settled = true;
                stop = true;
            }
        }
        hc = s.height;
        if (stop) break;
    }
    if (uphill_last) d.settled = true;

    // A settled or departed droplet adds no final point and goes back to its last recorded point;
    // otherwise the point it reached is recorded too, so eleven downhill steps give twelve points.
    if (d.settled || left) {
        d.point_count = steps;
        d.position = d.path[steps - 1];
    } else {
        record_point(d, steps, hc, flow, pending);
        d.point_count = steps + 1;
    }
    d.total_points += d.point_count;
}

void run_waves(const ParallelErosion& engine, SpectralLayer& layer, DropletBatch& batch) {
    Map<float>& heights = *layer.height;
    Map<float>& flow = *layer.flow;
    Map<int>& pending = *layer.pending;
    Droplet* droplets = batch.droplets.get();
    // Each pass swaps the survivors in as the new list, and the loop ends after a wave in which no
    // droplet survives.
    while (batch.active.load() > 0) {
        const int32_t k = batch.active.exchange(0);
        const int32_t* current = batch.current.get();
        int32_t* next = batch.next.get();
        for_wave_chunks(k, [&](int32_t begin, int32_t end) {
            // Survivors of a chunk are queued together: one update of the shared count per
            // chunk rather than one per droplet.
            int32_t survivors[wave_chunk];
            int32_t count = 0;
            auto queue = [&] {
                const int32_t at = batch.active.fetch_add(count);
                for (int32_t i = 0; i < count; ++i) next[at + i] = survivors[i];
                count = 0;
            };
            for (int32_t j = begin; j < end; ++j) {
                Droplet& d = droplets[current[j]];
                trace_droplet(engine, d, heights, flow, pending, layer.resolution);
                // A settled droplet is still applied in this wave, but it is not traced again.
                if (d.settled) d.dead = true;
                if (d.dead) continue;
                survivors[count++] = current[j];
                if (count == wave_chunk) queue();
            }
            if (count > 0) queue();
        });
        // Apply runs only after the whole trace pass, so each cell's pending count is complete,
        // and the last delivery to a cell sees every contribution of the wave. Dead droplets are
        // applied too.
        for_wave_chunks(k, [&](int32_t begin, int32_t end) {
            for (int32_t j = begin; j < end; ++j)
                apply_droplet(engine, droplets[current[j]], heights, pending, *layer.weight, *layer.accumulator,
                              *layer.erosion, *layer.deposition);
        });
        // The survivors become the next wave's list, and the old list is free to collect that
        // wave's survivors.
        std::swap(batch.current, batch.next);
    }
}

}  // namespace parallel_erosion
