// Point-cloud meshing: the points become the vertices, the triangles come from a Delaunay
// triangulation of their horizontal positions.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>

// Meshes count packed float triples (x, y, z): vertex i = point i; triangles from the 2-D
// Delaunay triangulation of (x, y), clockwise seen from +z, in the triangulation's order; a
// point repeating another's (x, y) belongs to no triangle; grid (-1, -1). With `normals`,
// vertex normals (unsmoothed). Reports the mesh's size through bridge.on_memory_reserved.
// Throws platform::DelaunayError when no triangle can be formed or an x or y is not finite,
// std::invalid_argument for null points with a nonzero count, std::bad_alloc.
interopmesh::Mesh* point_cloud_to_mesh(const float* points, uint32_t count, bool normals, InteropBridge bridge);
