/*
 * Fills the three normal maps from a height grid, one kernel call per row in parallel.
 */
#include "lighting/normals.h"

#include "lighting/kernels/lighting_kernels.h"
#include "lighting/lighting_parameters.h"
#include "platform/parallel.h"

namespace ispc_lighting {

// The record comes by value, so coarser grids pass a copy with their own size.
void compute_normals(Parameters record, const float* heights, float* normal_x, float* normal_y, float* normal_z) {
    // Opposite signs for the two gradient factors.
    const float x_factor = -record.height_scale;
    const float y_factor = record.height_scale;
    const float z = normal_z_term(record);
    platform::parallel_for(0, record.height, [&](int64_t row) {
        lighting_kernels::normals_row(record.width, record.height, x_factor, y_factor, z, heights, normal_x, normal_y,
                                      normal_z, static_cast<int32_t>(row));
    });
}

}  // namespace ispc_lighting
