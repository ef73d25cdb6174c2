#include "erosion/directions.h"

#include <cmath>
#include <random>
#include <utility>

namespace parallel_erosion {

namespace {

// A uniform index in [0, i] from the generator: draws are rejected while they fall in the
// incomplete last block of 2^32 - 1 values, unless that block is complete.
uint32_t draw_index(std::mt19937& gen, uint32_t i) {
    constexpr uint32_t max = 0xFFFFFFFFu;
    const uint32_t bound = i + 1;
    for (;;) {
        const uint32_t r = static_cast<uint32_t>(gen());
        if (r / bound < max / bound || max % bound == i) return r % bound;
    }
}

}  // namespace

std::vector<float2> make_directions(uint32_t count, uint32_t seed) {
    std::vector<float2> table(count);
    const float step = 6.2831855f / static_cast<float>(count);
    for (uint32_t k = 0; k < count; ++k) {
        const float angle = static_cast<float>(k) * step;
        table[k] = float2(std::cos(angle), std::sin(angle));
    }
    std::mt19937 gen(seed);
    for (uint32_t i = 1; i < count; ++i) {
        const uint32_t j = draw_index(gen, i);
        if (j != i) std::swap(table[i], table[j]);
    }
    return table;
}

}  // namespace parallel_erosion
