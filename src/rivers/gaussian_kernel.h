// The 5 x 5 Gaussian weights of the river pyramid. A constant table: it never changes, so
// concurrent runs share it without writing it.
#pragma once

namespace rivers {

struct GaussianKernel {
    float weights[5][5];
    float sum;  // the 25 weights added in row order
};

namespace detail {
constexpr GaussianKernel make_gaussian5x5() {
    GaussianKernel k{{{0.003765f, 0.015019f, 0.023792f, 0.015019f, 0.003765f},
                      {0.015019f, 0.059912f, 0.094907f, 0.059912f, 0.015019f},
                      {0.023792f, 0.094907f, 0.150342f, 0.094907f, 0.023792f},
                      {0.015019f, 0.059912f, 0.094907f, 0.059912f, 0.015019f},
                      {0.003765f, 0.015019f, 0.023792f, 0.015019f, 0.003765f}},
                     0.0f};
    for (const auto& row : k.weights)
        for (float w : row) k.sum += w;
    return k;
}
}  // namespace detail

inline constexpr GaussianKernel gaussian5x5 = detail::make_gaussian5x5();

}  // namespace rivers
