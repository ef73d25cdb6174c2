#include "mesh/vertex_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/float3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

constexpr int64_t vertex_block = 4096;

float3 position(const interopmesh::Vec3& v) { return {v.x, v.y, v.z}; }
float3 unit(float3 d) { return d * (1.0f / length(d)); }

// Interior angle between two unit edge directions; the clamp keeps rounding beyond +-1 from
// producing NaN.
float corner_angle(float3 incoming, float3 outgoing) {
    return std::acos(std::clamp(-dot(incoming, outgoing), -1.0f, 1.0f));
}

// Adds triangle t's unit face normal, weighted by its angle at `corner`, to `sum`, and the
// angle to `angles`. A zero-area (or non-finite) triangle adds nothing.
void add_corner(const interopmesh::Mesh& mesh, uint32_t t, int corner, float3& sum, float& angles) {
    const interopmesh::Face f = mesh.triangles[t];
    const float3 p0 = position(mesh.vertices[f.a]), p1 = position(mesh.vertices[f.b]), p2 = position(mesh.vertices[f.c]);
    const float3 c = cross(p2 - p0, p1 - p0);
    const float area2 = length(c);
    if (!(area2 > 0.0f)) return;
    const float3 n = c * (1.0f / area2);
    float w;
    switch (corner) {
        case 0: w = corner_angle(unit(p0 - p2), unit(p1 - p0)); break;
        case 1: w = corner_angle(unit(p1 - p0), unit(p2 - p1)); break;
        default: w = corner_angle(unit(p2 - p1), unit(p0 - p2)); break;
    }
    sum = float3{sum.x + w * n.x, sum.y + w * n.y, sum.z + w * n.z};
    angles += w;
}

// The corners of vertex v, in triangle order, of the mesh the regular mesher builds on a
// width x height grid: cell (i, r) holds triangles 2 (i + r (width - 1)) = (d, d + width, d + 1)
// and the next one = (d + 1, d + width, d + width + 1), d = i + r width.
struct GridCorners {
    uint64_t width, height;

    template <class Body>
    void operator()(uint64_t v, Body&& body) const {
        const uint64_t x = v % width, y = v / width;
        auto cell = [&](uint64_t i, uint64_t r) { return static_cast<uint32_t>(2 * (i + r * (width - 1))); };
        if (y >= 1) {
            if (x >= 1) body(cell(x - 1, y - 1) + 1, 2);
            if (x + 1 < width) {
                body(cell(x, y - 1), 1);
                body(cell(x, y - 1) + 1, 1);
            }
        }
        if (y + 1 < height) {
            if (x >= 1) {
                body(cell(x - 1, y), 2);
                body(cell(x - 1, y) + 1, 0);
            }
            if (x + 1 < width) body(cell(x, y), 0);
        }
    }
};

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
        float3 sum{0.0f, 0.0f, 0.0f};
        float angles = 0.0f;
        corners(uint64_t(v), [&](uint32_t t, int corner) { add_corner(mesh, t, corner, sum, angles); });
        const float3 d{sum.x / angles, sum.y / angles, sum.z / angles};
        const float3 u = d * (1.0f / length(d));
        normals[v] = {u.x, u.y, u.z};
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
            const float3 t = position(current[v]) * 0.5f + s;
            const float3 u = t * (1.0f / length(t));
            out[v] = {u.x, u.y, u.z};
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

void compute_grid_smoothed_normals(interopmesh::Mesh& mesh, uint32_t width, uint32_t height, unsigned int iterations) {
    const GridCorners corners{width, height};
    gather_vertex_normals(mesh, corners);
    gather_smoothing(mesh, iterations, corners);
}
