// Output space of the mesh and point writers: where a mesh vertex lands in the file and which
// texture coordinates it gets.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>

struct ExportTransform {
    float offset;         // -0.5 when centring, else 0
    float extent;         // |x0 - x1|
    float height_factor;  // extent * scale
    float scale;
    uint8_t write_uvs;
    uint8_t keep_v;  // v = y (otherwise 1 - y)
    float u_scale;
    float v_scale;
    float u_offset;
    float v_offset;
    float x0;
    float y0;
    float x1;
    float y1;

    // File position (X, H, Z) of mesh vertex (x, y, z), in this order of operations.
    float out_x(float x) const { return (offset + ((x1 - x0) * x + x0)) * scale; }
    float out_h(float z) const { return height_factor * z; }
    float out_z(float y) const { return (offset + ((y1 - y0) * y + y0)) * scale; }
    float u(float x) const { return x * u_scale + u_offset; }
    float v(float y) const { return (keep_v ? y : 1.0f - y) * v_scale + v_offset; }
};

// Whether a mesh's grid places its texture coordinates: both sides at least 1. Meshes that
// do not come from a heightfield carry (-1, -1); any other side below 1 (a host may pass
// (0, 0) to MeshPort_TrianglesToMesh) counts as no grid too.
inline bool has_texel_grid(Resolution grid) { return grid.width >= 1 && grid.height >= 1; }

// For a mesh of a width x height grid the texture coordinates land on texel centres,
// u = (i + 0.5) / width for vertex column i; without a grid u = x and v = y (or 1 - y).
ExportTransform make_export_transform(const ExportSettings& settings, const interopmesh::Mesh& mesh);
