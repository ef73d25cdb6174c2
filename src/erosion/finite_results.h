// Keeping the results of a run only when they are finite. The engine erodes the host's grids in
// place; some finite records (a strong shape pass, a huge slope weight) still make it overshoot
// until heights overflow, and no list of settings catches every such record. So the grids are
// copied before the run, scanned after it, and put back when any cell is NaN or infinite.
#pragma once

#include "platform/large_array.h"

#include <tellus/tellus.h>

#include <cstdint>

namespace parallel_erosion {

// The four grids a request writes, each size.width x size.height floats, row-major.
struct ResultGrids {
    Resolution size;
    float* heights;
    float* flow;
    float* deposition;
    float* erosion;
};

// True when every cell of the four grids is finite. A parallel scan.
bool results_finite(const ResultGrids& grids);

// A copy of the four grids that can be written back over them.
class ResultSnapshot {
public:
    // Copies the grids, in parallel.
    explicit ResultSnapshot(const ResultGrids& grids);

    ResultSnapshot(const ResultSnapshot&) = delete;
    ResultSnapshot& operator=(const ResultSnapshot&) = delete;

    // Writes the copies back, so that every grid holds the bytes it held when copied.
    void restore() const;

private:
    ResultGrids grids_;
    int64_t cells_;
    platform::LargeArray<float> copy_;  // the four grids, one after the other
};

// Runs one request over the grids (mask may be null; table must already be sanitised) and
// returns true when the run finished with every cell of every grid finite. A finished run that
// left a value that is not finite gives false and the grids as they were before the call; so
// does a run that throws (an allocation failing part way), which rethrows after putting the
// grids back. A cancelled run gives false and keeps what it wrote, as the engine leaves it.
bool erode_keeping_finite_results(const Parameters& record, const ResultGrids& grids, const float* mask,
                                  const InteropBridge& table);

}  // namespace parallel_erosion
