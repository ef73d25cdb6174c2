// The blur driver: a separable box blur of fractional radius over a host grid, in place.
#pragma once

#include "blur/kernels/box_blur.h"

#include <tellus/tellus.h>

#include <cstdint>

namespace fastblur {

// Blurs data (params.width x params.height floats, row-major) in place at params.radius,
// `iterations` times (none when 0 or negative). Each iteration blurs the rows into a
// temporary grid, transposed, then its rows (the columns of data) back into data.
//
// Throws std::invalid_argument, before touching data, for a negative or NaN radius, a
// negative side, a grid of blur_kernels::kernel_cell_limit cells or more, or a null grid. A
// side of 0 or 1 leaves data as it is. Allocation failures throw std::bad_alloc before data is touched.
void fastblur(Parameters params, int32_t iterations, float* data);

// Four iterations at 0.35 x params.radius (the record's radius is what gets checked).
void fastblur(Parameters params, float* data);

// What both overloads run once the record is checked: `iterations` iterations at the radius
// (clamped here) with the given kernel; the overloads pass the dispatcher, benchmarks and
// tests a variant.
void blur_with_kernel(const Parameters& params, float radius, int32_t iterations, float* data,
                      blur_kernels::BoxBlurKernel kernel);

// The radius both passes can use: lowered to width / 2 - 1, then to height / 2 - 1, so that
// every line holds the whole window. A NaN stays NaN.
float clamped_radius(float radius, int32_t width, int32_t height);

}  // namespace fastblur
