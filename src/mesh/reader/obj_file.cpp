#include "mesh/reader/obj_file.h"

#include "mesh/obj_reading.h"

#include <limits>

#include <malloc.h>

mesh_transfer::Exit read_obj_file(const char* path, mesh_transfer::Header& header) {
    // The OBJ reader grows its arrays by doubling, a new block each time, and this process
    // starts with nothing to reuse: every block would come fresh from the kernel and be given
    // back when freed, a page fault for each of its pages. Kept in the heap instead, freed
    // blocks serve the next ones: a quarter fewer page faults and about a tenth less time on a
    // large file, for a fifth more peak memory in this short-lived process.
    ::mallopt(M_MMAP_MAX, 0);
    ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    const ObjReading obj(path);
    if (!obj.ok()) return mesh_transfer::no_mesh;
    const uint64_t vertex_count = obj.vertex_count(), triangle_room = obj.triangle_room();
    if (vertex_count > mesh_transfer::max_count || triangle_room > mesh_transfer::max_count)
        return mesh_transfer::too_large;
    mesh_transfer::MeshArrays arrays;
    if (!mesh_transfer::map_mesh_arrays(vertex_count, triangle_room, arrays)) return mesh_transfer::bad_setup;
    const uint64_t triangle_count = obj.write(arrays.vertices, arrays.triangles);
    mesh_transfer::publish_mesh(header, vertex_count, triangle_count);
    return mesh_transfer::mesh_written;
}
