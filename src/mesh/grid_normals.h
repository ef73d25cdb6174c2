// Normals of the regular mesher's mesh from its grid layout: cell (i, r) holds triangles
// 2 (i + r (width - 1)) = (d, d + width, d + 1) and the next one = (d + 1, d + width,
// d + width + 1), d = i + r width, so the triangles and neighbours of a vertex follow from its
// place in the grid, and no incidence lists are needed.
#pragma once

#include "mesh/normal_terms.h"
#include "mesh/smoothing_passes.h"

#include <tellus/tellus.h>

#include <cstdint>

// The terms of the 2 * cells triangles of consecutive cells of one cell row, in triangle order,
// from the positions of the cells' corners in the vertex row below them (`lower`, row r) and
// above them (`upper`, row r + 1): cells + 1 positions each.
void cell_row_terms(const float3* lower, const float3* upper, uint64_t cells, TriangleTerms* out);

// The unit normals of the vertices x in [first, end) of one vertex row of a grid `width` wide,
// into out[x], from the terms of the cell row before it (`previous`, null for the first row)
// and after it (`next`, null for the last row), adding each vertex's corners in triangle order.
// Both term lists start at cell `first_cell` and cover the cells around [first, end).
void vertex_row_normals(const TriangleTerms* previous, const TriangleTerms* next, uint64_t first_cell, uint64_t first,
                        uint64_t end, uint64_t width, interopmesh::Vec3* out);

// Smooths the mesh's normals `iterations` times over the grid neighbours of every vertex (the
// other two corners of each of its triangles, in triangle order), reading the three rows
// around each row of vertices as they lie in memory (the passes of smoothing_passes.h, which
// stop once the normals settle and end `unsettled` past `most` passes); tiles of rows run in
// parallel.
SmoothingRun smooth_grid_normals(interopmesh::Mesh& mesh, uint64_t width, uint64_t height, uint32_t iterations,
                                 uint32_t most = max_unsettled_smoothing_passes);
