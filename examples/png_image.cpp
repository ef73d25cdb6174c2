/*
 * Turns float grids into PNG files with libpng. Grey grids are stretched over their finite range
 * to 16-bit samples, and RGB grids are clamped to 0..1 and quantised to 8 bits per channel. Both
 * pass their packed bytes to one writer that sets the header and writes the rows, and each returns
 * false if the file cannot be opened or written.
 */
#include "png_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>

namespace {

// Takes row y from pixels at offset y * row_bytes, so pixels must hold height rows of that stride.
bool write_png(const std::string& path, int width, int height, int color_type, int bit_depth,
               const std::vector<uint8_t>& pixels, size_t row_bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // After an error, libpng jumps back to this setjmp, which frees the structures and closes the
    // file.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bit_depth, color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, pixels.data() + size_t(y) * row_bytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // fclose can fail while flushing, so its result is part of the success.
    return std::fclose(f) == 0;
}

// A NaN fails the v > 0 test and gives 0, like any value at or below 0. A value of 0.5 gives
// lround(127.5) = 128, and values above 1 give 255.
uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    return static_cast<uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f));
}

}  // namespace

bool write_grey_png(const std::string& path, const std::vector<float>& cells, int width, int height) {
    // The range comes from finite cells only. If there is none, or all are equal, the scale is 0
    // and every sample is 0.
    float lo = INFINITY, hi = -INFINITY;
    for (float v : cells)
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // For a range of 2..4, a cell of 3 maps to 1 * 32767.5 and is stored as 32767 after
    // truncation. The clamp keeps rounding at the top end within 16 bits.
    const float scale = hi > lo ? 65535.0f / (hi - lo) : 0.0f;
    // Two bytes per cell, and cells must hold width * height values to fill every row.
    std::vector<uint8_t> pixels(cells.size() * 2);
    for (size_t i = 0; i < cells.size(); ++i) {
        const float v = std::isfinite(cells[i]) ? (cells[i] - lo) * scale : 0.0f;
        const auto q = static_cast<uint16_t>(std::clamp(v, 0.0f, 65535.0f));
        pixels[2 * i] = static_cast<uint8_t>(q >> 8);  // PNG stores 16-bit samples big-endian
        pixels[2 * i + 1] = static_cast<uint8_t>(q & 0xFF);
    }
    return write_png(path, width, height, PNG_COLOR_TYPE_GRAY, 16, pixels, size_t(width) * 2);
}

bool write_rgb_png(const std::string& path, const std::vector<float>& r, const std::vector<float>& g,
                   const std::vector<float>& b, int width, int height) {
    // The sizes of r decide the pixel count, so g and b must be at least as long.
    std::vector<uint8_t> pixels(r.size() * 3);
    for (size_t i = 0; i < r.size(); ++i) {
        pixels[3 * i] = to_byte(r[i]);
        pixels[3 * i + 1] = to_byte(g[i]);
        pixels[3 * i + 2] = to_byte(b[i]);
    }
    return write_png(path, width, height, PNG_COLOR_TYPE_RGB, 8, pixels, size_t(width) * 3);
}
