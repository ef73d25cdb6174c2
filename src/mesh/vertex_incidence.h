// For every vertex of a mesh, the triangles that use it, in increasing triangle order: the
// flat lists that let per-vertex passes run in parallel and still add in triangle order.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>
#include <vector>

struct VertexIncidence {
    // The triangles of vertex v are triangles[offsets[v] .. offsets[v + 1]), ascending; a
    // triangle that uses v at two or three corners is listed that many times.
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> triangles;
};

// Built in parallel; the result does not depend on the number of threads. Every index of the
// mesh must be below its vertex count.
VertexIncidence build_vertex_incidence(const interopmesh::Mesh& mesh);

// Walks the incidence list of one vertex and yields (triangle, corner) pairs in triangle
// order, corner 0 / 1 / 2 standing for a / b / c; repeated entries of one triangle take its
// matching corners in the order a, b, c.
template <class Body>
void for_each_corner(const interopmesh::Mesh& mesh, const VertexIncidence& incidence, uint64_t v, Body&& body) {
    uint32_t previous = 0;
    int seen = 0;
    for (uint64_t j = incidence.offsets[v]; j < incidence.offsets[v + 1]; ++j) {
        const uint32_t t = incidence.triangles[j];
        seen = (j > incidence.offsets[v] && t == previous) ? seen + 1 : 0;
        previous = t;
        const interopmesh::Face& f = mesh.triangles[t];
        const uint32_t corners[3] = {f.a, f.b, f.c};
        for (int c = 0, k = 0; c < 3; ++c)
            if (corners[c] == v && k++ == seen) {
                body(t, c);
                break;
            }
    }
}
