// Per-vertex normals of a mesh: angle-weighted from its triangles, then optionally smoothed by
// repeated averaging over the vertex adjacency.
#pragma once

#include <tellus/tellus.h>

// Replaces the mesh's normals array (the old one is freed) with unit normals: each vertex
// sums the face normals of its triangles weighted by the triangle's angle at the vertex, in
// triangle order, and divides by the angle sum. A zero-area triangle adds nothing; a vertex
// that no triangle uses gets NaN. Runs on the calling thread.
void compute_vertex_normals(interopmesh::Mesh& mesh);

// Smooths the existing normals `iterations` times: each pass sets every normal to the
// normalised 0.5 * own + sum of its neighbours' normals, the neighbours being the other two
// corners of every triangle the vertex belongs to, in triangle order. The mesh must have
// normals. Blocks of 4096 vertices run in parallel; the result does not depend on threads.
void smoothen_normals_gather(interopmesh::Mesh& mesh, unsigned int iterations);
