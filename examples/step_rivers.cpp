// Carves rivers into the terrain and writes the river mask, the river depth and the flow
// direction colours as images.
#include "demo.h"
#include "png_image.h"

#include <vector>

namespace {

// Sets up the river request, runs Rivers on demo.heights in place, then saves the mask, depth and
// flow images; a nonzero status returns false, and main then stops the run.
bool run(Demo& demo) {
    RiversParameters params{};
    // Rivers needs height equal to width, so both take the demo's side.
    params.width = demo.size;
    params.height = demo.size;
    params.seed = 3;
    params.meandering = 0.3f;
    params.depth = 0.4f;
    params.source_count = 200;
    params.trace_amount = 0.5f;
    params.variation = 0.3f;
    // Nonzero: the river cells of demo.heights take the smoothed bed height.
    params.bed_output = 1;
    params.level_offset = 0;

    // Every output gets one float per cell, since Rivers fills width x width values in each.
    const size_t cells = demo.heights.size();
    std::vector<float> mask(cells), depth(cells), bed(cells), red(cells), green(cells), blue(cells);
    // A null source mask lets rivers start anywhere. The bed grid is filled but never saved.
    const int status = Rivers(&params, demo.heights.data(), nullptr, mask.data(), depth.data(), bed.data(), red.data(),
                              green.data(), blue.data(), &demo.bridge);
    if (status != 0) {
        say("  Rivers returned %d\n", status);
        return false;
    }
    finish_progress_bar();
    demo.save_grey("river_mask.png", mask);
    demo.save_grey("river_depth.png", depth);
    const std::string flow = demo.path("river_flow.png");
    // The three flow channels hold 0.5 where there is no flow direction.
    if (write_rgb_png(flow, red, green, blue, demo.size, demo.size)) say("  wrote %s\n", flow.c_str());
    else say("  could not write %s\n", flow.c_str());
    return true;
}

// This static object registers itself when it is built, and order 40 places it among the other
// steps.
DemoStep step{40, "rivers", &run};

}  // namespace
