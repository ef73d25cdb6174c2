// The library's own 15-bit seeded generator: seed, then draw integers 0..32767. Each thread
// has its own state, so draws on one thread never disturb another's sequence. The step is the
// classic linear congruential one, which gives the same sequence for a seed on every platform.
#pragma once

#include <cstdint>

namespace platform {

// Largest value runtime_rand returns.
inline constexpr int runtime_rand_max = 32767;

// Restarts the calling thread's sequence from seed. A thread that never seeds starts from 1.
void runtime_srand(uint32_t seed);

// Advances the calling thread's state (s = s * 214013 + 2531011) and returns (s >> 16) & 0x7FFF.
int runtime_rand();

}  // namespace platform
