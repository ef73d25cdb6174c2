// Normal smoothing done the plain way, the reference for the heightfield meshers' own passes:
// explicit neighbour lists built in triangle order, one vertex after another.
#pragma once

#include "mesh/float3.h"
#include "mesh/mesh_record.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <vector>

// Smooths the mesh's normals `passes` times: each normal becomes the normalised 0.5 * its own
// plus the sum of its neighbours' (the other two corners of each of its triangles, in
// triangle order; a triangle that uses the vertex twice counts twice).
inline void smooth_normals_serially(interopmesh::Mesh& m, unsigned passes) {
    std::vector<std::vector<uint32_t>> near(m.vertex_count);
    for (uint32_t t = 0; t < m.triangle_count; ++t) {
        const interopmesh::Face f = m.triangles[t];
        near[f.a].insert(near[f.a].end(), {f.b, f.c});
        near[f.b].insert(near[f.b].end(), {f.a, f.c});
        near[f.c].insert(near[f.c].end(), {f.a, f.b});
    }
    std::vector<float3> n(m.vertex_count);
    for (uint32_t v = 0; v < m.vertex_count; ++v) n[v] = position(m.normals[v]);
    for (unsigned p = 0; p < passes; ++p) {
        std::vector<float3> next(m.vertex_count);
        for (uint32_t v = 0; v < m.vertex_count; ++v) {
            float3 s{0, 0, 0};
            for (uint32_t u : near[v]) s = s + n[u];
            const float3 t = n[v] * 0.5f + s;
            next[v] = t * (1.0f / length(t));
        }
        n = next;
    }
    for (uint32_t v = 0; v < m.vertex_count; ++v) store_vec3(m.normals[v], n[v].x, n[v].y, n[v].z);
}
