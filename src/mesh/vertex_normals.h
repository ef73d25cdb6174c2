// Per-vertex normals of a mesh: angle-weighted from its triangles, then optionally smoothed by
// repeated averaging over the vertex adjacency.
#pragma once

#include "mesh/vertex_incidence.h"

#include <tellus/tellus.h>

#include <cstdint>

// Replaces the mesh's normals array (the old one is freed) with unit normals: each vertex
// sums the face normals of its triangles weighted by the triangle's angle at the vertex, in
// triangle order, and divides by the angle sum. A zero-area triangle adds nothing; a vertex
// that no triangle uses gets NaN. Vertices run in parallel; each adds in triangle order, so
// the result does not depend on the number of threads. Throws std::out_of_range, leaving the
// mesh unchanged, when a triangle index is not below the vertex count.
void compute_vertex_normals(interopmesh::Mesh& mesh);

// Smooths the existing normals `iterations` times: each pass sets every normal to the
// normalised 0.5 * own + sum of its neighbours' normals, the neighbours being the other two
// corners of every triangle the vertex belongs to, in triangle order. The mesh must have
// normals. Blocks of 4096 vertices run in parallel; the result does not depend on threads.
void smoothen_normals_gather(interopmesh::Mesh& mesh, unsigned int iterations);

// The same two passes over an incidence built once.
void compute_vertex_normals(interopmesh::Mesh& mesh, const VertexIncidence& incidence);
void smoothen_normals_gather(interopmesh::Mesh& mesh, unsigned int iterations, const VertexIncidence& incidence);
void compute_smoothed_normals(interopmesh::Mesh& mesh, unsigned int iterations);
