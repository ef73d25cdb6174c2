// Erosion step of the example host: erodes the terrain and writes its four result grids.
#include "demo.h"

#include <algorithm>
#include <vector>

namespace {

// Scales a grid to 0..1 for a grey image.
std::vector<float> normalised(std::vector<float> cells) {
    // The grid is taken by value, so the caller's grid stays unchanged. A grid of 2..6 maps 4 to
    // 0.5, and a constant grid maps to all zeros.
    const auto [lo, hi] = std::minmax_element(cells.begin(), cells.end());
    const float a = *lo, range = *hi - *lo;
    for (float& c : cells) c = range > 0.0f ? (c - a) / range : 0.0f;
    return cells;
}

// Erodes demo.heights in place, so the steps with higher order numbers work on the eroded terrain.
// Parameters not set here stay zero, and feature_size comes to 500, five percent of the 10000
// terrain size.
bool run(Demo& demo) {
    parallel_erosion::Parameters p{};
    p.width = p.height = demo.size;
    p.terrain_size = 10000.0f;
    p.vertical_scale = 2000.0f;
    p.feature_size = 0.05f * p.terrain_size;
    p.iterations = 50.0f;
    p.seed = 2024;
    p.erosion_strength = 0.5f;
    p.shape_strength = 0.5f;
    p.shape_slope_weight = 0.5f;
    p.shape_scale = 0.5f;
    p.steep_slope_factor = 1.0f;
    p.steep_angle = 45.0f;
    p.flat_deposition = 0.5f;
    p.flat_angle = 10.0f;
    p.band_deposition = 0.5f;
    p.band_angle = 30.0f;
    p.depth_blend = 0.2f;

    const size_t n = demo.heights.size();
    // The output grids hold one value per terrain cell and start at zero.
    std::vector<float> flow(n, 0.0f), deposition(n, 0.0f), erosion(n, 0.0f);
    if (!ParallelErosion_Erode(&p, demo.heights.data(), nullptr, flow.data(), deposition.data(), nullptr,
                               erosion.data(), &demo.bridge))
        return false;
    // This is reached only after the export returned success, which ends its progress bar even if
    // the last report was below 100 %.
    finish_progress_bar();
    demo.save_grey("erosion_heights.png", demo.heights);
    demo.save_grey("erosion_flow.png", flow);
    demo.save_grey("erosion_deposition.png", normalised(deposition));
    demo.save_grey("erosion_erosion.png", normalised(erosion));
    return true;
}

// Registered as order 30, so it runs after steps 10 and 20 and before the blur at 50.
DemoStep step{30, "erosion", &run};

}  // namespace
