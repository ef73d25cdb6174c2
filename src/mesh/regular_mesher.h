// Regular-grid meshing: one vertex per heightfield cell, two triangles per grid cell.
#pragma once

#include "mesh/smoothing_passes.h"
#include "platform/available_memory.h"

#include <tellus/tellus.h>

#include <cstdint>

namespace mesh_port {

// Stores `bridge` in mesh_bridge, then meshes the width x height heightfield (read only):
// vertex i + r * width at (i / (width - 1), r / (height - 1), value * multiplier / divisor);
// cell (i, r) split along the diagonal from vertex d + 1 to d + width, both triangles clockwise
// seen from +z; grid (width, height); normals computed and smoothed when asked. Reports the
// mesh's size through bridge.on_memory_reserved. Returns null, without reporting, for sides
// below 2, counts beyond 32 bits, or, before allocating, when the most the call holds at once
// would exceed `available_bytes`: the mesh's arrays (16 bytes per vertex, triangle and normal),
// with smoothed normals a second normals array, and each thread's row window (up to 4098
// columns); allocation failures leave by exception. The smoothing stops once the normals
// settle (smoothing_passes.h); with more than `most_passes` passes asked for and the normals
// still changing after that many, returns null and sends unsettled_smoothing_message through
// bridge.on_message. `run`, when given, receives how the smoothing ended.
interopmesh::Mesh* heightmap_to_mesh(const float* heights, Parameters params, InteropBridge bridge,
                                     uint64_t available_bytes = platform::available_memory_bytes(),
                                     SmoothingRun* run = nullptr, uint32_t most_passes = max_unsettled_smoothing_passes);

}  // namespace mesh_port
