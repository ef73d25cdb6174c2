// The Gaussian resolution pyramid of the river operations. The top level works on the host's
// height grid; each coarser level halves the side and keeps, in its finer level, the detail
// that the halving lost, so that coarse-scale changes can be carried back up with the fine
// detail intact. A level also owns the working grids of the flood, the traces and the filters.
#pragma once

#include "grid/map.h"
#include "grid/vector_types.h"
#include "rivers/flood_queue.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <memory>

namespace rivers {

struct RiversContext;

struct PyramidLevel {
    // The top level: a view over the host's side x side heights. Reserves side * side flood
    // queue entries (a square beyond 2^31 - 1 throws std::length_error).
    PyramidLevel(int side, float* heights, bool use_noise);
    // A level of half the finer level's size, filled by downsampling the finer level; leaves
    // the finer level's detail grid(s) set.
    explicit PyramidLevel(PyramidLevel* finer);

    PyramidLevel(const PyramidLevel&) = delete;
    PyramidLevel& operator=(const PyramidLevel&) = delete;

    std::unique_ptr<Map<float>> accumulation;  // trace visits per cell; 0
    std::unique_ptr<Map<float>> carve;         // change of the working surface, never positive; 0
    std::unique_ptr<Map<float>> scratch;       // ping-pong target of the filters; 0
    std::unique_ptr<Map<float>> base_carve;    // change of the base surface; 0; null without noise
    std::unique_ptr<Map<float2>> flow;         // drainage direction per cell; (0, 0)
    FloodQueue queue;                          // the flood's heap
    std::unique_ptr<Map<int2>> receivers;      // the neighbour each cell drains to; uninitialised
    std::unique_ptr<Map<unsigned char>> state; // flood state 0 unvisited, 1 queued, 2 done
    std::unique_ptr<Map<float>> detail;        // height minus the upsampled coarser height
    std::unique_ptr<Map<float>> height;        // working surface; a host view on the top level
    Resolution resolution{0, 0};
    PyramidLevel* finer = nullptr;             // null on the top level; not owned
    bool has_coarser = true;                   // false on the coarsest level
    std::unique_ptr<Map<float>> base;          // terrain without noise; null without noise
    std::unique_ptr<Map<float>> base_detail;   // detail of the base; null without noise
    int32_t index = 0;                         // 0 on top, +1 per coarser level
    bool use_noise = false;

private:
    void allocate_maps();
};

// Number of pyramid levels for a side: trunc(ln(side) / ln2f - 3 + offset) in double, with
// ln2f the single-precision ln 2 widened (so a side of 2^k gives k - 4 + offset). Clamped to
// [0, floor(log2(side)) + 1] so that no level ends up with a side below 1; 0 for side < 1.
int level_count(int side, int offset);

// The value of a coarse map at fine cell (x, y): the expand step of a Gaussian pyramid, the
// coarse cells within two fine cells weighted by the kernel and divided by the weights used.
// Coarse indices are clamped to the map.
float upsample_at(const Map<float>& coarse, int x, int y);

// One row of a coarser map from its finer map: the 5 x 5 kernel around (2x, 2 * row), indices
// clamped to the finer map, divided by the kernel's sum.
void downsample_row(const Map<float>& fine, Map<float>& coarse, int row);

// Fills the new level's height (and base) from its finer level, row-parallel.
void downsample_level(PyramidLevel& level);

// Sets the finer level's detail (and base detail) against the new level, row-parallel.
void compute_detail(PyramidLevel& level);

// Writes the coarse level's result into its finer level: height = upsampled height + detail;
// with noise, base = upsampled base + detail, a negative detail damped by
// e^(-0.25 * upsampled visits). Row-parallel; the coarse level is not changed.
void upsample_into_finer(const PyramidLevel& coarse);

// Sets every cell to value: one memory clear when both components are zero, otherwise a
// parallel store over the cells.
void fill_map(Map<float2>& map, float2 value);

// Builds count - 1 coarser levels below context.level (none when count <= 1), announcing each
// new level's cell count as work, and marks the coarsest level as such.
void build_pyramid(RiversContext& context, int count);

// Upsamples context.level into its finer level, deletes it, and moves to the finer level.
void release_coarsest_level(RiversContext& context);

}  // namespace rivers
