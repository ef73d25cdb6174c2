// The mesh port's block loop: indices in blocks of a fixed size, the blocks in parallel.
#pragma once

#include "platform/parallel.h"

#include <algorithm>
#include <cstdint>

namespace mesh_port {

// Calls f(i) once for every first <= i < last. Block k covers first + k * step up to (but
// excluding) min(last, first + (k + 1) * step) in increasing order; blocks run in parallel.
// One block runs directly on the calling thread; an empty range calls nothing.
template <class F>
void parallel_for(int64_t first, int64_t last, int64_t step, const F& f) {
    if (step <= 0 || last <= first) return;
    const int64_t blocks = (last - first + step - 1) / step;
    auto block = [&](int64_t k) {
        const int64_t begin = first + k * step;
        const int64_t end = std::min(last, begin + step);
        for (int64_t i = begin; i < end; ++i) f(i);
    };
    if (blocks == 1) {
        block(0);
        return;
    }
    platform::parallel_for(0, blocks, block);
}

}  // namespace mesh_port
