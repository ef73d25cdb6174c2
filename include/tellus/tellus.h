// Tellus: terrain computation library. The one header a host needs: the parameter records,
// the callback table, the mesh record and the exported functions.
//
// Every record is a plain fixed-layout struct; its layout is pinned below with static_assert.
// One-byte flags are declared as uint8_t and read as "nonzero means on".
#ifndef TELLUS_TELLUS_H
#define TELLUS_TELLUS_H

// Version of the library this header declares. Hosts built against one major version run
// with any library of that major version (libtellus.so.<major>).
#define TELLUS_VERSION_MAJOR 1
#define TELLUS_VERSION_MINOR 0
#define TELLUS_VERSION_PATCH 0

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

// Eight plain host functions; they receive no context argument. A null slot is replaced by a
// callback that does nothing (is_cancel_requested: answers no), and a null table pointer means
// the default table. Every callback runs on the thread that called an export, never on a
// worker thread. Each export's comment lists the callbacks it may call; it calls no others. An
// export given a null parameter record returns its failure value before any callback.
//
// What the library keeps. It reads the table when an export starts and never keeps its
// address, so the table itself may be a temporary. It does keep the function pointers, in two
// process-wide copies that it calls through later:
// - the stored table: the table last passed to ParallelErosion_Erode, Rivers,
//   HydrologicalCorrection, ShadeIspc, SunLightIntegralIspc or MeshPort_Save (the defaults
//   until then). The memory release at the end of ParallelErosion_Erode, Rivers, ShadeIspc,
//   SunLightIntegralIspc and MeshPort_Save goes to its on_memory_released, and
//   FastBlur_Process and FastBlur4_Process, which take no table, report their memory to its
//   on_memory_reserved and on_memory_released.
// - the mesh table: the table last passed to MeshPort_Load, MeshPort_HeightmapToMesh or
//   MeshPort_Save. MeshPort_Save reports the progress of an OBJ write to its on_progress and an
//   export failure to its on_message.
// A host's callback may therefore be called after the call that passed it has returned, by a
// later call of another export, on that call's thread. When calls run on several threads at
// once, a report through a copy may go to the table of another call that replaced the copy in
// the meantime (each copy is replaced whole, never slot by slot). The host's
// functions must stay callable for as long as the library is loaded: plain functions are; a
// trampoline into a closure, delegate or script object must not be freed while the library is
// loaded.
struct InteropBridge {
    void (*on_progress)(double percent);
    uint8_t (*is_cancel_requested)();  // nonzero asks a long run to stop (erosion only)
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
    constexpr bool operator==(const Resolution& other) const { return width == other.width && height == other.height; }
    constexpr bool operator!=(const Resolution& other) const { return !(*this == other); }
};
static_assert(sizeof(Resolution) == 8);
static_assert(offsetof(Resolution, width) == 0);
static_assert(offsetof(Resolution, height) == 4);

// ---------------------------------------------------------------------------------------
// Erosion
// ---------------------------------------------------------------------------------------
// (erosion records and exports)

