// The passes of normal smoothing: each pass sets every normal to the normalised 0.5 * its own
// plus the sum of its neighbours' normals (smoothed_normal), the neighbours being the other two
// corners of every triangle the vertex belongs to, in triangle order. The heightfield meshers
// gather those neighbours straight from their layouts (the grid, the rows of an adaptive mesh)
// rather than from adjacency lists; this runs their passes.
#pragma once

#include <tellus/tellus.h>

#include <memory>

// Runs `iterations` passes: pass(current, out) reads the normals of the pass before from
// `current` (the mesh's normals as they stand) and writes every vertex's new normal to `out`.
// The two arrays then swap: both come from array new, so whichever holds the last pass stays
// in the mesh and the other is freed. Zero iterations change nothing and allocate nothing.
template <class Pass>
void smoothen_normals_gather(interopmesh::Mesh& mesh, unsigned int iterations, const Pass& pass) {
    if (iterations == 0) return;
    std::unique_ptr<interopmesh::Vec3[]> scratch(new interopmesh::Vec3[mesh.vertex_count]);
    for (unsigned int k = 0; k < iterations; ++k) {
        pass(static_cast<const interopmesh::Vec3*>(mesh.normals), scratch.get());
        interopmesh::Vec3* previous = mesh.normals;
        mesh.normals = scratch.release();
        scratch.reset(previous);
    }
}
