// River traces on one pyramid level and the carving they leave: coarse levels follow the
// flood's receivers cell by cell, the finest level meanders through the flow field
// (flow_trace.h). Each trace counts its visits and lowers the surface so that the river keeps
// descending; afterwards the carve maps are smoothed.
#pragma once

#include "rivers/rivers_context.h"

#include <cstdint>

namespace rivers {

// Strength of the river profile smoothing for a host variation v: (e^(4v) - 1) / (e^4 - 1).
float path_smoothing_strength(float variation);

// Number of traces on a coarse level: trunc(S * (A / N)), with S accepted sources, A the
// rewritten trace amount and N the source count. No sources, a non-positive count or a
// non-finite product give 0; a huge product saturates.
int64_t coarse_trace_count(int64_t accepted, float amount, int32_t source_count);

// Number of traces on the finest level of the given side: trunc(S * g) with
// g = max(1, (side / 512) * A / N), the division on integers. Same guards as above.
int64_t finest_trace_count(int side, int64_t accepted, float amount, int32_t source_count);

// Progress advanced after each finest-level trace, in single precision:
// 2 * side * side * (A / 4000) * S / N / T.
float finest_trace_progress(int side, int64_t accepted, float amount, int32_t source_count, int64_t traces);

// One coarse-level trace from cell (x, y) along the receivers to the border; records the path
// when profiles are smoothed and smooths it on every level but the coarsest.
void trace_receivers(RiversContext& context, int x, int y);

// Lowers the carve maps along the recorded path so that the profile looks a few cells ahead
// and descends evenly; on the working and, with noise, on the base surface.
void smooth_river_path(RiversContext& context);

// carve += sqrt(accumulation) * k * 4 on every cell of the current level, row-parallel.
void deepen_by_flow(RiversContext& context, float k);

// All traces of the current level, then the smoothing schedule of its carve maps.
void trace_rivers(RiversContext& context);

}  // namespace rivers
