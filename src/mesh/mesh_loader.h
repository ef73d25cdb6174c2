// Reading mesh files in the helper process: OBJ through tinyobjloader, every other format
// through the mesh library.
#pragma once

#include <tellus/tellus.h>

#include <string>

// Stores `bridge` in mesh_bridge, then reads the file in the helper process tellus-mesh-reader
// (within the limits of default_mesh_reader_limits): extension "obj" in any case with the OBJ reader
// (ObjReading: faces of three corners as they are, of four as two triangles (0, 1, 2) and
// (0, 2, 3), others skipped; no material library read), anything else with the mesh library
// (its scene validated, triangulated, identical vertices joined, sorted by primitive type; every
// mesh of the scene appended in order, faces of other than three corners skipped). File
// triples (a, b, c) become vertices (a, c, b); no normals; grid (-1, -1). Reports the mesh's
// size through bridge.on_memory_reserved. Null, reporting nothing, when the file cannot be
// read or parsed, the reader fails or overruns a limit, or a triangle (or, in an OBJ file, any
// face) names a vertex that does not exist; null with a message through bridge.on_message when
// the reader cannot be started, when this process's memory group has too little room to start
// it, or when this process has too little memory left for its copy of the mesh read.
interopmesh::Mesh* load_mesh(const std::string& path, InteropBridge bridge);