namespace parallel_erosion {

// One erosion request: 84 bytes, every field 4 bytes wide. Angles are in degrees. The
// reserved fields are never read.
// Made for grids of a few hundred to several thousand cells a side (a layer of fewer than 256
// cells gets no droplets) and heights in any unit: the droplets follow slopes, height
// differences over terrain_size / vertical_scale / width, so heights times k with
// vertical_scale divided by k erode alike. The demo: 512 x 512 cells, heights 0 to 1,
// terrain_size 10000, vertical_scale 2000 (5 height units across the grid), feature_size 500.
struct Parameters {
    int32_t width;              // columns of every grid; also sets the level count
    int32_t height;             // rows of every grid
    float terrain_size;         // horizontal extent of the grid; terrain_size / width is one cell
    float vertical_scale;       // horizontal lengths divided by this are in height units
    float feature_size;         // size of the largest features the droplets carve
    uint32_t reserved1;
    float iterations;           // droplet iterations per layer before the layer schedule
    uint32_t reserved2;
    uint32_t seed;              // direction order and droplet positions
    float erosion_strength;     // carve depth
    uint32_t reserved3;
    float shape_strength;       // above 0: a shape pass after every droplet iteration
    float shape_slope_weight;   // weight of the slope term of the shape pass
    float shape_scale;          // how many coarse layers keep the full shape strength (0: all)
    float steep_slope_factor;   // slope multiplier of the steep-deposition test
    float steep_angle;
    float flat_deposition;      // extra deposition on slopes below flat_angle
    float flat_angle;
    float band_deposition;      // extra deposition on slopes near band_angle
    float band_angle;
    float depth_blend;          // 0: carve relative to the path profile, 1: fixed carve depth
};
static_assert(sizeof(Parameters) == 84);
static_assert(offsetof(Parameters, width) == 0);
static_assert(offsetof(Parameters, height) == 4);
static_assert(offsetof(Parameters, terrain_size) == 8);
static_assert(offsetof(Parameters, vertical_scale) == 12);
static_assert(offsetof(Parameters, feature_size) == 16);
static_assert(offsetof(Parameters, reserved1) == 20);
static_assert(offsetof(Parameters, iterations) == 24);
static_assert(offsetof(Parameters, reserved2) == 28);
static_assert(offsetof(Parameters, seed) == 32);
static_assert(offsetof(Parameters, erosion_strength) == 36);
static_assert(offsetof(Parameters, reserved3) == 40);
static_assert(offsetof(Parameters, shape_strength) == 44);
static_assert(offsetof(Parameters, shape_slope_weight) == 48);
static_assert(offsetof(Parameters, shape_scale) == 52);
static_assert(offsetof(Parameters, steep_slope_factor) == 56);
static_assert(offsetof(Parameters, steep_angle) == 60);
static_assert(offsetof(Parameters, flat_deposition) == 64);
static_assert(offsetof(Parameters, flat_angle) == 68);
static_assert(offsetof(Parameters, band_deposition) == 72);
static_assert(offsetof(Parameters, band_angle) == 76);
static_assert(offsetof(Parameters, depth_blend) == 80);

}  // namespace parallel_erosion

// Erodes heights in place with water droplets over a pyramid of layers. flow receives the
// droplet visit counts (added to what it holds, then scaled by 1/1000 and capped at 1 on a
// finished run); deposition and erosion receive the material laid down and removed. mask
// (may be null) limits where droplets start and, with the shape pass, where it acts. Every
// grid is params->width x params->height floats, row-major. The sixth argument is never
// read. Returns true when the run finished, false when it was cancelled through
// is_cancel_requested, when the request was invalid or when it failed. Among invalid
// requests, since the shape pass cannot give finite heights with them: shape_strength > 0
// and iterations > 0 (the pass runs) with a shape_scale that is NaN or negative and finite,
// an infinite shape_strength, a shape_slope_weight that is NaN or of magnitude 2^64 (about
// 1.8e19) or more, or a vertical_scale that makes terrain_size / vertical_scale / width NaN
// or 0 (a NaN or infinite vertical_scale).
// A finished run never returns true with a value that is not finite: when heights, flow,
// deposition or erosion would end holding a NaN or an infinity, the call returns false and
// leaves all four grids byte for byte as they were. Finite records can do this (a shape pass
// of a few units over many iterations, or a shape_slope_weight of 1e12, makes heights
// overflow), and so does a NaN in the input heights; other strong shape passes end finite but
// far outside the input's height range, and return true. A run that fails part way (memory
// running out) also returns false with the four grids as they were. The call copies the four
// grids first for this (16 bytes per cell, inside the memory estimate). A cancelled run is not
// undone: the grids keep what it had written.
// Callbacks: the table becomes the stored table; on_memory_reserved, on_progress and
// is_cancel_requested of the table passed; at the end on_memory_released of the stored table.
TELLUS_API bool ParallelErosion_Erode(const parallel_erosion::Parameters* params, float* heights, const float* mask,
                                      float* flow, float* deposition, void* unused, float* erosion,
                                      const InteropBridge* bridge);

// ---------------------------------------------------------------------------------------
// Rivers and hydrological correction
// ---------------------------------------------------------------------------------------
// (rivers records and HydrologicalCorrection)

