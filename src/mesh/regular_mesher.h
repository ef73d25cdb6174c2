// Regular-grid meshing: one vertex per heightfield cell, two triangles per grid cell.
#pragma once

#include <tellus/tellus.h>

namespace mesh_port {

// Stores `bridge` in mesh_bridge, then meshes the width x height heightfield (read only):
// vertex i + r * width at (i / (width - 1), r / (height - 1), value * multiplier / divisor);
// cell (i, r) split along the diagonal from vertex d + 1 to d + width, both triangles clockwise
// seen from +z; grid (width, height); normals computed and smoothed when asked. Reports the
// mesh's size through bridge.on_memory_reserved. Returns null, without reporting, for sides
// below 2 or counts beyond 32 bits; allocation failures leave by exception.
interopmesh::Mesh* heightmap_to_mesh(const float* heights, Parameters params, InteropBridge bridge);

}  // namespace mesh_port
