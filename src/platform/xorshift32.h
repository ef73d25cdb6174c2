// xorshift32: Marsaglia's 32-bit xorshift (shifts 13, 17, 5) with a multiplicative output
// mapping to [0, 1]. Erosion hashes droplet slots with it; lighting draws its sample sets.
#pragma once

#include <cstdint>

struct xorshift32 {
    static constexpr uint32_t default_seed = 0xA2351342u;

    uint32_t state = default_seed;

    // One step of the state.
    static constexpr uint32_t step(uint32_t z) {
        z ^= z << 13;
        z ^= z >> 17;
        z ^= z << 5;
        return z;
    }

    // float(z * 0x2545F381 mod 2^32) * 2^-32: the product rounded to the nearest float, so
    // the value reaches 1.0 for products of at least 2^32 - 128.
    static float to_unit(uint32_t z) { return static_cast<float>(z * 0x2545F381u) * 2.3283064e-10f; }

    // Advances the state and returns the value it maps to.
    float next() {
        state = step(state);
        return to_unit(state);
    }
};
