// tellus-mesh-reader's path for every format but OBJ: the file read with the mesh library, its
// meshes put into the transfer file.
#pragma once

#include "mesh/reader/transfer_writer.h"

// The scene validated, triangulated, identical vertices joined and sorted by primitive type;
// every mesh of it in order, vertices (x, y, z) as (x, z, y), faces of three indices as
// triangles offset by the vertices of the meshes before (an index beyond its own mesh's
// vertices made out of range), other faces skipped. Every distinct file the mesh library opens
// adds its file_data_bytes to header.bytes_on_disk as it is opened.
mesh_transfer::Exit read_scene_file(const char* path, mesh_transfer::Header& header);
