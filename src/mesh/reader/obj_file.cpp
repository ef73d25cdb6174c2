#include "mesh/reader/obj_file.h"

#include "mesh/obj_reading.h"

mesh_transfer::Exit read_obj_file(const char* path, mesh_transfer::Header& header) {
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
