// The mesh record as the library builds it: creation, array allocation, the size a mesh
// reports, release, and mesh_bridge, the mesh port's own copy of the host callback table.
#pragma once

#include "host/bridge.h"
#include "mesh/float3.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <cstring>
#include <memory>

// Frees the vertex, triangle and normal arrays of a record (null arrays are skipped), clears
// its pointers and counts, and frees the record itself. Null does nothing.
void destroy_mesh_record(interopmesh::Mesh* mesh) noexcept;

struct MeshRecordDeleter {
    void operator()(interopmesh::Mesh* mesh) const noexcept { destroy_mesh_record(mesh); }
};

// A record under construction: freed whole if the creator leaves by exception; release() it
// when handing it to the host.
using MeshRecord = std::unique_ptr<interopmesh::Mesh, MeshRecordDeleter>;

// A new empty record: null arrays, zero counts and reserved words, grid (-1, -1).
MeshRecord create_mesh_record();

// Allocates the vertex / triangle array of `count` uninitialised entries (freeing any previous
// one) and sets the count. Throws std::bad_alloc when the memory is not there.
void allocate_vertices(interopmesh::Mesh& mesh, uint32_t count);
void allocate_triangles(interopmesh::Mesh& mesh, uint32_t count);

// Allocates a normals array of the mesh's vertex count, uninitialised, and stores it in place of
// the current one (which is freed).
void allocate_normals(interopmesh::Mesh& mesh);

// The x, y, z of a vertex or normal entry.
inline float3 position(const interopmesh::Vec3& v) { return {v.x, v.y, v.z}; }

// Write one whole 16-byte entry: the three values and zero in the four bytes after them (they
// carry no value, but a new mesh holds zero there). The entries are uninitialised until then.
inline void store_vec3(interopmesh::Vec3& entry, float x, float y, float z) {
    const float values[4] = {x, y, z, 0.0f};
    std::memcpy(&entry, values, sizeof values);
}
inline void store_face(interopmesh::Face& entry, uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t values[4] = {a, b, c, 0};
    std::memcpy(&entry, values, sizeof values);
}

// The bytes of the arrays a mesh of these counts holds: 16 per vertex, per triangle and, with
// normals, per normal. Counts up to 2^60 do not overflow.
constexpr uint64_t mesh_array_bytes(uint64_t vertices, uint64_t triangles, bool normals) {
    return (vertices + triangles + (normals ? vertices : 0)) * 16u;
}

// vertex_count * 16 + triangle_count * 32 + 8: the bytes a mesh reports when created and
// when destroyed (the normals are not counted).
constexpr uint64_t mesh_byte_count(const interopmesh::Mesh& mesh) {
    return uint64_t{mesh.vertex_count} * 16u + uint64_t{mesh.triangle_count} * 32u + 8u;
}

// The same number as the signed value the memory callbacks take (it is below 2^38).
constexpr int64_t mesh_report_bytes(const interopmesh::Mesh& mesh) {
    return static_cast<int64_t>(mesh_byte_count(mesh));
}

// The table of the most recent mesh operation that stored one; the OBJ writer reports its
// progress and the scene exporter its failure message through it.
extern constinit BridgeStore mesh_bridge;
