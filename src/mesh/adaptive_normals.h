// Normals of an adaptive heightfield mesh from its layout: the triangles of a vertex lie in the
// cell rows around its grid row (or in its own cell row, for a point on a vertical edge), so
// walking the triangles row by row in order reaches each vertex's triangles in triangle order,
// with no incidence lists.
#pragma once

#include "mesh/adaptive_layout.h"

#include <tellus/tellus.h>

// Gives the mesh angle-weighted unit normals, then smooths them `iterations` times, with the
// results of compute_vertex_normals and smoothen_normals_gather. Bands of rows run in
// parallel; each band owns the vertices of its grid rows and cell rows, adds into them from
// the triangles of its cell rows and of the cell row before it, and finishes them.
void compute_adaptive_normals(interopmesh::Mesh& mesh, const AdaptiveLayout& layout, unsigned int iterations);
