/*
 * Creates, fills and frees the mesh records handed to the host. Each allocate function builds its
 * new array before freeing the old one, so a std::bad_alloc leaves the record with its previous
 * array and count.
 */
#include "mesh/mesh_record.h"

constinit BridgeStore mesh_bridge;

void destroy_mesh_record(interopmesh::Mesh* mesh) noexcept {
    // Lets callers destroy a record without checking for null.
    if (!mesh) return;
    delete[] mesh->vertices;
    delete[] mesh->triangles;
    delete[] mesh->normals;
    mesh->vertices = nullptr;
    mesh->triangles = nullptr;
    mesh->normals = nullptr;
    mesh->vertex_count = 0;
    mesh->triangle_count = 0;
    delete mesh;
}

MeshRecord create_mesh_record() {
    return MeshRecord(new interopmesh::Mesh{nullptr, 0, 0, nullptr, 0, 0, nullptr, Resolution{-1, -1}});
}

void allocate_vertices(interopmesh::Mesh& mesh, uint32_t count) {
    // Array new of a 16-byte aligned type returns 16-byte aligned memory; 64-bit sizes
    // cannot overflow for a 32-bit count.
    interopmesh::Vec3* array = new interopmesh::Vec3[count];
    delete[] mesh.vertices;
    mesh.vertices = array;
    mesh.vertex_count = count;
}

void allocate_triangles(interopmesh::Mesh& mesh, uint32_t count) {
    interopmesh::Face* array = new interopmesh::Face[count];
    delete[] mesh.triangles;
    mesh.triangles = array;
    mesh.triangle_count = count;
}

// Sized by vertex_count as it stands, so call this after allocate_vertices; a later
// allocate_vertices does not resize the normals.
void allocate_normals(interopmesh::Mesh& mesh) {
    interopmesh::Vec3* array = new interopmesh::Vec3[mesh.vertex_count];
    delete[] mesh.normals;
    mesh.normals = array;
}
