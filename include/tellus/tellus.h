// Tellus: terrain computation library. The one header a host needs: the parameter records,
// the callback table, the mesh record and the exported functions.
//
// Every record is a plain fixed-layout struct; its layout is pinned below with static_assert.
// One-byte flags are declared as uint8_t and read as "nonzero means on".
#ifndef TELLUS_TELLUS_H
#define TELLUS_TELLUS_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define TELLUS_EXPORT __declspec(dllexport)
#else
#define TELLUS_EXPORT __attribute__((visibility("default")))
#endif
#define TELLUS_API extern "C" TELLUS_EXPORT

// ---------------------------------------------------------------------------------------
// Host callback table
// ---------------------------------------------------------------------------------------

// Eight plain host functions. The library copies the table and never keeps the pointer. A
// null slot is replaced by a callback that does nothing (is_cancel_requested: answers no),
// and a null table pointer means the default table.
struct InteropBridge {
    void (*on_progress)(double percent);
    uint8_t (*is_cancel_requested)();  // nonzero asks a long run to stop
    void* third_slot;                  // never called
    void* fourth_slot;                 // never called
    void (*on_message)(const char* text);
    void (*on_memory_reserved)(int64_t bytes);
    void (*on_memory_released)(int64_t bytes);
    void* eighth_slot;  // never called
};
static_assert(sizeof(InteropBridge) == 64);
static_assert(offsetof(InteropBridge, on_progress) == 0);
static_assert(offsetof(InteropBridge, is_cancel_requested) == 8);
static_assert(offsetof(InteropBridge, third_slot) == 16);
static_assert(offsetof(InteropBridge, fourth_slot) == 24);
static_assert(offsetof(InteropBridge, on_message) == 32);
static_assert(offsetof(InteropBridge, on_memory_reserved) == 40);
static_assert(offsetof(InteropBridge, on_memory_released) == 48);
static_assert(offsetof(InteropBridge, eighth_slot) == 56);

// ---------------------------------------------------------------------------------------
// Grid size
// ---------------------------------------------------------------------------------------

// Width and height of a grid, passed as one 8-byte value (width in the low four bytes).
struct Resolution {
    int32_t width;
    int32_t height;

    // Both sides shifted right arithmetically; a shift by 1 is the next coarser pyramid level.
    constexpr Resolution operator>>(int n) const { return {width >> (n & 31), height >> (n & 31)}; }
    constexpr bool operator==(const Resolution&) const = default;
};
static_assert(sizeof(Resolution) == 8);
static_assert(offsetof(Resolution, width) == 0);
static_assert(offsetof(Resolution, height) == 4);

// ---------------------------------------------------------------------------------------
// Erosion
// ---------------------------------------------------------------------------------------
// (erosion records and exports)

// ---------------------------------------------------------------------------------------
// Rivers and hydrological correction
// ---------------------------------------------------------------------------------------
// (rivers records and HydrologicalCorrection)

// (Rivers export)

// ---------------------------------------------------------------------------------------
// Lighting
// ---------------------------------------------------------------------------------------
// (lighting records and exports)

// ---------------------------------------------------------------------------------------
// Blur
// ---------------------------------------------------------------------------------------
// (blur records and exports)

// ---------------------------------------------------------------------------------------
// Meshes
// ---------------------------------------------------------------------------------------
// (mesh records and meshing exports)

namespace interopmesh {

// A position or a unit normal. 16 bytes, 16-byte aligned; the last four bytes carry no value.
struct alignas(16) Vec3 {
    float x;
    float y;
    float z;
};
static_assert(sizeof(Vec3) == 16 && alignof(Vec3) == 16);
static_assert(offsetof(Vec3, x) == 0);
static_assert(offsetof(Vec3, y) == 4);
static_assert(offsetof(Vec3, z) == 8);

// One triangle as three vertex indices. 16 bytes, 16-byte aligned; the last four bytes carry
// no value.
struct alignas(16) Face {
    uint32_t a;
    uint32_t b;
    uint32_t c;
};
static_assert(sizeof(Face) == 16 && alignof(Face) == 16);
static_assert(offsetof(Face, a) == 0);
static_assert(offsetof(Face, b) == 4);
static_assert(offsetof(Face, c) == 8);

// A triangle mesh owned by the library: created by a MeshPort_ export, read by the host,
// freed by MeshPort_Destroy. Heights are z; triangles built from heightfields and point clouds
// are wound clockwise seen from +z. grid is the heightfield size of a regular-grid mesh, the
// value given to MeshPort_TrianglesToMesh, or (-1, -1).
struct Mesh {
    Vec3* vertices;
    uint32_t vertex_count;
    uint32_t reserved0;  // 0
    Face* triangles;
    uint32_t triangle_count;
    uint32_t reserved1;  // 0
    Vec3* normals;       // one unit normal per vertex, or null
    Resolution grid;
};
static_assert(sizeof(Mesh) == 48);
static_assert(offsetof(Mesh, vertices) == 0);
static_assert(offsetof(Mesh, vertex_count) == 8);
static_assert(offsetof(Mesh, reserved0) == 12);
static_assert(offsetof(Mesh, triangles) == 16);
static_assert(offsetof(Mesh, triangle_count) == 24);
static_assert(offsetof(Mesh, reserved1) == 28);
static_assert(offsetof(Mesh, normals) == 32);
static_assert(offsetof(Mesh, grid) == 40);

}  // namespace interopmesh

