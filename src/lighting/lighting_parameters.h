// Reading the lighting record: the copy the operations work on, which passes run, and the
// quantities derived from the grid size and scales.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>

namespace ispc_lighting {

// The record as the operations keep it: every flag byte read once, nonzero becoming 1, so the
// drivers and the composition kernel (which tests the lowest bit) agree.
inline Parameters copy_record(const Parameters& host) {
    Parameters p = host;
    p.sun_enabled = host.sun_enabled != 0;
    p.sky_enabled = host.sky_enabled != 0;
    p.shadows_enabled = host.shadows_enabled != 0;
    p.ao_enabled = host.ao_enabled != 0;
    p.skip_ao = host.skip_ao != 0;
    return p;
}

// Which passes a record asks for.
inline bool shadows_run(const Parameters& p) { return p.sun_enabled && p.shadows_enabled; }
inline bool ao_runs(const Parameters& p) { return p.sky_enabled && p.ao_enabled && !p.skip_ao; }
inline bool ao_supplied(const Parameters& p) { return p.sky_enabled && p.ao_enabled && p.skip_ao; }
inline bool hybrid_ao_runs(const Parameters& p) { return ao_runs(p) && p.use_hybrid_ao != 0; }
inline bool plain_ao_runs(const Parameters& p) { return ao_runs(p) && p.use_hybrid_ao == 0; }

// Horizontal size of one cell in world units.
inline float cell_size(const Parameters& p) { return p.extent / float(p.width); }

// The height, in stored height units, that a slope of 1 gains over one cell of a grid of the
// given width (one division by the product).
inline float ray_scale(const Parameters& p, int32_t grid_width) {
    return p.extent / (float(grid_width) * p.height_scale);
}
inline float ray_scale(const Parameters& p) { return ray_scale(p, p.width); }

// The z component handed to the normal kernel before normalisation.
inline float normal_z_term(const Parameters& p) { return (p.extent / float(p.width)) * 32.0f; }

}  // namespace ispc_lighting
