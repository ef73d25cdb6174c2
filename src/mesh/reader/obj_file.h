// tellus-mesh-reader's OBJ path: the file read with the OBJ reader, its mesh put into the
// transfer file.
#pragma once

#include "mesh/reader/transfer_writer.h"

mesh_transfer::Exit read_obj_file(const char* path, mesh_transfer::Header& header);