// Parameters of Rivers (40 bytes). The grid is square: every pass uses width as its side;
// height only sizes the host grid views and the memory estimate and must equal width.
// Made for heights from 0 (sea level: lower results become 0) to about 1, since the terrain
// noise (0.005 + 0.0375 x variation^2), the carving and the river depth (at most 0.005 x
// depth) are fixed amounts of height; and for sides from 64 to several thousand cells (the
// pyramid's coarsest level is about 32 cells a side with level_offset 0). The demo: 512 x 512,
// heights 0 to 1, 200 sources, trace_amount 0.5, meandering 0.3, depth 0.4, variation 0.3.
struct RiversParameters {
    int32_t width;
    int32_t height;
    int32_t seed;          // direction table, source draws and terrain noise
    float meandering;      // momentum, wobble and re-steering of the finest-level traces
    float depth;           // scale of the river depth output
    int32_t source_count;  // river sources drawn
    float trace_amount;    // traces per source
    float variation;       // noise amplitude; above 0 also smooths river profiles
    uint8_t bed_output;    // nonzero: river cells take the smoothed bed height
    uint8_t padding[3];
    int32_t level_offset;  // added to the number of pyramid levels
};
static_assert(sizeof(RiversParameters) == 40);
static_assert(offsetof(RiversParameters, width) == 0);
static_assert(offsetof(RiversParameters, height) == 4);
static_assert(offsetof(RiversParameters, seed) == 8);
static_assert(offsetof(RiversParameters, meandering) == 12);
static_assert(offsetof(RiversParameters, depth) == 16);
static_assert(offsetof(RiversParameters, source_count) == 20);
static_assert(offsetof(RiversParameters, trace_amount) == 24);
static_assert(offsetof(RiversParameters, variation) == 28);
static_assert(offsetof(RiversParameters, bed_output) == 32);
static_assert(offsetof(RiversParameters, padding) == 33);
static_assert(offsetof(RiversParameters, level_offset) == 36);

// Parameters of HydrologicalCorrection (12 bytes). Made, like Rivers, for heights from 0 to
// about 1: a breach descends a fixed 0.005 height units per grid width (mode below 0). The
// demo: mode -1 on its 512 x 512 terrain of heights 0 to 1.
struct HydroParameters {
    int32_t size;      // side of the square grid
    int32_t reserved;  // never read
    // Pit treatment: above 0 carves a straight channel from each pit, steeper for larger
    // values; below 0 breaches with a small downhill gradient; 0 breaches flat.
    float mode;
};
static_assert(sizeof(HydroParameters) == 12);
static_assert(offsetof(HydroParameters, size) == 0);
static_assert(offsetof(HydroParameters, reserved) == 4);
static_assert(offsetof(HydroParameters, mode) == 8);

// Removes or breaches the pits of a size x size height grid in place, taking away nearly all
// of its depression volume (shallow depressions remain; the README gives measurements);
// negative results are raised to 0. Returns 0 when the run completed
// and 3 on failure (null record or heights, a negative side or one whose square exceeds
// 2^31 - 1, a non-finite mode, or an allocation failure). A null table means the defaults.
// Callbacks: on_progress of the table passed, which becomes the stored table; no memory reports.
TELLUS_API int32_t HydrologicalCorrection(const HydroParameters* params, float* heights, const InteropBridge* bridge);

// (Rivers export)

// Carves rivers into a width x width height grid (height must equal width) and fills the
// outputs, each width x width: river mask (1 on traced cells, else 0), river depth, bed
// height, and the flow direction as red, green and blue (0.5 meaning none). The source mask
// weights where rivers may start and may be null. Returns 0 when the run completed and 3 on
// failure (null record, heights or output grid; a negative side, a height other than the
// width or a square beyond 2^31 - 1 cells; a negative source count; a non-finite parameter;
// an allocation failure), leaving the grids untouched for rejected input. A null table
// means the defaults.
// Callbacks: the table becomes the stored table; on_memory_reserved and on_progress of the
// table passed; at the end on_memory_released of the stored table.
TELLUS_API int32_t Rivers(const RiversParameters* params, float* heights, const float* source_mask, float* river_mask,
                          float* river_depth, float* bed_height, float* flow_red, float* flow_green, float* flow_blue,
                          const InteropBridge* bridge);

// ---------------------------------------------------------------------------------------
// Lighting
// ---------------------------------------------------------------------------------------
// (lighting records and exports)

