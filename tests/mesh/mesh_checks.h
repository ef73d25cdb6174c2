// Helpers for mesh tests: heightfields, owned meshes, and geometric checks.
#pragma once

#include "mesh/float3.h"
#include "mesh/mesh_record.h"

#include <tellus/tellus.h>

#include <bit>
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

// Everything that defines a mesh (counts, grid, positions, indices, normals) as float bit
// patterns, for byte comparisons.
inline std::vector<float> mesh_values(const interopmesh::Mesh& m) {
    auto bits = [](auto i) { return std::bit_cast<float>(i); };
    std::vector<float> out{bits(m.vertex_count), bits(m.triangle_count), bits(m.grid.width), bits(m.grid.height)};
    for (uint32_t k = 0; k < m.vertex_count; ++k) out.insert(out.end(), {m.vertices[k].x, m.vertices[k].y, m.vertices[k].z});
    for (uint32_t k = 0; k < m.triangle_count; ++k)
        out.insert(out.end(), {bits(m.triangles[k].a), bits(m.triangles[k].b), bits(m.triangles[k].c)});
    if (m.normals)
        for (uint32_t k = 0; k < m.vertex_count; ++k) out.insert(out.end(), {m.normals[k].x, m.normals[k].y, m.normals[k].z});
    return out;
}
