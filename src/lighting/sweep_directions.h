// Direction arrays of one sweep: per direction the vector towards the light, the start offsets
// of its rays inside their entry cells and optionally a weight.
#pragma once

#include "lighting/sample_set.h"

#include <cstdint>

namespace ispc_lighting {

struct SweepDirections {
    const float* dir_x = nullptr;
    const float* dir_y = nullptr;
    const float* dir_z = nullptr;
    const float* offset_x = nullptr;
    const float* offset_y = nullptr;
    const float* weights = nullptr;  // null: every direction weighs 1
    int32_t count = 0;
};

inline SweepDirections sweep_directions(const SampleSet& set, const float* weights = nullptr) {
    return {set.dir_x.data(), set.dir_y.data(), set.dir_z.data(), set.offset_x.data(), set.offset_y.data(),
            weights, set.size()};
}

}  // namespace ispc_lighting