namespace ispc_lighting {

// The settings of both lighting operations (shading and the sun-light integral). Each reads
// only the fields that concern it. Flags are single bytes, nonzero meaning on. Directions are
// in grid axes: x along a row (increasing columns), y down the rows (increasing rows), z up.
struct Parameters {
    int32_t width;         // grid width (row stride); the side of the square grid of the ray passes
    int32_t height;        // grid height (rows)
    float extent;          // world units across the grid's width; cell size = extent / width
    float height_scale;    // world units per unit of stored height
    // Direction towards the sun (x, y, z), used as given, not normalised: the diffuse light
    // is its dot product with the unit surface normal, at least 0, so a unit vector gives
    // diffuse light in [0, 1] (and a sun disk of sun_size degrees); a longer one scales it.
    float light_x;
    float light_y;
    float light_z;
    int32_t shadow_samples;  // -8 / -4 sub-pixel patterns, 0 one sample, n >= 1 a sun disk of n rings
    float sun_size;          // angular diameter of the sun disk, degrees
    int32_t use_hybrid_ao;   // nonzero: multi-resolution ambient occlusion
    int32_t ao_level;        // icosphere level of the plain ambient occlusion (0 to 5)
    int32_t hybrid_ao_level; // icosphere level of the hybrid ambient occlusion (0 to 5)
    int32_t hybrid_layers;   // resolution layers of the hybrid ambient occlusion, full resolution included
    float intensity;         // multiplies both colours
    float sun_intensity;
    float sky_intensity;
    float sun_color[3];      // red, green, blue
    float sky_color[3];
    float tint_fallback;     // multiplier of a channel whose tint grid is null
    int32_t first_day;       // sun-light integral: first day of the year
    int32_t last_day;        // last day; below first_day the range runs over the year end
    float latitude;          // degrees
    float azimuth_offset;    // degrees added to the sun azimuth
    float attenuation;       // atmospheric attenuation of the sun-light weights (0 or more)
    uint8_t sun_enabled;     // diffuse term, shadows and the sun term of the composition
    uint8_t sky_enabled;     // ambient occlusion and the sky term
    uint8_t shadows_enabled; // soft shadows (with sun_enabled)
    uint8_t ao_enabled;      // ambient occlusion (with sky_enabled)
    uint8_t skip_ao;         // use the host's ambient-occlusion grid as supplied
    uint8_t unused[3];       // never read
};
static_assert(sizeof(Parameters) == 120);
static_assert(offsetof(Parameters, width) == 0);
static_assert(offsetof(Parameters, height) == 4);
static_assert(offsetof(Parameters, extent) == 8);
static_assert(offsetof(Parameters, height_scale) == 12);
static_assert(offsetof(Parameters, light_x) == 16);
static_assert(offsetof(Parameters, light_y) == 20);
static_assert(offsetof(Parameters, light_z) == 24);
static_assert(offsetof(Parameters, shadow_samples) == 28);
static_assert(offsetof(Parameters, sun_size) == 32);
static_assert(offsetof(Parameters, use_hybrid_ao) == 36);
static_assert(offsetof(Parameters, ao_level) == 40);
static_assert(offsetof(Parameters, hybrid_ao_level) == 44);
static_assert(offsetof(Parameters, hybrid_layers) == 48);
static_assert(offsetof(Parameters, intensity) == 52);
static_assert(offsetof(Parameters, sun_intensity) == 56);
static_assert(offsetof(Parameters, sky_intensity) == 60);
static_assert(offsetof(Parameters, sun_color) == 64);
static_assert(offsetof(Parameters, sky_color) == 76);
static_assert(offsetof(Parameters, tint_fallback) == 88);
static_assert(offsetof(Parameters, first_day) == 92);
static_assert(offsetof(Parameters, last_day) == 96);
static_assert(offsetof(Parameters, latitude) == 100);
static_assert(offsetof(Parameters, azimuth_offset) == 104);
static_assert(offsetof(Parameters, attenuation) == 108);
static_assert(offsetof(Parameters, sun_enabled) == 112);
static_assert(offsetof(Parameters, sky_enabled) == 113);
static_assert(offsetof(Parameters, shadows_enabled) == 114);
static_assert(offsetof(Parameters, ao_enabled) == 115);
static_assert(offsetof(Parameters, skip_ao) == 116);
static_assert(offsetof(Parameters, unused) == 117);

}  // namespace ispc_lighting

// Shades a height grid: diffuse sun light, soft shadows (lit fraction), ambient occlusion and
// the composed red, green and blue light. Which grids are written depends on the flags:
// diffuse with sun_enabled, shadow with sun and shadows, ao with sky and ao_enabled unless
// skip_ao (then it is read as supplied); red, green and blue always. Tint grids may be null.
// Returns 0 on success and 3 when the input is rejected (then no grid is written) or the run
// fails. Rejected: a null heights, red, green or blue grid, or a null grid the flags ask for;
// a side below 1 or more than 2^29 cells; a height that differs from the width when shadows
// or ambient occlusion run (their ray passes need a square grid); an ao_level or
// hybrid_ao_level outside 0 to 5 for the ambient occlusion that runs; with shadows, a
// shadow_samples value that gives no samples (below 0 but -8 and -4) or more than 2^31 - 1
// rays (samples x width), a non-finite light direction, or a non-finite sun_size with a sun
// disk.
// Callbacks: the table becomes the stored table; on_memory_reserved and on_progress (once,
// with 0) of the table passed; at the end on_memory_released of the stored table.
TELLUS_API int32_t ShadeIspc(const ispc_lighting::Parameters* record, float* heights, float* diffuse, float* shadow,
                             float* ao, float* red, float* green, float* blue, float* red_tint, float* green_tint,
                             float* blue_tint, const InteropBridge* bridge);

