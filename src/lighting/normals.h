// Surface normals of a height grid, per row through the normal kernel.
#pragma once

#include <tellus/tellus.h>

namespace ispc_lighting {

// Unit normals of the record's width x height grid with its scales: the gradient factors are
// -height_scale (x) and +height_scale (y), the z term (extent / width) * 32. Rows run in
// parallel. Coarser grids pass a copy of the record with their own width and height.
void compute_normals(Parameters record, const float* heights, float* normal_x, float* normal_y, float* normal_z);

}  // namespace ispc_lighting
