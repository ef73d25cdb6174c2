/*
 * Maps points into output space and writes them as PLY or XYZ through TextFileWriter. The format
 * is chosen from the extension before the file is opened.
 */
#include "mesh/point_cloud_writer.h"

#include "mesh/file_extension.h"
#include "mesh/text_file_writer.h"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

struct PointTransform {
    float x0, y0, x1, y1, offset, scale, height_factor;

    // For x0 = 0, x1 = 10, scale 2 and centre set: out_x(0.5) = ((10 * 0.5 + 0) - 0.5) * 2 = 9.
    // height_factor = |10 - 0| * 2 = 20, so z = 0.1 gives height 2.
    PointTransform(const ExportSettings& s)
        : x0(s.x0), y0(s.y0), x1(s.x1), y1(s.y1), offset(s.centre ? -0.5f : 0.0f), scale(s.scale),
          height_factor(std::fabs(s.x1 - s.x0) * s.scale) {}

    float out_x(float x) const { return (((x1 - x0) * x + x0) + offset) * scale; }
    float out_h(float z) const { return height_factor * z; }
    float out_z(float y) const { return (((y1 - y0) * y + y0) + offset) * scale; }
};

void put_text_point(TextFileWriter& out, const PointTransform& t, const interopmesh::Vec3& p) {
    out.put_float(t.out_x(p.x));
    out.put(' ');
    // Height, taken from z, is the second output coordinate, and the input y becomes the third.
    out.put_float(t.out_h(p.z));
    out.put(' ');
    out.put_float(t.out_z(p.y));
    out.put("\r\n");
}

}  // namespace

bool write_point_cloud(const std::string& path, const interopmesh::Vec3* points, uint32_t count,
                       const ExportSettings& settings) {
    const std::string_view extension = file_extension(path);
    const bool ply = extension == "ply", xyz = extension == "xyz";
    if (!ply && !xyz) return false;
    const PointTransform t(settings);
    TextFileWriter out(path);
    if (!out.is_open()) return false;
    if (ply) {
        const bool binary = settings.binary != 0;
        // Binary PLY header lines end with LF; ASCII header lines end with CR LF, as the point
        // lines do.
        const std::string_view eol = binary ? "\n" : "\r\n";
        out.put("ply");
        out.put(eol);
        out.put(binary ? "format binary_little_endian 1.0" : "format ascii 1.0");
        out.put(eol);
        out.put("element vertex ");
        out.put_uint(count);
        out.put(eol);
        for (const char* line : {"property float x", "property float y", "property float z", "end_header"}) {
            out.put(line);
            out.put(eol);
        }
        if (binary) {
            for (uint32_t i = 0; i < count; ++i) {
                // Each vertex is written as three raw floats, in the same order as the text lines.
                const float xyz3[3] = {t.out_x(points[i].x), t.out_h(points[i].z), t.out_z(points[i].y)};
                out.put_bytes(xyz3);
            }
            // Binary PLY returns here; ASCII PLY falls through to the text loop that XYZ uses.
            return out.close();
        }
    }
    for (uint32_t i = 0; i < count; ++i) put_text_point(out, t, points[i]);
    return out.close();
}

bool save_point_cloud(const std::string& path, const float* points, uint32_t count, const ExportSettings* settings) {
    if (count != 0 && !points) throw std::invalid_argument("null point array");
    std::unique_ptr<interopmesh::Vec3[]> copy(new interopmesh::Vec3[count]);
    // Repacks the packed triples into Vec3 elements for write_point_cloud.
    for (size_t i = 0; i < count; ++i) copy[i] = {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    return write_point_cloud(path, copy.get(), count, *settings);
}
