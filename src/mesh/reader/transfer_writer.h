// The reader's side of the transfer file (mesh_transfer.h): room for a mesh after the header
// page, and the counts and the completion mark written once the mesh is in place.
#pragma once

#include "mesh/reader/mesh_transfer.h"

#include <cstdint>

namespace mesh_transfer {

// The reader's exit status: 0 only with a complete mesh in the file.
enum Exit { mesh_written = 0, no_mesh = 1, bad_setup = 2, too_large = 3 };

// Counts beyond this do not fit the mesh record.
constexpr uint64_t max_count = 0xffffffffu;

struct MeshArrays {
    interopmesh::Vec3* vertices;
    interopmesh::Face* triangles;
};

// Grows the file to hold that many vertices and triangles and maps their arrays (null when
// empty); false when it cannot.
bool map_mesh_arrays(uint64_t vertex_count, uint64_t triangle_count, MeshArrays& arrays);

// Records the counts of what was written (no more than was mapped) and then the completion
// mark, which the library reads first.
void publish_mesh(Header& header, uint64_t vertex_count, uint64_t triangle_count);

}  // namespace mesh_transfer
