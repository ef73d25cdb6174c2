// One level of the erosion pyramid. The base layer views the host's grids; every coarser layer
// owns its grids, built by halving its parent. When a coarser layer is built its parent keeps
// the detail the halving lost, and after the coarse layer has been eroded the parent is
// rebuilt from it plus that detail.
#pragma once

#include "grid/map.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <memory>

struct SpectralLayer {
    using FloatGrid = std::unique_ptr<Map<float>>;
    using IntGrid = std::unique_ptr<Map<int>>;

    FloatGrid height;
    FloatGrid flow;        // droplet visit counts
    FloatGrid scratch;     // height change of a shape pass; 0 between passes
    FloatGrid deposition;
    FloatGrid erosion;
    FloatGrid detail;      // height minus the upsampled child; only while a child exists
    // A wave's contributions per cell, signed fixed point with 24 fraction bits, in 64 bits:
    // terrain with heights in the thousands carves hundreds of height units at a point and
    // sums billions of 2^-24 units in a cell within one wave.
    std::unique_ptr<Map<int64_t>> accumulator;
    IntGrid pending;       // contributions of a wave recorded and not yet delivered
    IntGrid weight;        // a wave's contribution weights per cell (at most 24 per droplet)
    FloatGrid mask;        // null in runs without a mask
    FloatGrid wetness;     // only with a mask
    FloatGrid wetness_next;
    Resolution resolution{0, 0};
    SpectralLayer* parent = nullptr;

    // The base layer over the host's grids (mask may be null; it is only read).
    SpectralLayer(Resolution r, float* heights, const float* mask_cells, float* flow_cells, float* deposition_cells,
                  float* erosion_cells);

    // The next coarser layer of parent: halved heights (and sharpened halved mask), zeroed
    // working grids; fills parent's detail grid.
    explicit SpectralLayer(SpectralLayer* parent_layer);

    SpectralLayer(const SpectralLayer&) = delete;
    SpectralLayer& operator=(const SpectralLayer&) = delete;

    // Rebuilds every cell of the parent's height, deposition and erosion (and, for M = 1, its
    // two wetness grids) from this layer's eroded grids and the parent's detail; ratio is this
    // layer's cell length in height units. Parallel over the parent's rows.
    template <int M>
    void reconstruct_previous_layer(float ratio);

private:
    void make_working_grids();

    // One parent row of reconstruct_previous_layer.
    template <int M>
    void reconstruct_row(float ratio, int y);
};