// Direct sun light received by every cell over the record's range of days at its latitude,
// with the terrain's own shadowing; fills every cell of out. Row 0 is the north edge and the
// last column the east edge: at a northern latitude the noon sun lies towards the last row.
// azimuth_offset is added to the sun's bearing (degrees from north towards east); 90 puts the
// noon sun of a northern latitude towards column 0.
// The value has no physical unit: 2.68 (0.67 x 4) times the mean, over instants spread evenly
// through the day range (nights included), of the sun's weight (1 with attenuation 0, less
// towards the horizon as attenuation grows) times the cosine of its incidence on the cell,
// counting only instants at which the cell sees the sun. It lies in [0, 2.68]; flat ground at
// the equator on an equinox day gets 2.68 / pi = 0.853 with attenuation 0.
// Returns nothing: on rejected input or failure out is left untouched. Rejected: a null grid;
// a side below 2 or more than 2^29 cells; a height that differs from the width (the ray
// passes need a square grid); a negative first_day or last_day; a range of more than 366
// days; a negative or NaN attenuation.
// Callbacks: the table becomes the stored table; on_memory_reserved of the table passed; at
// the end on_memory_released of the stored table.
TELLUS_API void SunLightIntegralIspc(const ispc_lighting::Parameters* record, float* heights, float* out,
                                     const InteropBridge* bridge);

// ---------------------------------------------------------------------------------------
// Blur
// ---------------------------------------------------------------------------------------
// (blur records and exports)

namespace fastblur {

// A blur call: the grid's size, the radius in cells (fractional values count) and, for
// FastBlur_Process, the number of times the blur runs.
struct Parameters {
    int32_t width;       // cells per row, also the row stride
    int32_t height;      // rows
    float radius;        // box radius in cells
    int32_t iterations;  // blur passes of FastBlur_Process; FastBlur4_Process always runs 4
};
static_assert(sizeof(Parameters) == 16);
static_assert(offsetof(Parameters, width) == 0);
static_assert(offsetof(Parameters, height) == 4);
static_assert(offsetof(Parameters, radius) == 8);
static_assert(offsetof(Parameters, iterations) == 12);

}  // namespace fastblur

// Blurs data (width x height floats, row-major) in place with a separable box filter of the
// record's radius, `iterations` times. Memory is reported through the callback table most
// recently stored by another operation. True when the blur ran to its end; false for a null
// record or grid, a negative or NaN radius, a negative side, a grid of 2^29 cells or more, or
// a failure (the grid is then untouched, or partly blurred if the failure came mid-way).
// Callbacks: on_memory_reserved and on_memory_released of the stored table (see
// InteropBridge); stores no table.
TELLUS_API bool FastBlur_Process(const fastblur::Parameters* params, float* data);

// The same, four times at 0.35 x the record's radius; the iteration field is not read.
// Callbacks: the same as FastBlur_Process.
TELLUS_API bool FastBlur4_Process(const fastblur::Parameters* params, float* data);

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
static_assert(offsetof(Mesh, grid) + offsetof(Resolution, height) == 44);

}  // namespace interopmesh

