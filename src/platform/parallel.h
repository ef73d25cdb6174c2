// The library's parallel loop: oneTBB's parallel_for with automatic partitioning and work
// stealing, one call of the body per index, the calling thread taking part.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstdint>

namespace platform {

template <class Body>
void parallel_for(int64_t begin, int64_t end, const Body& body) {
    if (begin >= end) return;
    if (end - begin == 1) {
        body(begin);
        return;
    }
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<int64_t>(begin, end),
                              [&body](const oneapi::tbb::blocked_range<int64_t>& r) {
                                  for (int64_t i = r.begin(); i != r.end(); ++i) body(i);
                              });
}

}  // namespace platform
