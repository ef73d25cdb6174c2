// Point clouds written as PLY (ASCII or binary little-endian) or XYZ text.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>
#include <string>

// Copies count packed float triples and writes them with write_point_cloud. Throws
// std::invalid_argument for null points with a nonzero count.
bool save_point_cloud(const std::string& path, const float* points, uint32_t count, const ExportSettings* settings);

// Writes the points in output space, (X, height, Z) per point, by the extension exactly "ply"
// (header, then binary little-endian floats when settings.binary, else text lines) or "xyz"
// (text lines only). Text lines end with CR LF, the binary header's with LF. Only x0, y0, x1,
// y1, scale, centre and binary are read; equal extents are not widened. False for any other
// extension (no file is created) and when the file cannot be opened, written or closed.
bool write_point_cloud(const std::string& path, const interopmesh::Vec3* points, uint32_t count,
                       const ExportSettings& settings);
