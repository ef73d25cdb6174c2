/*
 * Checks a new mesh record's empty state, the 16-byte alignment of its arrays, and
 * mesh_byte_count, which counts 16 bytes per vertex, 32 per triangle and a fixed 8, leaving
 * normals out.
 */
#include "mesh/mesh_record.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(MeshRecord, StartsEmptyWithNoGrid) {
    MeshRecord mesh = create_mesh_record();
    EXPECT_EQ(mesh->vertices, nullptr);
    EXPECT_EQ(mesh->triangles, nullptr);
    EXPECT_EQ(mesh->normals, nullptr);
    EXPECT_EQ(mesh->vertex_count, 0u);
    EXPECT_EQ(mesh->triangle_count, 0u);
    EXPECT_EQ(mesh->reserved0, 0u);
    EXPECT_EQ(mesh->reserved1, 0u);
    EXPECT_EQ(mesh->grid, (Resolution{-1, -1}));
    // With no arrays, only the fixed 8 bytes are counted.
    EXPECT_EQ(mesh_byte_count(*mesh), 8u);
}

TEST(MeshRecord, ArraysAreAlignedAndCounted) {
    MeshRecord mesh = create_mesh_record();
    allocate_vertices(*mesh, 4);
    allocate_triangles(*mesh, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh->vertices) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(mesh->triangles) % 16, 0u);
    // 4 vertices * 16 + 2 triangles * 32 + 8 = 136.
    EXPECT_EQ(mesh_byte_count(*mesh), 136u);
    // Normals are not counted.
    mesh->normals = new interopmesh::Vec3[4];
    EXPECT_EQ(mesh_byte_count(*mesh), 136u);
}

TEST(MeshRecord, ByteCountIsFormedIn64Bits) {
    interopmesh::Mesh mesh{nullptr, UINT32_MAX, 0, nullptr, UINT32_MAX, 0, nullptr, Resolution{-1, -1}};
    // With both counts at UINT32_MAX, the total of about 2^32 * 48 bytes would wrap in 32 bits, so
    // the expected value is formed in 64 bits.
    EXPECT_EQ(mesh_byte_count(mesh), uint64_t{UINT32_MAX} * 48u + 8u);
}
