#include "mesh/vertex_normals.h"

#include "mesh/block_parallel_for.h"
#include "mesh/float3.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

float3 position(const interopmesh::Vec3& v) { return {v.x, v.y, v.z}; }

// Interior angle between two unit edge directions; the clamp keeps rounding beyond +-1 from
// producing NaN.
float corner_angle(float3 incoming, float3 outgoing) {
    return std::acos(std::clamp(-dot(incoming, outgoing), -1.0f, 1.0f));
}

void add_weighted(interopmesh::Vec3& sum, float w, float3 n) {
    sum.x += w * n.x;
    sum.y += w * n.y;
    sum.z += w * n.z;
}

constexpr int64_t smoothing_block = 4096;

}  // namespace

void compute_vertex_normals(interopmesh::Mesh& mesh) {
    const uint32_t count = mesh.vertex_count;
    delete[] mesh.normals;
    mesh.normals = nullptr;
    // Value-initialised: every byte zero, the unused four of each entry included.
    std::unique_ptr<interopmesh::Vec3[]> normals(new interopmesh::Vec3[count]());
    std::vector<float> angle_sum(count, 0.0f);

    const interopmesh::Vec3* v = mesh.vertices;
    for (uint32_t t = 0; t < mesh.triangle_count; ++t) {
        const interopmesh::Face f = mesh.triangles[t];
        const float3 p0 = position(v[f.a]), p1 = position(v[f.b]), p2 = position(v[f.c]);
        const float3 c = cross(p2 - p0, p1 - p0);
        const float area2 = length(c);
        if (!(area2 > 0.0f)) continue;  // zero area (or non-finite): no direction to add
        const float3 n = c * (1.0f / area2);
        const float3 d01 = p1 - p0, d12 = p2 - p1, d20 = p0 - p2;
        const float3 e01 = d01 * (1.0f / length(d01));
        const float3 e12 = d12 * (1.0f / length(d12));
        const float3 e20 = d20 * (1.0f / length(d20));
        const float w0 = corner_angle(e20, e01);
        const float w1 = corner_angle(e01, e12);
        const float w2 = corner_angle(e12, e20);
        add_weighted(normals[f.a], w0, n);
        add_weighted(normals[f.b], w1, n);
        add_weighted(normals[f.c], w2, n);
        angle_sum[f.a] += w0;
        angle_sum[f.b] += w1;
        angle_sum[f.c] += w2;
    }

    for (uint32_t i = 0; i < count; ++i) {
        interopmesh::Vec3& n = normals[i];
        const float s = angle_sum[i];
        const float3 d{n.x / s, n.y / s, n.z / s};
        const float3 u = d * (1.0f / length(d));
        n.x = u.x;
        n.y = u.y;
        n.z = u.z;
    }
    mesh.normals = normals.release();
}

void smoothen_normals_gather(interopmesh::Mesh& mesh, unsigned int iterations) {
    if (iterations == 0) return;
    const uint64_t count = mesh.vertex_count;
    const interopmesh::Face* tri = mesh.triangles;
    const uint64_t triangles = mesh.triangle_count;

    // Compressed rows: the neighbours of v are neighbours[offsets[v] .. offsets[v + 1]).
    std::vector<uint64_t> offsets(count + 1, 0);
    for (uint64_t t = 0; t < triangles; ++t) {
        offsets[uint64_t{tri[t].a} + 1] += 2;
        offsets[uint64_t{tri[t].b} + 1] += 2;
        offsets[uint64_t{tri[t].c} + 1] += 2;
    }
    for (uint64_t i = 1; i <= count; ++i) offsets[i] += offsets[i - 1];

    std::vector<uint32_t> neighbours(offsets[count], 0);
    std::vector<uint64_t> next(offsets.begin(), offsets.end() - 1);
    for (uint64_t t = 0; t < triangles; ++t) {
        const interopmesh::Face f = tri[t];
        neighbours[next[f.a]++] = f.b;
        neighbours[next[f.a]++] = f.c;
        neighbours[next[f.b]++] = f.a;
        neighbours[next[f.b]++] = f.c;
        neighbours[next[f.c]++] = f.a;
        neighbours[next[f.c]++] = f.b;
    }
    next = {};

    std::vector<float3> scratch(count, float3{0.0f, 0.0f, 0.0f});
    interopmesh::Vec3* normals = mesh.normals;
    for (unsigned int pass = 0; pass < iterations; ++pass) {
        mesh_port::parallel_for(0, int64_t(count), smoothing_block, [&](int64_t v) {
            float3 s{0.0f, 0.0f, 0.0f};
            for (uint64_t j = offsets[v]; j < offsets[v + 1]; ++j) {
                const interopmesh::Vec3& o = normals[neighbours[j]];
                s = s + float3{o.x, o.y, o.z};
            }
            const interopmesh::Vec3& own = normals[v];
            const float3 t = float3{own.x, own.y, own.z} * 0.5f + s;
            scratch[v] = t * (1.0f / length(t));
        });
        mesh_port::parallel_for(0, int64_t(count), smoothing_block, [&](int64_t v) {
            normals[v].x = scratch[v].x;
            normals[v].y = scratch[v].y;
            normals[v].z = scratch[v].z;
        });
    }
}
