// The lighting processor behind ShadeIspc: one object per call, built over the host's grids,
// run once and destroyed.
#pragma once

#include "grid/map.h"
#include "host/progress_tracker.h"

#include <tellus/tellus.h>

#include <cstdint>
#include <vector>

namespace ispc_lighting {

class Lighting {
public:
    // Reports progress 0.0 through the table (and makes it current), copies the record with its
    // flags read once, views the host grids and allocates the three normal maps. The tint
    // pointers may be null; grids whose pass the flags leave off may be null as well.
    Lighting(const Parameters& record, float* heights, float* diffuse, float* shadow, float* ao, float* red,
             float* green, float* blue, float* red_tint, float* green_tint, float* blue_tint,
             const InteropBridge& bridge);

    // Normals and diffuse light alongside the sample sets, then the shadow and ambient-
    // occlusion sweeps the flags ask for, then the composed colours.
    void shade();

    // Sun light integrated over the record's range of days, traced at half resolution and
    // upsampled into every cell of out. Needs no object and reports no progress.
    static void SunLightIntegral(Parameters record, float* heights, float* out, const InteropBridge& bridge);

    ProgressTracker progress;
    Parameters params;
    Map<float> heights;
    Map<float> red, green, blue;
    Map<float> red_tint, green_tint, blue_tint;
    Map<float> normal_x, normal_y, normal_z;
    Map<float> diffuse;
    Map<float> shadow;
    Map<float> ao;
    std::vector<float> shadow_dir_x, shadow_dir_y, shadow_dir_z, shadow_offset_x, shadow_offset_y;
    std::vector<float> ao_dir_x, ao_dir_y, ao_dir_z, ao_offset_x, ao_offset_y;
    int32_t ao_direction_count = 0;
    int32_t ao_total = 0;
    int32_t shadow_sample_count = 0;

private:
    void prepare_surface();
    void prepare_samples();
    void compute_normals();
    void compute_diffuse_light();
    void compose_light();
    void setup_shadow_samples();
    void setup_ao_directions();
    void raytrace_shadows();
    void raytrace_ao();
    void hybrid_ao();
};

}  // namespace ispc_lighting
