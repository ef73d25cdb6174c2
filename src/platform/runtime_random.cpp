/*
 * Keeps one generator state per thread, starting at 1, and steps it on each draw.
 */
#include "platform/runtime_random.h"

namespace platform {

namespace {
thread_local uint32_t random_state = 1;
}

void runtime_srand(uint32_t seed) { random_state = seed; }

int runtime_rand() {
    random_state = random_state * 214013u + 2531011u;
    return static_cast<int>((random_state >> 16) & 0x7FFFu);
}

}  // namespace platform
