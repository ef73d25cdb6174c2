// Reading an OBJ file with the OBJ reader (tinyobjloader) into the arrays of a mesh, as
// MeshPort_Load takes it; the helper process tellus-mesh-reader runs it.
#pragma once

#include <tellus/tellus.h>

#include <tiny_obj_loader.h>

#include <cstdint>
#include <string>
#include <vector>

class ObjReading {
public:
    // Reads the whole file through an ObjFileBuffer, triangulating, with the reader's default
    // vertex colours, and reading no material library: meshes carry no materials, and the
    // library a file names may be any file (a pipe, a device) anywhere.
    explicit ObjReading(const std::string& path);

    // False when the file cannot be opened or read (a folder), the reader rejects it, a face
    // line holds a number beyond 32 bits or a vertex index that names no vertex of the file
    // (ObjFaceIndexCheck), or the reader dropped a face of four corners that names a vertex
    // only read after the face's group ended.
    bool ok() const { return ok_; }
    uint64_t vertex_count() const { return attrib_.vertices.size() / 3; }
    // The triangles that write() may give: a face of 3 corners counts 1, of 4 counts 2.
    uint64_t triangle_room() const;
    // Positions (x, y, z) as (x, z, y), in order; then, shape by shape, faces of 3 corners as
    // they are, of 4 as (0, 1, 2) and (0, 2, 3), others skipped, a negative (unresolved) index
    // made out of range. Returns the number of triangles written.
    uint64_t write(interopmesh::Vec3* vertices, interopmesh::Face* triangles) const;

private:
    tinyobj::attrib_t attrib_;
    std::vector<tinyobj::shape_t> shapes_;
    bool ok_ = false;
};
