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

// Parameters of Rivers (40 bytes). The grid is square: every pass uses width as its side;
// height only sizes the host grid views and the memory estimate and must equal width.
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
static_assert(offsetof(RiversParameters, level_offset) == 36);

// Parameters of HydrologicalCorrection (12 bytes).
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

// Removes or breaches the pits of a size x size height grid in place, so that every cell
// drains to the border; negative results are raised to 0. Returns 0 when the run completed
// and 3 on failure (null record or heights, a negative side or one whose square exceeds
// 2^31 - 1, a non-finite mode, or an allocation failure). A null table means the defaults.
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
TELLUS_API int32_t Rivers(const RiversParameters* params, float* heights, const float* source_mask, float* river_mask,
                          float* river_depth, float* bed_height, float* flow_red, float* flow_green, float* flow_blue,
                          const InteropBridge* bridge);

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

// (mesh file exports)

// ---------------------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------------------
// (expression records and exports)

#endif  // TELLUS_TELLUS_H
