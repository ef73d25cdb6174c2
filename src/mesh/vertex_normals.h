// Per-vertex normals of any mesh, angle-weighted from its triangles. (The heightfield meshers
// compute the same normals from their own layouts: grid_normals.h, adaptive_normals.h.)
#pragma once

#include <tellus/tellus.h>

// Replaces the mesh's normals array (the old one is freed) with unit normals: each vertex
// sums the face normals of its triangles weighted by the triangle's angle at the vertex, in
// triangle order, and divides by the angle sum. A zero-area triangle adds nothing; a vertex
// that no triangle uses gets NaN. Vertices run in parallel; each adds in triangle order, so
// the result does not depend on the number of threads. Throws std::out_of_range, leaving the
// mesh unchanged, when a triangle index is not below the vertex count.
void compute_vertex_normals(interopmesh::Mesh& mesh);
