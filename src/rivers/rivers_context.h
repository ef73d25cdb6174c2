// The state shared by river carving and hydrological correction for one export call: the
// progress tracker with the host's callback table, views of the host's output grids, the
// host's parameter records, the pyramid level being processed, the river sources with their
// random direction table, and the recorded path of the last coarse trace.
#pragma once

#include "grid/map.h"
#include "grid/vector_types.h"
#include "host/progress_tracker.h"

#include <tellus/tellus.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace rivers {

struct PyramidLevel;

// One cell of a coarse-level trace: the carved level of the working surface there and the
// same on the base surface (0 without noise).
struct PathPoint {
    int32_t x;
    int32_t y;
    float level;
    float base_level;
};
static_assert(sizeof(PathPoint) == 16);

// The parameter record a context starts with; Rivers overwrites it whole with the host's.
inline constexpr RiversParameters default_rivers_parameters{
    /*width*/ 0,
    /*height*/ 0,
    /*seed*/ 0,
    /*meandering*/ 0.2f,
    /*depth*/ 0.2f,
    /*source_count*/ 200,
    /*trace_amount*/ 0.5f,
    /*variation*/ 0.0f,
    /*bed_output*/ 1,
    /*padding*/ {0, 0, 0},
    /*level_offset*/ 0,
};

inline constexpr int direction_count = 32;

struct RiversContext {
    // Reports 0.0 through the table, makes it current_bridge, and fills the direction table
    // from seed 1. The table must already have its null slots repaired (sanitize_bridge).
    explicit RiversContext(const InteropBridge& table);
    // Deletes the current level and every finer level still chained to it.
    ~RiversContext();
    RiversContext(const RiversContext&) = delete;
    RiversContext& operator=(const RiversContext&) = delete;

    ProgressTracker progress;

    // Host grid views (Rivers only); bed_height is replaced by owned maps while the bed is
    // smoothed, flow is an owned grid of trace directions on the finest level.
    std::unique_ptr<Map<float>> river_mask;
    std::unique_ptr<Map<float>> river_depth;
    std::unique_ptr<Map<float>> bed_height;
    std::unique_ptr<Map<float2>> flow;
    std::unique_ptr<Map<float>> flow_red;
    std::unique_ptr<Map<float>> flow_green;
    std::unique_ptr<Map<float>> flow_blue;

    RiversParameters params = default_rivers_parameters;
    HydroParameters hydro{0, 0, 0.0f};

    // The coarsest level that still exists; the finer ones hang off it through
    // PyramidLevel::finer. Null outside a run.
    PyramidLevel* level = nullptr;

    std::vector<float2> sources;  // accepted source positions, components in [0, 1)
    std::vector<PathPoint> path;  // the last coarse trace, when profiles are smoothed

    std::array<float2, direction_count> directions{};

    bool use_noise = false;    // true while carving rivers (noise, base surface)
    int32_t flood_count = 0;   // -1 at the start of a run, +1 per flood
};

// Seeds the calling thread's runtime generator with seed and draws 64 values into the
// direction table: entry i is (x, y) from the draws 2i + 1 (x) and 2i (y), each
// (r mod 256) / 255 * 2 - 1, scaled so that its larger component is exactly +1 or -1.
void random_directions(RiversContext& context, int32_t seed);

}  // namespace rivers
