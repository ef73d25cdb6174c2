// What the erosion engine accepts. The export checks its input with this before any grid is
// touched; a rejected call writes nothing.
#pragma once

#include <tellus/tellus.h>

namespace parallel_erosion {

// Rejected: a null height, flow, deposition or erosion grid; a side below 1 or more cells than
// the signed 32-bit range holds; a terrain or feature size that is not finite and above 0; a
// level count that is not finite; and, when the shape pass runs (shape_strength above 0 and
// iterations above 0), the fields from which it cannot give finite heights.
bool input_accepted(const Parameters& p, const float* heights, const float* flow, const float* deposition,
                    const float* erosion);

}  // namespace parallel_erosion
