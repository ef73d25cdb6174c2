// Writing grids as PNG images for the example host.
#pragma once

#include <string>
#include <vector>

// A grey image of a float grid, its range stretched to 0..65535 (16 bits).
bool write_grey_png(const std::string& path, const std::vector<float>& cells, int width, int height);

// An RGB image from three float grids of values in 0..1 (8 bits per channel).
bool write_rgb_png(const std::string& path, const std::vector<float>& r, const std::vector<float>& g,
                   const std::vector<float>& b, int width, int height);
