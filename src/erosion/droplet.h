// Water droplets of one layer's iterations: the droplet record, the batch that holds a layer's
// droplets with the lists of those still moving, and the steps of one iteration (spawn, then
// waves of trace and apply until no droplet is left).
#pragma once

#include "erosion/erosion_layer.h"
#include "grid/map.h"
#include "grid/vector_types.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace parallel_erosion {

class ParallelErosion;

// Points a droplet records in one wave: up to 11 steps and the point it reached.
constexpr int max_wave_steps = 11;
constexpr int max_wave_points = 12;

// The level of a droplet that has not been traced yet.
constexpr float unset_level = -999999.875f;

struct alignas(256) Droplet {
    float heights[max_wave_points];  // terrain height at each recorded point (the reached height after a rise)
    float rises[max_wave_points];    // height gained by the step starting at the point
    float2 position;                 // in cells of the layer
    float2 path[max_wave_points];    // recorded points of the current wave
    int32_t point_count;             // points recorded in the current wave
    int32_t total_points;            // points recorded over its life
    int32_t uphill_steps;            // steps that did not go downhill
    bool settled;
    bool dead;
    float level;           // water level carried from point to point
    float previous_level;  // level at the previous point
    float sediment;
    int32_t direction_index;
    uint8_t padding[280];  // a record spans two 256-byte blocks
};
static_assert(sizeof(Droplet) == 512);
static_assert(alignof(Droplet) == 256);

// The droplets of one layer (one per 256 cells) and the two slot lists of a wave: current
// holds the slots traced in this wave, next collects the survivors.
struct DropletBatch {
    int32_t capacity;
    std::unique_ptr<Droplet[]> droplets;
    std::unique_ptr<int32_t[]> current;
    std::unique_ptr<int32_t[]> next;
    // Valid entries of current. On a cache line of its own: every chunk of a wave updates it,
    // while the fields above are only read.
    alignas(64) std::atomic<int32_t> active{0};

    // n zero-filled records and lists.
    explicit DropletBatch(int32_t n);
};

// Bilinear height and gradient of a height grid at a position (cell values at cell centres).
struct HeightSample {
    float height;
    float dx;
    float dy;
    float length;  // of the gradient
};

// Whether the four cells around a position lie inside a grid of size r.
bool inside(float2 p, Resolution r);

// The sample at a position that is inside.
HeightSample sample_height(const Map<float>& heights, float2 p);

// The two position numbers in [0, 1] of spawn slot s (spawn counter plus slot index).
float2 spawn_numbers(uint32_t seed, uint32_t s);

// The number a spawn slot's mask value must exceed for the droplet to be kept.
float acceptance_number(uint32_t seed, uint32_t s);

// Places one iteration's droplets on the layer (with mask acceptance when the run has a mask)
// and sets the active count.
void spawn_droplets(const ParallelErosion& engine, uint32_t counter, SpectralLayer& layer, DropletBatch& batch);

// One walk of at most 11 steps over the layer's heights; records the points passed and
// raises the flow and pending counts of their cells.
void trace_droplet(const ParallelErosion& engine, Droplet& d, const Map<float>& heights, Map<float>& flow,
                   Map<int>& pending, Resolution r);

// Turns a traced droplet's points into contributions to their cells; the last contributor of
// a cell in the wave applies the cell's weighted mean to height, deposition and erosion.
void apply_droplet(const ParallelErosion& engine, Droplet& d, Map<float>& heights, Map<int>& pending,
                   Map<int>& weight, Map<int64_t>& accumulator, Map<float>& erosion, Map<float>& deposition);

// Waves of trace and apply until no droplet of the batch is moving.
void run_waves(const ParallelErosion& engine, SpectralLayer& layer, DropletBatch& batch);

}  // namespace parallel_erosion
