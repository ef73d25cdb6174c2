// The apply step of a wave: a droplet's water level and sediment along its recorded path, and
// the delivery of its height contributions through the per-cell fixed-point sums.
#include "erosion/droplet.h"
#include "erosion/float_ops.h"
#include "erosion/parallel_erosion.h"

#include <algorithm>
#include <atomic>

namespace parallel_erosion {

namespace {

// Contributions are summed in signed fixed point with 24 fraction bits, so the sum of a wave
// does not depend on the order of delivery. The sums are 64-bit: with heights in the
// thousands a single contribution can exceed the 128 height units of 8.24 in 32 bits, and a
// cell's sum over a wave the 32-bit range.
constexpr float fixed_one = 0x1p24f;
constexpr float fixed_unit = 0x1p-24f;

// Adds a contribution and its weight to a cell; the delivery that empties the cell's pending
// count applies the wave's weighted mean and clears the sums. The additions and the decrement
// are sequentially consistent, and the pending count is decremented last, so that delivery
// sees every sum.
void deliver(int x, int y, float c, int K, Map<float>& heights, Map<int>& pending, Map<int>& weight,
             Map<int64_t>& accumulator, Map<float>& erosion, Map<float>& deposition) {
    std::atomic_ref<int64_t> acc(accumulator.at(x, y));
    std::atomic_ref<int> wsum(weight.at(x, y));
    acc.fetch_add(saturating_int64(c * fixed_one));
    wsum.fetch_add(K);
    if (std::atomic_ref<int>(pending.at(x, y)).fetch_sub(1) != 1) return;
    const float mean = (static_cast<float>(acc.load()) * fixed_unit) / static_cast<float>(wsum.load());
    heights.at(x, y) += mean;
    float& dep = deposition.at(x, y);
    dep = max_of(dep + (mean > 0.0f ? mean : mean * 0.95f), 0.0f);
    erosion.at(x, y) += -min_of(0.0f, mean);
    // No other delivery of this wave touches the cell any more, and the next wave starts after
    // the loop's join: the clearing needs no ordering of its own (a plain store, where a
    // sequentially consistent one would be a locked exchange).
    acc.store(0, std::memory_order_relaxed);
    wsum.store(0, std::memory_order_relaxed);
}

}  // namespace

void apply_droplet(const ParallelErosion& engine, Droplet& d, Map<float>& heights, Map<int>& pending,
                   Map<int>& weight, Map<int64_t>& accumulator, Map<float>& erosion, Map<float>& deposition) {
    const int n = d.point_count;
    if (n <= 0) return;
    const Parameters& p = engine.params;
    const float cell = cell_length(p, heights.width);
    const float last = d.heights[n - 1];
    const float lw = last * 0.05f;
    const float band_low = engine.band_tan * 0.8f;
    const float band_high = engine.band_tan * 1.25f;
    const float fixed_depth = ((p.depth_blend * p.erosion_strength) * cell) * 0.15f;
    const float life_weight = d.total_points > 3 ? 1.0f : 0.0f;

    for (int i = 0; i < n; ++i) {
        const float h = d.heights[i];
        const float a1 = d.heights[std::max(i - 1, 0)];
        const float a2 = d.heights[std::max(i - 2, 0)];
        const float b1 = d.heights[std::min(i + 1, n - 1)];
        const float b2 = d.heights[std::min(i + 2, n - 1)];

        const float slope = ((a1 - b1) * 0.5f) / cell;
        const float sp = max_of(0.0f, slope);
        const float k = engine.steep_tan > sp * p.steep_slope_factor ? 1.0f : 0.5f / (sp * 4.0f + 1.0f);
        const float avg3 = ((a1 + h) + b1) / 3.0f;
        const float avg5 = ((((a1 + a2) + h) + b1) + b2) / 5.0f;
        const float conc = max_of(0.0f, max_of(avg5 - h, avg3 - h));
        float A = conc * k;
        const float smooth = (avg3 < h && avg5 < h) ? avg5 : avg3;
        const float m = min_of(h, smooth);
        const float base = b2 * 0.95f + lw;
        const float T = ((m - base) * engine.carve_factor) * (1.0f - p.depth_blend) + fixed_depth;

        const float sed = d.sediment;
        if (sed > T + conc) {
            if (slope > band_low && band_high > slope) A += min_of(((sed * 0.5f) * p.band_deposition) * 0.5f, T);
            if (engine.flat_tan > slope) {
                const float boost = sp < engine.flat_tan * 0.1f ? 100.0f : 1.0f;
                A += min_of((((sed * 0.3f) * p.flat_deposition) * 0.5f) * boost, T);
            }
        }

        const float t1 = m - T;
        const float t2 = h - t1;
        const float target = h - t2;
        const float cur = d.level;
        const float G = min_of(min_of((cur - target) * 0.9f, A), sed);
        const float prev = d.previous_level;
        const float R = min_of((prev - (target + G)) * 0.95f, 0.0f);
        const float L = target + (G + R);
        d.previous_level = cur;
        d.level = L;

        const float dz = L - d.heights[i];
        d.sediment = max_of(0.0f, sed - (dz < 0.0f ? dz : dz * 1.05f));

        const int K = (i == 0 || i == n - 1 || d.settled) ? 1 : 2;
        const float w = ((static_cast<float>(K * K) * 0.5f) * (d.settled ? 0.0f : 1.0f)) * life_weight;
        float c = dz * w;
        if (d.rises[i] > 0.0f) c = max_of(d.rises[i], c);

        deliver(static_cast<int>(d.path[i].x), static_cast<int>(d.path[i].y), c, K, heights, pending, weight,
                accumulator, erosion, deposition);
    }
}

}  // namespace parallel_erosion