namespace mesh_port {

// Heightfield meshing: a width x height row-major grid of floats becomes a mesh in the unit
// square, vertex z = cell value * (height_multiplier / height_divisor).
struct Parameters {
    uint32_t width;  // also the row stride
    uint32_t height;
    float height_divisor;
    float height_multiplier;
    uint32_t smoothing_iterations;  // normal-smoothing passes (see MeshPort_HeightmapToMesh)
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
static_assert(offsetof(Parameters, reserved) == 21);

}  // namespace mesh_port

// Frees a mesh created by the library and reports its size through table->on_memory_released
// (the default table when null). Null does nothing.
// Callbacks: on_memory_released of the table passed; stores no table.
TELLUS_API void MeshPort_Destroy(interopmesh::Mesh* mesh, const InteropBridge* table);

// Builds a mesh from packed float triples (x, y, z) and packed uint32 index triples (a, b, c),
// taken in the order given; grid is stored as passed. normals nonzero: compute vertex normals.
// Null when an index is out of range, an array is null with a nonzero count, or on failure.
// Callbacks: on_memory_reserved of the table passed, with the mesh's size, once the mesh is
// built; stores no table.
TELLUS_API interopmesh::Mesh* MeshPort_TrianglesToMesh(const float* vertices, uint32_t vertex_count,
                                                       const uint32_t* triangles, uint32_t triangle_count,
                                                       Resolution grid, uint8_t normals, const InteropBridge* table);

// One vertex per cell and two triangles per grid cell; grid = (width, height). Null for
// sides below 2, counts beyond 32 bits, null pointers, or on failure.
// Memory: also null, before anything large is allocated, when the most the call holds at once
// would exceed the memory available to the process. Counted: the mesh's arrays (16 bytes per
// vertex, per triangle and, with normals, per normal); with normals smoothed at least once, a
// second normals array (16 bytes per vertex); a window of rows for each thread of the oneTBB
// pool (under 0.5 MiB each); 4 KiB of allocator overhead per allocation. Available: the least
// of the machine's MemAvailable and the room left in the process's memory cgroup and in each of
// its ancestors: limit less working set, the working set being the usage less the inactive
// file pages, clamped at zero (v2: memory.max - (memory.current - inactive_file of
// memory.stat); v1: memory.limit_in_bytes - (memory.usage_in_bytes - total_inactive_file of
// memory.stat)). Page cache on the inactive list, which the kernel reclaims before it fails an
// allocation, thus counts as free; recently used (active) file pages still count as used.
// The check is made once, when the call starts: two calls at the same time (or the host's own
// allocations meanwhile) may each pass it and together exceed the memory.
// Smoothing: each pass is a function of the normals before it, so the passes stop once one
// leaves every normal bit for bit unchanged, or gives back the normals of two passes before
// (then the count's parity picks one of the two): any count gives the bytes of running every
// pass. Normals that have not settled after 65536 passes make a larger count give null, with
// a message through on_message, once those 65536 passes have run (counts up to 65536 run in
// full). Measured on value-noise terrains: a side x side grid settles after some 6 x side^2
// passes or more (1 500 to 1 900 at 16 x 16, 18 000 to 24 000 at 64 x 64, not within 65536
// from 128 x 128 on; some never settle), and a pass takes about 1.25 ms at 1024 x 1024.
// Callbacks: on_memory_reserved of the table passed, with the mesh's size, once the mesh is
// built; on_message of that table when a smoothing count is refused; the table becomes the
// mesh table.
TELLUS_API interopmesh::Mesh* MeshPort_HeightmapToMesh(const float* heights, const mesh_port::Parameters* params,
                                                       const InteropBridge* table);

// Like MeshPort_HeightmapToMesh, but grid edges longer than 2 / width receive extra points and
// every cell is triangulated through them; grid = (-1, -1). The memory rule is the same, the
// most the call holds at once being known from the points on the edges before the mesh's
// arrays are allocated: the mesh's arrays (its triangles counted as if no cell ended early),
// the edge records (16 bytes per grid point) and, with normals, a list per thread as long as
// the largest cell it meets; on top of these, the largest of what it takes for a while: 4 bytes
// per vertex of normal sums with the threads' cell rings, up to 16 MiB to close up rows in
// which a cell ended early, a second normals array for smoothing. A grid whose smallest mesh
// could not fit is refused before its edges are counted, and a steep terrain whose mesh would
// not fit gives null instead of exhausting the machine or the memory cgroup. Smoothed twice or
// more, it may list up to 65536 normals that a pass changed, to find a cycle of two passes:
// 1 MiB more.
// Smoothing stops and is refused as for MeshPort_HeightmapToMesh (65536 passes at the most on
// normals that have not settled).
// Callbacks: on_memory_reserved of the table passed, with the mesh's size, once the mesh is
// built; on_message of that table when a smoothing count is refused; stores no table.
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
static_assert(offsetof(ExportSettings, reserved) == 29);

// Meshes packed float triples (x, y, z) by a Delaunay triangulation of their (x, y): the
// points become the vertices unchanged, triangles clockwise seen from +z, a point repeating
// another's (x, y) in no triangle; grid (-1, -1). normals nonzero: compute vertex normals.
// Null for fewer than three distinct positions, all on one line, a non-finite x or y, a null
// array with a nonzero count, or on failure.
// Callbacks: on_memory_reserved of the table passed, with the mesh's size, once the mesh is
// built; stores no table.
TELLUS_API interopmesh::Mesh* MeshPort_PointCloudToMesh(const float* points, uint32_t count, uint8_t normals,
                                                        const InteropBridge* table);

// Reads a mesh file: extension "obj" in any case ("OBJ", "Obj") through the OBJ reader
// (tinyobjloader; its material library is not read, as meshes carry no materials), anything
// else through the mesh library (Assimp). Positions and triangles only: from an OBJ file every vertex line and face
// in file order (faces triangulated by the OBJ reader), from other formats what the mesh library
// gives after triangulating and joining identical vertices; grid (-1, -1), no normals.
// Positions come back in the file's own units, unscaled, as
// (x, y, height): a file triple (a, b, c) becomes the vertex (a, c, b), so the file's first
// coordinate is x, its third is y and its second (the up axis of y-up formats) is the height z.
// Scene formats: every mesh of the scene is appended in order, its vertices as stored in the
// mesh, without the transformations of the scene's nodes. Null when the file cannot be read (a
// folder included), a face index is out of range (in an OBJ file, in a face of any corner
// count, a positive index beyond the file's vertex lines or a relative one reaching back past
// the first) or, in an OBJ file, beyond 32 bits.
// Every file, OBJ included, is read in a helper process, tellus-mesh-reader, which stands beside
// this library's own file (symlinks resolved; its path is fixed when the library is loaded, so
// the caller's current folder never plays a part). Whatever the reading does with a malformed
// file (crash, abort, endless loop, runaway memory, a pipe or device that never ends) gives null
// and leaves nothing behind in the calling process. Its limits: a time of 5 s plus 1 s per MiB
// of data that the file and the files it names (buffers, materials) hold, far more than the
// readers need at their normal speed; data as the filesystem reports it (lseek SEEK_DATA and
// SEEK_HOLE), so holes, ranges allocated but never written, a pipe or a device add nothing, and
// where the filesystem cannot tell holes from data a file's size counts; an address space of
// three quarters of the machine's memory, but no more than the room left in the caller's memory
// cgroups (the helper runs in them; the room as for MeshPort_HeightmapToMesh) and never below
// 64 MiB (a small file needs 20 to 30 MiB), nor above the caller's hard limit.
// When the groups have less than 64 MiB left, the helper is not started: null, with the reason
// through on_message. Once the helper has ended, the mesh it read (16 bytes per vertex and per
// triangle) is copied into this process only if it fits the memory available as for
// MeshPort_HeightmapToMesh (the helper's shared memory, still held, counted as used); else null
// with the reason through on_message.
// The helper gets an empty environment, /dev/null as its standard streams and none of the
// caller's descriptors; the calling thread waits for it and reaps it, also in a host that
// collects its children itself. When the helper cannot be started (missing, not executable),
// the result is null and the reason is sent through on_message.
// Callbacks: on_message of the table passed when the helper cannot be started or there is no
// memory for it or for the mesh's copy; on_memory_reserved
// of the table passed, with the mesh's size, once the mesh is built; the table becomes the mesh
// table.
TELLUS_API interopmesh::Mesh* MeshPort_Load(const char* path, const InteropBridge* table);

// Writes a mesh: extension exactly "obj" with the library's own writer (progress through the
// table), anything else through the mesh library's exporter chosen by the extension. False
// when no exporter handles the extension, or when any file of the save (also the .bin of a
// .gltf or the .mtl of an OBJ the mesh library writes) cannot be opened, written or closed;
// an exporter failure is also sent through on_message. Texture coordinates sit on the texel
// centres of the mesh's grid when both its sides are at least 1, else u = x and v = y (1 - y
// with flip_v). Reports max(mesh size, 64 MiB) reserved and released.
// Callbacks: the table becomes the stored table and the mesh table; on_memory_reserved of the
// table passed before writing and, for OBJ, its on_progress (0.3); the OBJ writer's progress
// and an export failure's text through on_progress and on_message of the mesh table; at the
// end on_memory_released of the stored table.
TELLUS_API bool MeshPort_Save(const char* path, interopmesh::Mesh* mesh, const ExportSettings* settings,
                              const InteropBridge* table);

// Writes packed float triples as a PLY (ASCII or binary, by settings->binary) or XYZ file,
// by the extension exactly "ply" or "xyz"; false for any other extension or a failed open,
// write or close. Calls no callback.
TELLUS_API bool MeshPort_SavePointCloud(const char* path, const float* points, uint32_t count,
                                        const ExportSettings* settings);

// ---------------------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------------------
// (expression records and exports)

namespace mathx {
// Size of the grid an expression is evaluated over, and its coordinate range.
struct Parameters {
    int32_t width;
    int32_t height;
    uint8_t unit_coordinates;  // nonzero: x, y in [0, 1); zero: x, y in [-1, 1)
    uint8_t padding[3];        // never read
};
static_assert(sizeof(Parameters) == 12);
static_assert(offsetof(Parameters, width) == 0);
static_assert(offsetof(Parameters, height) == 4);
static_assert(offsetof(Parameters, unit_coordinates) == 8);
static_assert(offsetof(Parameters, padding) == 9);
}  // namespace mathx

// Evaluates expression for every cell of out (width x height floats), with x, y the cell
// coordinates and a, b, c (each may be null) the cells of up to three input grids; constants
// is "name=value;..." (may be empty). Returns null when every cell was written, else an error
// text to release with MathX_FreeErrorMessage, and then out is left untouched (except after
// "Unknown error", for want of memory or threads, when part of it may have been written).
// Both evaluating exports treat as compile errors a vector definition ("var v[3]": "Vector
// definitions are not supported: 'v'") and a string range ("s[i:j]": "String ranges are not
// supported: '[i:j]'"), whose indices would not be checked; scalar local variables
// ("var t := x * 2") are supported.
// Limits of both evaluating exports, each giving its error text instead of a hang, a crash or
// a killed host:
// - one evaluation (one cell, or MathX_Function's one value) runs at most 1000000 loop
//   iterations, counting the bodies of all its loops, nested ones included: "Loop limit
//   reached: an evaluation may run at most 1000000 loop iterations";
// - a string that '+' or '+=' builds holds at most 4096 characters: "String limit reached: a
//   string built by '+' or '+=' may hold at most 4096 characters";
// - the stack of the calling thread does not matter: MathX_Compute's workers have 8 MiB
//   stacks, and MathX_Function uses the calling thread only when it has 2 MiB of stack left,
//   else a thread of its own with an 8 MiB stack; the parser refuses nesting deeper than its
//   limit with its own text ("ERR000 - Current stack depth 401 exceeds maximum allowed stack
//   depth of 400"), and chains of more than 10000 operators ("ERR016 - Expression depth of
//   10001 exceeds maximum allowed expression depth of 10000");
// - the text holds at most 1048576 characters (1 MiB): "Expression too long: <length>
//   characters, at most 1048576 are accepted". Compiling takes up to about 210 bytes of
//   memory per byte of text (about 210 MiB at the limit; comments and whitespace almost
//   nothing).
// MathX_Compute compiles one copy of the expression per worker (one worker per hardware
// thread). A text longer than 4096 characters is compiled by one worker first, and the others
// compile theirs only when it compiled, at most as many at once as fit in 256 MiB of compile
// memory; shorter texts are compiled by all workers at once.
// Time: nothing bounds the time of an evaluation but the loop limit, which counts loop bodies,
// not their cost: each body takes as long as its text makes it take (a body of 7 KB run a
// million times takes about half a minute; 'like' takes time quadratic in the length of its
// strings), and MathX_Compute evaluates once per cell, so a grid takes up to width x height
// times one evaluation, divided among the workers. A call cannot be cancelled.
// When a cell reaches a limit, MathX_Compute returns the text of the first such cell in row
// order. An expression with a loop or a string is evaluated into a buffer of the library's
// own (width x height floats) that is copied into out once every cell is done, so such an
// expression needs that much more memory.
// Calls no callback.
TELLUS_API char* MathX_Compute(const char* expression, const char* constants, float* out, const float* a,
                               const float* b, const float* c, const mathx::Parameters* params);
// Evaluates expression once with the constants (limits as for MathX_Compute); on a compile
// error, or when the evaluation reaches a limit, result becomes NaN and the error text is
// returned.
// Calls no callback.
TELLUS_API char* MathX_Function(float* result, const char* expression, const char* constants);
// Releases a text returned by MathX_Compute or MathX_Function; null is ignored. Release them
// only with this function, never with free(): when the library cannot allocate the copy of an
// error text, it returns one static "Unknown error" text (so that the call still reads as
// failed), which this function recognises and leaves alone.
// Calls no callback.
TELLUS_API void MathX_FreeErrorMessage(char* text);

#endif  // TELLUS_TELLUS_H
