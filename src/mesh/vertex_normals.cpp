#include "mesh/vertex_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/mesh_record.h"
#include "mesh/normal_terms.h"

#include <cstdint>
#include <memory>

namespace {

constexpr int64_t vertex_block = 4096;

// Adds triangle t's unit face normal, weighted by its angle at `corner`, to the vertex's sums.
// A zero-area (or non-finite) triangle adds nothing.
void add_corner(const interopmesh::Mesh& mesh, uint32_t t, int corner, NormalSum& sum) {
    const interopmesh::Face f = mesh.triangles[t];
    const float3 p0 = position(mesh.vertices[f.a]), p1 = position(mesh.vertices[f.b]), p2 = position(mesh.vertices[f.c]);
    const float3 c = face_cross(p0, p1, p2);
    const float area2 = length(c);
    if (!(area2 > 0.0f)) return;
    sum.add(c * (1.0f / area2), triangle_angle(p0, p1, p2, corner));
}

struct IncidenceCorners {
    const interopmesh::Mesh& mesh;
    const VertexIncidence& incidence;

    template <class Body>
    void operator()(uint64_t v, Body&& body) const {
        for_each_corner(mesh, incidence, v, body);
    }
};

template <class Corners>
void gather_vertex_normals(interopmesh::Mesh& mesh, const Corners& corners) {
    std::unique_ptr<interopmesh::Vec3[]> normals(new interopmesh::Vec3[mesh.vertex_count]);
    mesh_port::parallel_for(0, int64_t{mesh.vertex_count}, vertex_block, [&](int64_t v) {
        NormalSum sum;
        corners(uint64_t(v), [&](uint32_t t, int corner) { add_corner(mesh, t, corner, sum); });
        const float3 u = sum.normal();
        store_vec3(normals[v], u.x, u.y, u.z);
    });
    delete[] mesh.normals;
    mesh.normals = normals.release();
}

template <class Corners>
void gather_smoothing(interopmesh::Mesh& mesh, unsigned int iterations, const Corners& corners) {
    if (iterations == 0) return;
    // Each pass reads one array and writes the other; both come from array new, so whichever
    // holds the last pass can stay in the mesh.
    std::unique_ptr<interopmesh::Vec3[]> scratch(new interopmesh::Vec3[mesh.vertex_count]);
    for (unsigned int pass = 0; pass < iterations; ++pass) {
        const interopmesh::Vec3* current = mesh.normals;
        interopmesh::Vec3* out = scratch.get();
        mesh_port::parallel_for(0, int64_t{mesh.vertex_count}, vertex_block, [&](int64_t v) {
            // The neighbours of v: the other two corners of each of its triangles, in corner order.
            float3 s{0.0f, 0.0f, 0.0f};
            corners(uint64_t(v), [&](uint32_t t, int corner) {
                const interopmesh::Face f = mesh.triangles[t];
                const uint32_t first = corner == 0 ? f.b : f.a;
                const uint32_t second = corner == 2 ? f.b : f.c;
                s = s + position(current[first]);
                s = s + position(current[second]);
            });
            const float3 u = smoothed_normal(position(current[v]), s);
            store_vec3(out[v], u.x, u.y, u.z);
        });
        interopmesh::Vec3* previous = mesh.normals;
        mesh.normals = scratch.release();
        scratch.reset(previous);
    }
}

}  // namespace

void compute_vertex_normals(interopmesh::Mesh& mesh, const VertexIncidence& incidence) {
    gather_vertex_normals(mesh, IncidenceCorners{mesh, incidence});
}

void smoothen_normals_gather(interopmesh::Mesh& mesh, unsigned int iterations, const VertexIncidence& incidence) {
    gather_smoothing(mesh, iterations, IncidenceCorners{mesh, incidence});
}

void compute_vertex_normals(interopmesh::Mesh& mesh) { compute_vertex_normals(mesh, build_vertex_incidence(mesh)); }

void smoothen_normals_gather(interopmesh::Mesh& mesh, unsigned int iterations) {
    if (iterations == 0) return;
    smoothen_normals_gather(mesh, iterations, build_vertex_incidence(mesh));
}

void compute_smoothed_normals(interopmesh::Mesh& mesh, unsigned int iterations) {
    const VertexIncidence incidence = build_vertex_incidence(mesh);
    compute_vertex_normals(mesh, incidence);
    smoothen_normals_gather(mesh, iterations, incidence);
}
