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

namespace ispc_lighting {

// The settings of both lighting operations (shading and the sun-light integral). Each reads
// only the fields that concern it. Flags are single bytes, nonzero meaning on.
struct Parameters {
    int32_t width;         // grid width (row stride); the side of the square grid of the ray passes
    int32_t height;        // grid height (rows)
    float extent;          // world units across the grid's width; cell size = extent / width
    float height_scale;    // world units per unit of stored height
    float light_x;         // direction towards the sun (not normalised by the library)
    float light_y;
    float light_z;         // up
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
// Returns 0 on success and 3 when the input is rejected or the run fails (no grid written).
TELLUS_API int32_t ShadeIspc(const ispc_lighting::Parameters* record, float* heights, float* diffuse, float* shadow,
                             float* ao, float* red, float* green, float* blue, float* red_tint, float* green_tint,
                             float* blue_tint, const InteropBridge* bridge);

// Direct sun light received by every cell over the record's range of days at its latitude,
// with the terrain's own shadowing; fills every cell of out. On rejected input or failure
// out is left untouched.
TELLUS_API void SunLightIntegralIspc(const ispc_lighting::Parameters* record, float* heights, float* out,
                                     const InteropBridge* bridge);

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
