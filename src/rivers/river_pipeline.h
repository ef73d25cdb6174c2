// River generation end to end: random sources, a noise-perturbed working surface, the
// pyramid processed coarse to fine (flood, traces, carving), and the host outputs: carved
// heights, river mask, river depth, bed height and flow colours.
#pragma once

#include "rivers/rivers_context.h"

namespace rivers {

// Amplitude of the terrain noise for a host variation v: v * v * 0.025 * 1.5 + 0.005.
float noise_amplitude(float variation);

// height += carve on every cell of the current level; with noise also base += base_carve.
void apply_carve(RiversContext& context);

// Draws source_count candidates (three draws each from the calling thread's runtime generator)
// and keeps those the mask accepts, all of them without a mask.
void draw_sources(RiversContext& context, int side, const float* mask);

// Wall-clock seconds a run spent in each of its stages; filled only when asked for.
struct RiverStageTimes {
    double sources_and_noise = 0.0;  // source draws, top level, terrain noise
    double pyramid = 0.0;            // building the coarser levels
    double coarse_levels = 0.0;      // flood, traces and carving of every coarser level, handed up
    double top_flood = 0.0;          // flood of the finest level
    double finest_traces = 0.0;      // meandering traces and their carve smoothing
    double outputs = 0.0;            // flow smoothing, colours, bed, depth, banks, heights
};

// The whole run on a constructed context whose parameters and host views are filled. side is
// the grid's side, heights the host's side x side heights (read, then overwritten), mask the
// optional source weights. times, when given, receives the duration of each stage.
void generate_rivers(RiversContext& context, int side, float* heights, const float* mask,
                     RiverStageTimes* times = nullptr);

}  // namespace rivers
