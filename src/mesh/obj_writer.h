// The library's own OBJ writer.
#pragma once

#include <tellus/tellus.h>

#include <string>

// Writes the mesh as OBJ text: a header naming this library with the vertex and face counts,
// "v" lines in output space (X, height, Z), optional "vt" and "vn" lines (one per vertex),
// then faces with 1-based indices, each corner also naming the texture coordinate and the
// normal of its vertex where they are written ("k/k", "k//k", "k/k/k"); with settings.quads,
// pairs of triangles forming a grid cell as one quad. Floats as "%g" prints them. With
// write_normals, the mesh's normals are first recomputed (replacing its normals array).
// Progress goes through mesh_bridge's on_progress (0 first, then every 1 % of the planned
// lines). False when the file cannot be opened, written or closed.
bool write_obj(const std::string& path, interopmesh::Mesh& mesh, const ExportSettings& settings);
