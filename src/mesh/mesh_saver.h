// Saving a mesh: the memory estimate, the callback tables, and the choice between the OBJ
// writer and the mesh library.
#pragma once

#include <tellus/tellus.h>

#include <string>

// Makes `table` current in current_bridge, reports max(mesh size, 64 MiB) through its
// on_memory_reserved, stores it in mesh_bridge, and releases the estimate through
// current_bridge when done, on every path. Settings with x1 = x0 and y1 = y0 are widened to
// extent 1. Extension exactly "obj": progress 0.3 through the table, then write_obj; any other
// through the mesh library. A std::exception while writing gives false.
bool save_mesh(const std::string& path, interopmesh::Mesh* mesh, ExportSettings* settings, const InteropBridge* table);
