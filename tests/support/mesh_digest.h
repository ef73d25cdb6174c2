// A mesh as the values a host reads, for byte comparisons and pinned digests.
#pragma once

#include "output_hash.h"

#include <tellus/tellus.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

enum class Nans { as_they_are, as_one };

// Everything that defines a mesh, in this order: counts, grid, vertex x, y, z, face a, b, c and,
// when present, normal x, y, z (the four bytes after each entry are left out); integers as
// float bit patterns. With Nans::as_one, every NaN among the floats is the same quiet NaN.
inline std::vector<float> mesh_values(const interopmesh::Mesh& m, Nans nans = Nans::as_they_are) {
    auto bits = [](auto i) { return std::bit_cast<float>(i); };
    auto value = [nans](float f) {
        return nans == Nans::as_one && std::isnan(f) ? std::numeric_limits<float>::quiet_NaN() : f;
    };
    std::vector<float> out{bits(m.vertex_count), bits(m.triangle_count), bits(m.grid.width), bits(m.grid.height)};
    out.reserve(out.size() + 3 * (size_t(m.vertex_count) * (m.normals ? 2 : 1) + m.triangle_count));
    for (uint32_t k = 0; k < m.vertex_count; ++k)
        out.insert(out.end(), {value(m.vertices[k].x), value(m.vertices[k].y), value(m.vertices[k].z)});
    for (uint32_t k = 0; k < m.triangle_count; ++k)
        out.insert(out.end(), {bits(m.triangles[k].a), bits(m.triangles[k].b), bits(m.triangles[k].c)});
    if (m.normals)
        for (uint32_t k = 0; k < m.vertex_count; ++k)
            out.insert(out.end(), {value(m.normals[k].x), value(m.normals[k].y), value(m.normals[k].z)});
    return out;
}

// The digest of a mesh's values with every NaN taken as one and the same: which sign and
// payload a NaN made from NaN and infinite inputs carries depends on the order in which the
// compiler puts the operands of a sum or product, not on what is computed.
inline OutputHash mesh_digest(const interopmesh::Mesh& m) { return OutputHash().add(mesh_values(m, Nans::as_one)); }
