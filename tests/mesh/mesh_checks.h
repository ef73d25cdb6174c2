// Helpers for mesh tests: heightfields, owned meshes, and geometric checks.
#pragma once

#include "mesh_digest.h"

#include "mesh/float3.h"
#include "mesh/mesh_record.h"

#include <tellus/tellus.h>

#include <bit>
#include <limits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

inline MeshRecord own(interopmesh::Mesh* mesh) { return MeshRecord(mesh); }

inline mesh_port::Parameters mesh_parameters(uint32_t width, uint32_t height, float multiplier = 1.0f,
                                             uint8_t normals = 0, uint32_t smoothing = 0) {
    mesh_port::Parameters p{};
    p.width = width;
    p.height = height;
    p.height_divisor = 1.0f;
    p.height_multiplier = multiplier;
    p.smoothing_iterations = smoothing;
    p.generate_normals = normals;
    return p;
}

// Uniform noise in [0, 1): every edge of a small grid becomes steep under a large multiplier.
inline std::vector<float> random_heights(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> h(size_t(width) * height);
    for (float& v : h) v = dist(rng);
    return h;
}

inline float3 vertex(const interopmesh::Mesh& m, uint32_t k) { return {m.vertices[k].x, m.vertices[k].y, m.vertices[k].z}; }

// z of (P2 - P0) x (P1 - P0) in double: positive for a triangle wound clockwise seen from +z,
// twice its projected area.
inline double clockwise_area2(const interopmesh::Mesh& m, const interopmesh::Face& f) {
    const float3 p0 = vertex(m, f.a), p1 = vertex(m, f.b), p2 = vertex(m, f.c);
    const double ux = double(p2.x) - p0.x, uy = double(p2.y) - p0.y;
    const double vx = double(p1.x) - p0.x, vy = double(p1.y) - p0.y;
    return ux * vy - uy * vx;
}

// A mesh with the same vertices, triangles and grid, and no normals.
inline MeshRecord copy_without_normals(const interopmesh::Mesh& m) {
    MeshRecord copy = create_mesh_record();
    allocate_vertices(*copy, m.vertex_count);
    allocate_triangles(*copy, m.triangle_count);
    for (uint32_t k = 0; k < m.vertex_count; ++k) copy->vertices[k] = m.vertices[k];
    for (uint32_t k = 0; k < m.triangle_count; ++k) copy->triangles[k] = m.triangles[k];
    copy->grid = m.grid;
    return copy;
}

// Uniform noise in [0, 1) with a few cells NaN or infinite (when the grid has room for them).
inline std::vector<float> noise_with_holes(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<float> h = random_heights(width, height, seed);
    if (h.size() >= 16) {
        h[h.size() / 3] = std::numeric_limits<float>::quiet_NaN();
        h[h.size() / 2 + 1] = std::numeric_limits<float>::infinity();
        h[h.size() - 5] = -std::numeric_limits<float>::infinity();
    }
    return h;
}

// True when two lists hold the same floats bit for bit, except that any NaN equals any NaN: the
// sign and payload of a NaN made from NaN or infinite inputs depend on the order in which the
// compiler puts the operands of an addition or product, not on the computation.
inline bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::bit_cast<uint32_t>(a[k]) != std::bit_cast<uint32_t>(b[k]) && !(a[k] != a[k] && b[k] != b[k])) return false;
    return true;
}
