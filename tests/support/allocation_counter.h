// Counts the bytes this process holds through operator new (allocation_counter.cpp replaces the
// global operators): each allocation counts what the allocator made usable for it, so page
// rounding and headers are included.
#pragma once

#include <cstdint>

namespace allocation_counter {

// Bytes held now through operator new.
int64_t held();

// Starts a new peak at what is held now.
void restart_peak();

// The most bytes held at once since restart_peak(), above what was held then.
int64_t peak_since_restart();

}  // namespace allocation_counter
