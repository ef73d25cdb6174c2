// The shared-memory file through which tellus-mesh-reader hands a mesh back to the library.
//
// The library creates it (one page, sealed against shrinking) and passes it to the reader as
// descriptor 3. The page starts with a mesh_transfer::Header; the reader grows the file and
// puts the mesh after the page, vertices first (vertex_count interopmesh::Vec3, already in the
// library's axes), then triangles (triangle_count interopmesh::Face, indices into the whole
// vertex list). `complete` is stored last, so a file whose reader died early never holds it.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>

namespace mesh_transfer {

constexpr int fd = 3;                    // the file's descriptor in the reader
constexpr uint64_t header_bytes = 4096;  // the first page; the mesh starts after it

constexpr uint64_t complete_mark = 0x54454c4c55534d31;  // "TELLUSM1"

struct Header {
    uint64_t bytes_on_disk;  // file_data_bytes of the distinct files the reader has opened so far (atomic)
    uint64_t complete;      // complete_mark once the mesh is in place (atomic, release)
    uint64_t vertex_count;
    uint64_t triangle_count;
};
static_assert(sizeof(Header) <= header_bytes);

constexpr uint64_t mesh_bytes(uint64_t vertex_count, uint64_t triangle_count) {
    return vertex_count * sizeof(interopmesh::Vec3) + triangle_count * sizeof(interopmesh::Face);
}

}  // namespace mesh_transfer
