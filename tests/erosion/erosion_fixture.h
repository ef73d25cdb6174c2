// Host-side grids and records for the erosion tests.
#pragma once

#include "erosion/parallel_erosion.h"
#include "erosion_record.h"
#include "host/bridge.h"

#include <tellus/tellus.h>

#include <cmath>
#include <vector>

namespace erosion_test {

// A record whose level count is exactly `levels` (an integer, or log2 of an exact ratio):
// the feature size is 2 * 2^levels base cells.
inline parallel_erosion::Parameters record_with_levels(int w, int h, float levels) {
    parallel_erosion::Parameters p = realistic_record(w, h);
    p.terrain_size = float(w);
    p.feature_size = 2.0f * std::exp2(levels);
    return p;
}

// Rolling hills with ridges, heights of order 1.
inline float terrain_height(int x, int y, int w) {
    const float u = float(x) / float(w) * 6.2831853f, v = float(y) / float(w) * 6.2831853f;
    return 0.5f + 0.25f * std::sin(3.0f * u + 0.5f) * std::cos(2.0f * v) + 0.15f * std::sin(7.0f * u + 5.0f * v) +
           0.05f * std::cos(17.0f * u - 11.0f * v) + 0.2f * u / 6.2831853f;
}

struct Grids {
    int w, h;
    std::vector<float> heights, mask, flow, deposition, erosion;

    Grids(int w_, int h_)
        : w(w_), h(h_), heights(cells()), mask(cells(), 1.0f), flow(cells(), 0.0f), deposition(cells(), 0.0f),
          erosion(cells(), 0.0f) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) heights[size_t(x) + size_t(y) * size_t(w)] = terrain_height(x, y, w);
    }
    size_t cells() const { return size_t(w) * size_t(h); }

    // Every output grid, one after the other, for comparisons.
    std::vector<float> all() const {
        std::vector<float> out = heights;
        out.insert(out.end(), flow.begin(), flow.end());
        out.insert(out.end(), deposition.begin(), deposition.end());
        out.insert(out.end(), erosion.begin(), erosion.end());
        return out;
    }
};

// Runs one engine over the grids; the table may be null (defaults).
inline bool erode(Grids& g, const parallel_erosion::Parameters& p, bool with_mask, const InteropBridge* table) {
    parallel_erosion::ParallelErosion engine(p, g.heights.data(), with_mask ? g.mask.data() : nullptr, g.flow.data(),
                                             g.deposition.data(), g.erosion.data(), sanitize_bridge(table));
    return engine.erode();
}

}  // namespace erosion_test
