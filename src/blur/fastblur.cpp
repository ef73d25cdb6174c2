#include "blur/fastblur.h"

#include "blur/kernels/box_blur.h"
#include "platform/large_array.h"
#include "platform/parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace fastblur {

namespace {

// Lines per task of a pass's parallel loop: the lines the kernel walks together, in one call,
// once a pass has lines enough to keep every thread busy with such tasks; 16 (one 64-byte
// line of floats) below that.
constexpr int32_t wide_task_lines = blur_kernels::kernel_band_lines;
constexpr int32_t narrow_task_lines = 16;
constexpr int32_t wide_tasks_from = 2048;

void check(const Parameters& params, const float* data) {
    if (!(params.radius >= 0.0f)) throw std::invalid_argument("blur radius is negative or NaN");
    if (params.width < 0 || params.height < 0) throw std::invalid_argument("blur grid side is negative");
    if (int64_t{params.width} * params.height >= blur_kernels::kernel_cell_limit)
        throw std::invalid_argument("blur grid holds too many cells");
    if (data == nullptr) throw std::invalid_argument("blur grid is null");
}

// Blurs every line of src (lines x line_length) into dst, transposed (line_length x lines).
// Line l lands in column l of dst. The tasks start where a column of the first destination
// row starts a 64-byte line (the lines before the first such column go first, as a short
// task), so that the rows a task writes consist of whole lines that no other task shares.
void blur_pass(blur_kernels::BoxBlurKernel kernel, const float* src, float* dst, int32_t line_length, int32_t lines,
               float radius) {
    const int32_t task_lines = lines >= wide_tasks_from ? wide_task_lines : narrow_task_lines;
    const auto misalignment = static_cast<int32_t>(reinterpret_cast<uintptr_t>(dst) % 64);
    const int32_t lead = misalignment % 4 != 0 ? 0 : std::min(lines, (64 - misalignment) % 64 / 4);
    const int64_t lead_tasks = lead > 0 ? 1 : 0;
    const int64_t tasks = lead_tasks + (int64_t{lines} - lead + task_lines - 1) / task_lines;
    platform::parallel_for(0, tasks, [&](int64_t task) {
        if (task < lead_tasks) {
            kernel(src, dst, line_length, lines, radius, 0, lead);
            return;
        }
        const int32_t first = lead + static_cast<int32_t>(task - lead_tasks) * task_lines;
        kernel(src, dst, line_length, lines, radius, first, std::min(task_lines, lines - first));
    });
}

}  // namespace

void blur_with_kernel(const Parameters& params, float radius, int32_t iterations, float* data,
                      blur_kernels::BoxBlurKernel kernel) {
    const int32_t width = params.width, height = params.height;
    if (width <= 1 || height <= 1) return;  // no line holds a window
    radius = clamped_radius(radius, width, height);
    // The temporary grid, on huge pages when large, so that the scattered rows each pass
    // writes or reads cost few page walks.
    platform::LargeArray<float> transposed(static_cast<size_t>(width) * static_cast<size_t>(height));
    const size_t bytes = transposed.size() * sizeof(float);
    platform::advise_huge_pages(transposed.data(), bytes);
    if (iterations > 0) platform::touch_huge_pages(transposed.data(), bytes);
    for (int32_t i = 0; i < iterations; ++i) {
        blur_pass(kernel, data, transposed.data(), width, height, radius);
        blur_pass(kernel, transposed.data(), data, height, width, radius);
    }
}

float clamped_radius(float radius, int32_t width, int32_t height) {
    const float by_width = static_cast<float>(width) * 0.5f - 1.0f;
    if (radius > by_width) radius = by_width;
    const float by_height = static_cast<float>(height) * 0.5f - 1.0f;
    if (radius > by_height) radius = by_height;
    return radius;
}

void fastblur(Parameters params, int32_t iterations, float* data) {
    check(params, data);
    blur_with_kernel(params, params.radius, iterations, data, &blur_kernels::box_blur_transposed);
}

void fastblur(Parameters params, float* data) {
    check(params, data);
    blur_with_kernel(params, params.radius * 0.35f, 4, data, &blur_kernels::box_blur_transposed);
}

}  // namespace fastblur
