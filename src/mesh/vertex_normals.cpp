/*
 * Computes angle-weighted vertex normals. It builds the vertex-to-triangle incidence, then for
 * each vertex, in parallel blocks, sums its triangles' corners in triangle order through
 * NormalSum.
 */
#include "mesh/vertex_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/mesh_record.h"
#include "mesh/normal_terms.h"
#include "mesh/vertex_incidence.h"

#include <cstdint>
#include <memory>

namespace {

constexpr int64_t vertex_block = 4096;

// Adds triangle t's unit face normal, weighted by its angle at `corner`, to the vertex's sums.
// A zero-area (or non-finite) triangle adds nothing.
void add_corner(const interopmesh::Mesh& mesh, uint32_t t, int corner, NormalSum& sum) {
    // The face normal and area are recomputed for each corner, so a triangle is evaluated once per
    // vertex it touches.
    const interopmesh::Face f = mesh.triangles[t];
    const float3 p0 = position(mesh.vertices[f.a]), p1 = position(mesh.vertices[f.b]), p2 = position(mesh.vertices[f.c]);
    const float3 c = face_cross(p0, p1, p2);
    const float area2 = length(c);
    if (!(area2 > 0.0f)) return;
    sum.add(c * (1.0f / area2), triangle_angle(p0, p1, p2, corner));
}

}  // namespace

void compute_vertex_normals(interopmesh::Mesh& mesh) {
    const VertexIncidence incidence = build_vertex_incidence(mesh);
    // Each vertex writes only its own slot, so the parallel loop shares no mutable state. The
    // unique_ptr frees the new array if anything throws before the swap, leaving mesh.normals as
    // it was.
    std::unique_ptr<interopmesh::Vec3[]> normals(new interopmesh::Vec3[mesh.vertex_count]);
    mesh_port::parallel_for(0, int64_t{mesh.vertex_count}, vertex_block, [&](int64_t v) {
        NormalSum sum;
        for_each_corner(mesh, incidence, uint64_t(v), [&](uint32_t t, int corner) { add_corner(mesh, t, corner, sum); });
        const float3 u = sum.normal();
        store_vec3(normals[v], u.x, u.y, u.z);
    });
    // The old array is freed only after every normal has been written.
    delete[] mesh.normals;
    mesh.normals = normals.release();
}
