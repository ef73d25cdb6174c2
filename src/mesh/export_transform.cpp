/*
 * Fills an ExportTransform from the export settings, copying the corner coordinates and scale, and
 * picks the texture-coordinate scale and offset from the mesh's grid, or leaves them as identity
 * when it has none.
 */
#include "mesh/export_transform.h"

#include <cmath>

ExportTransform make_export_transform(const ExportSettings& settings, const interopmesh::Mesh& mesh) {
    ExportTransform t{};
    t.offset = settings.centre ? -0.5f : 0.0f;
    t.extent = std::fabs(settings.x0 - settings.x1);
    t.height_factor = t.extent * settings.scale;
    t.scale = settings.scale;
    t.x0 = settings.x0;
    t.y0 = settings.y0;
    t.x1 = settings.x1;
    t.y1 = settings.y1;
    t.write_uvs = settings.write_uvs;
    t.keep_v = settings.flip_v == 0;
    if (!has_texel_grid(mesh.grid)) {
        t.u_scale = t.v_scale = 1.0f;
        t.u_offset = t.v_offset = 0.0f;
    } else {
        const float gw = static_cast<float>(mesh.grid.width), gh = static_cast<float>(mesh.grid.height);
        // With width 4, u_scale is 0.75 and u_offset 0.125, so x = 1 gives u = 0.875, the centre
        // of the last texel.
        t.u_scale = (gw - 1.0f) / gw;
        t.v_scale = (gh - 1.0f) / gh;
        t.u_offset = 0.5f / gw;
        t.v_offset = 0.5f / gh;
    }
    return t;
}
