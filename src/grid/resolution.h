// Grid sizes. Resolution itself is part of the host boundary and declared in the public header.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>

// Number of cells of a grid of the given size, formed in 64-bit arithmetic.
constexpr int64_t cell_count(Resolution r) { return int64_t{r.width} * int64_t{r.height}; }