namespace mesh_port {

// Heightfield meshing: a width x height row-major grid of floats becomes a mesh in the unit
// square, vertex z = cell value * (height_multiplier / height_divisor).
struct Parameters {
    uint32_t width;  // also the row stride
    uint32_t height;
    float height_divisor;
    float height_multiplier;
    uint32_t smoothing_iterations;  // normal-smoothing passes
    uint8_t generate_normals;       // nonzero: compute and smooth vertex normals
    uint8_t reserved[3];
};
static_assert(sizeof(Parameters) == 24);
static_assert(offsetof(Parameters, width) == 0);
static_assert(offsetof(Parameters, height) == 4);
static_assert(offsetof(Parameters, height_divisor) == 8);
static_assert(offsetof(Parameters, height_multiplier) == 12);
static_assert(offsetof(Parameters, smoothing_iterations) == 16);
static_assert(offsetof(Parameters, generate_normals) == 20);

}  // namespace mesh_port

// Frees a mesh created by the library and reports its size through table->on_memory_released
// (the default table when null). Null does nothing.
TELLUS_API void MeshPort_Destroy(interopmesh::Mesh* mesh, const InteropBridge* table);

// Builds a mesh from packed float triples (x, y, z) and packed uint32 index triples (a, b, c),
// taken in the order given; grid is stored as passed. normals nonzero: compute vertex normals.
// Null when an index is out of range, an array is null with a nonzero count, or on failure.
TELLUS_API interopmesh::Mesh* MeshPort_TrianglesToMesh(const float* vertices, uint32_t vertex_count,
                                                       const uint32_t* triangles, uint32_t triangle_count,
                                                       Resolution grid, uint8_t normals, const InteropBridge* table);

// One vertex per cell and two triangles per grid cell; grid = (width, height). Null for
// sides below 2, counts beyond 32 bits, null pointers, or on failure.
TELLUS_API interopmesh::Mesh* MeshPort_HeightmapToMesh(const float* heights, const mesh_port::Parameters* params,
                                                       const InteropBridge* table);

// Like MeshPort_HeightmapToMesh, but grid edges longer than 2 / width receive extra points and
// every cell is triangulated through them; grid = (-1, -1).
TELLUS_API interopmesh::Mesh* MeshPort_HeightmapToMeshWithAdaptiveSubdivision(const float* heights,
                                                                               const mesh_port::Parameters* params,
                                                                               const InteropBridge* table);

// (mesh file exports)

// How the mesh and point-cloud writers place a mesh in the file. Mesh x = 0 .. 1 maps to
// x0 .. x1 and y = 0 .. 1 to y0 .. y1, heights are multiplied by |x1 - x0|, and all three by
// scale; files hold (x, height, y), the height second.
struct ExportSettings {
    float x0;
    float y0;
    float x1;
    float y1;
    float scale;
    uint32_t flip_v;        // nonzero: texture v = 1 - y instead of y
    uint8_t centre;         // nonzero: subtract 0.5 before scaling
    uint8_t write_normals;  // nonzero: write vertex normals
    uint8_t write_uvs;      // nonzero: write texture coordinates
    uint8_t quads;          // nonzero: write the two triangles of a grid cell as one quad
    uint8_t binary;         // nonzero: binary PLY (point clouds only)
    uint8_t reserved[3];
};
static_assert(sizeof(ExportSettings) == 32);
static_assert(offsetof(ExportSettings, x0) == 0);
static_assert(offsetof(ExportSettings, y0) == 4);
static_assert(offsetof(ExportSettings, x1) == 8);
static_assert(offsetof(ExportSettings, y1) == 12);
static_assert(offsetof(ExportSettings, scale) == 16);
static_assert(offsetof(ExportSettings, flip_v) == 20);
static_assert(offsetof(ExportSettings, centre) == 24);
static_assert(offsetof(ExportSettings, write_normals) == 25);
static_assert(offsetof(ExportSettings, write_uvs) == 26);
static_assert(offsetof(ExportSettings, quads) == 27);
static_assert(offsetof(ExportSettings, binary) == 28);

// Meshes packed float triples (x, y, z) by a Delaunay triangulation of their (x, y): the
// points become the vertices unchanged, triangles clockwise seen from +z, a point repeating
// another's (x, y) in no triangle; grid (-1, -1). normals nonzero: compute vertex normals.
// Null for fewer than three distinct positions, all on one line, a non-finite x or y, a null
// array with a nonzero count, or on failure.
TELLUS_API interopmesh::Mesh* MeshPort_PointCloudToMesh(const float* points, uint32_t count, uint8_t normals,
                                                        const InteropBridge* table);

// Reads a mesh file: extension exactly "obj" through the OBJ reader, anything else through
// the mesh library. Positions and triangles only, file (a, b, c) becoming (a, c, b); grid
// (-1, -1), no normals. Null when the file cannot be read or an index is out of range.
TELLUS_API interopmesh::Mesh* MeshPort_Load(const char* path, const InteropBridge* table);

// Writes a mesh: extension exactly "obj" with the library's own writer (progress through the
// table), anything else through the mesh library's exporter chosen by the extension. False
// when the file cannot be written or no exporter handles the extension; an exporter failure
// is also sent through on_message. Reports max(mesh size, 64 MiB) reserved and released.
TELLUS_API bool MeshPort_Save(const char* path, interopmesh::Mesh* mesh, const ExportSettings* settings,
                              const InteropBridge* table);

// Writes packed float triples as a PLY (ASCII or binary, by settings->binary) or XYZ file,
// by the extension exactly "ply" or "xyz"; false for any other extension or a failed write.
// Calls no callback.
TELLUS_API bool MeshPort_SavePointCloud(const char* path, const float* points, uint32_t count,
                                        const ExportSettings* settings);

// ---------------------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------------------
// (expression records and exports)

#endif  // TELLUS_TELLUS_H
