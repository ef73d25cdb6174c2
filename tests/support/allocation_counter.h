// Counts the bytes this process holds through operator new (allocation_counter.cpp replaces the
// global operators): each allocation counts what the allocator made usable for it, so page
// rounding and headers are included. It can also make one chosen allocation fail, for tests of
// what code does when memory runs out part way.
#pragma once

#include <cstdint>

namespace allocation_counter {

// Bytes held now through operator new.
int64_t held();

// Starts a new peak at what is held now.
void restart_peak();

// The most bytes held at once since restart_peak(), above what was held then.
int64_t peak_since_restart();

// Allocations made through operator new so far (nothrow ones included).
int64_t allocations();

// Makes the allocation `count` allocations from now (0: the next one) fail as if memory had run
// out, once; a negative count disarms it.
void fail_allocation_after(int64_t count);

}  // namespace allocation_counter
