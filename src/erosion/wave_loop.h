// The loop over the droplets of one wave (and over the spawn slots of an iteration, which
// hand out buffer slots the same way). Waves are short and many (dozens per iteration,
// most of them holding few droplets), so how a wave is split matters more than in a loop over
// grid rows: a small wave runs on the calling thread, where it costs less than waking the
// workers and joining them, and a large one is split into chunks of a set number of droplets,
// each chunk a unit of work stealing.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <cstdint>

namespace parallel_erosion {

// Waves of fewer droplets than this run on the calling thread.
constexpr int32_t serial_wave_limit = 64;

// Droplets per chunk of a parallel wave.
constexpr int32_t wave_chunk = 16;

// Calls chunk(begin, end) over [0, k) in disjoint chunks, on the calling thread alone when k
// is below serial_wave_limit. The chunks of a parallel wave run in any order on any thread.
template <class Chunk>
void for_wave_chunks(int32_t k, const Chunk& chunk) {
    if (k <= 0) return;
    if (k < serial_wave_limit) {
        chunk(0, k);
        return;
    }
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<int32_t>(0, k, wave_chunk),
                              [&chunk](const oneapi::tbb::blocked_range<int32_t>& r) { chunk(r.begin(), r.end()); });
}

}  // namespace parallel_erosion
