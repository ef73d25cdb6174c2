// Adaptive heightfield meshing: grid edges steeper than a threshold receive evenly spaced extra
// points, and every cell is triangulated through its corners and the points on its edges.
#pragma once

#include "mesh/smoothing_passes.h"
#include "platform/available_memory.h"

#include <tellus/tellus.h>

#include <cstdint>

namespace shm {

// The adaptive mesh of a width x height heightfield (read only): grid point (i, r) at
// (i / (width - 1), r / (width - 1), value * multiplier / divisor), so cells are square; edges
// longer than 2 / width split; grid (-1, -1); normals computed and smoothed when asked. Reports
// the mesh's size through bridge.on_memory_reserved. Returns null, without reporting, for sides
// below 2, counts beyond 32 bits, or when the most the call holds at once would exceed
// `available_bytes`: the mesh's arrays (16 bytes per vertex, triangle and normal; the
// triangles counted as if no cell ended early), the edge records (16 bytes per grid point),
// and the largest of what it takes for a while (normal sums, cell rings, the buffer that
// closes up rows, a second normals array for smoothing). This is known from the edge counts,
// before the arrays are allocated; a grid whose smallest mesh could not fit is refused before
// its edges are counted. Allocation failures leave by exception. Smoothing ends as for
// mesh_port::heightmap_to_mesh: null and a message past `most_passes` unsettled passes.
interopmesh::Mesh* heightmap_to_mesh_adaptive_subdivision(const float* heights, mesh_port::Parameters params,
                                                          InteropBridge bridge,
                                                          uint64_t available_bytes = platform::available_memory_bytes(),
                                                          SmoothingRun* run = nullptr,
                                                          uint32_t most_passes = max_unsettled_smoothing_passes);

}  // namespace shm
