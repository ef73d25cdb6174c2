// Fractal 3-D simplex noise: simplex noise summed over octaves as fractional Brownian motion
// (each octave doubles the frequency and halves the amplitude), normalised so that the sum of
// the octave amplitudes is 1. Evaluation is a pure function of the settings and the position,
// so one generator may be read from many threads at once.
#pragma once

#include <cstdint>

namespace platform {

// One octave of 3-D simplex noise at (x, y, z) for a seed, in [-1, 1]. The lattice gradients
// are chosen by hashing the seed with the corner coordinates, so there is no table to share.
float simplex_noise(int32_t seed, float x, float y, float z);

class FractalNoise {
public:
    static constexpr float lacunarity = 2.0f;
    static constexpr float gain = 0.5f;

    void set_frequency(float f) { frequency_ = f; }
    void set_seed(int32_t s) { seed_ = s; }
    // At least one octave; the bound (one over the sum of the octave amplitudes) follows.
    void set_octaves(int n);

    float frequency() const { return frequency_; }
    int32_t seed() const { return seed_; }
    int octaves() const { return octaves_; }
    float fractal_bound() const { return bound_; }

    // The fractal sum at (x, y, z) in noise space (the frequency already applied).
    float fractal(float x, float y, float z) const;

    // Writes exactly `count` values, out[x] = fractal(x * f, row * f, 0) for x = 0 .. count - 1,
    // with f the frequency. Nothing outside out[0 .. count - 1] is touched.
    void fill_row(float* out, int count, int row) const;

private:
    float frequency_ = 0.01f;
    int32_t seed_ = 1337;
    int octaves_ = 3;
    float bound_ = 1.0f / 1.75f;
};

}  // namespace platform
