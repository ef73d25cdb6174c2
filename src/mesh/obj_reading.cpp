#include "mesh/obj_reading.h"

#include "mesh/obj_input.h"

#include <istream>
#include <limits>

namespace {

// A reader's index as a vertex number; negative (unresolved) values become out of range.
uint32_t vertex_index(const tinyobj::index_t& index) {
    return index.vertex_index >= 0 ? static_cast<uint32_t>(index.vertex_index) : std::numeric_limits<uint32_t>::max();
}

}  // namespace

ObjReading::ObjReading(const std::string& path) {
    ObjFileBuffer file(path);
    if (!file.is_open()) return;
    std::istream stream(&file);
    std::vector<tinyobj::material_t> materials;
    std::string warnings, errors;
    // The reader triangulates a group's faces when the group ends; a face of four corners that
    // names a vertex not yet read by then is dropped, with only this warning to tell.
    ok_ = tinyobj::LoadObj(&attrib_, &shapes_, &materials, &warnings, &errors, &stream, nullptr, true, true) &&
          !file.unusable() && warnings.find("Face with invalid vertex index found") == std::string::npos;
}

uint64_t ObjReading::triangle_room() const {
    uint64_t room = 0;
    for (const tinyobj::shape_t& shape : shapes_)
        for (unsigned char corners : shape.mesh.num_face_vertices) room += corners == 3 ? 1 : corners == 4 ? 2 : 0;
    return room;
}

uint64_t ObjReading::write(interopmesh::Vec3* vertices, interopmesh::Face* triangles) const {
    const std::vector<float>& v = attrib_.vertices;
    for (size_t k = 0; k < v.size() / 3; ++k) vertices[k] = {v[3 * k], v[3 * k + 2], v[3 * k + 1]};
    interopmesh::Face* out = triangles;
    for (const tinyobj::shape_t& shape : shapes_) {
        const std::vector<tinyobj::index_t>& idx = shape.mesh.indices;
        size_t offset = 0;
        for (unsigned char corners : shape.mesh.num_face_vertices) {
            if (offset + corners > idx.size()) break;
            if (corners == 3 || corners == 4) {
                const uint32_t i0 = vertex_index(idx[offset]), i1 = vertex_index(idx[offset + 1]),
                               i2 = vertex_index(idx[offset + 2]);
                *out++ = {i0, i1, i2};
                if (corners == 4) *out++ = {i0, i2, vertex_index(idx[offset + 3])};
            }
            offset += corners;
        }
    }
    return uint64_t(out - triangles);
}
