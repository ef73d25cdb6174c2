// The mesh port's block loops: indices in blocks of a fixed size, and grid rows in bands, the
// blocks or bands in parallel.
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

// Calls f(first_row, end_row) for consecutive bands of rows covering [0, rows), the bands in
// parallel. For passes in which a band also reads (and recomputes) the row before it: bands of
// up to `most` rows keep that extra row a small part of the work, and at least 64 bands (when
// there are that many rows) keep every thread busy.
template <class F>
void for_row_bands(uint64_t rows, const F& f, uint64_t most = 32) {
    const uint64_t band = std::clamp<uint64_t>(rows / 64, 1, most);
    platform::parallel_for(0, int64_t((rows + band - 1) / band), [&](int64_t b) {
        const uint64_t first = uint64_t(b) * band;
        f(first, std::min(rows, first + band));
    });
}

}  // namespace mesh_port
