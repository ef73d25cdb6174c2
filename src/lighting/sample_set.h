// A set of ray directions for the sweeps: per direction the vector towards the light and the
// start offsets of its rays inside their entry cells; optionally a weight per direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ispc_lighting {

struct SampleSet {
    std::vector<float> dir_x, dir_y, dir_z;
    std::vector<float> offset_x, offset_y;

    // All five vectors to n entries, new entries 0.
    void resize(size_t n) {
        dir_x.resize(n);
        dir_y.resize(n);
        dir_z.resize(n);
        offset_x.resize(n);
        offset_y.resize(n);
    }
    int32_t size() const { return static_cast<int32_t>(dir_x.size()); }

    void set(size_t i, float x, float y, float z, float ox, float oy) {
        dir_x[i] = x;
        dir_y[i] = y;
        dir_z[i] = z;
        offset_x[i] = ox;
        offset_y[i] = oy;
    }
};

}  // namespace ispc_lighting
