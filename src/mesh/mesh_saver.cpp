/*
 * Saves a mesh as OBJ or, for any other extension, through the mesh library, after reporting a
 * memory estimate that is held in a MemoryReservation for the whole call.
 */
#include "mesh/mesh_saver.h"

#include "host/bridge.h"
#include "host/memory_reservation.h"
#include "mesh/file_extension.h"
#include "mesh/mesh_record.h"
#include "mesh/obj_writer.h"
#include "mesh/scene_export.h"

#include <algorithm>
#include <exception>

bool save_mesh(const std::string& path, interopmesh::Mesh* mesh, ExportSettings* settings, const InteropBridge* table) {
    // For example, 1,000 vertices and 2,000 triangles give 16,000 + 64,000 + 8 bytes, below the
    // minimum, so the minimum is reported.
    const uint64_t estimate = std::max<uint64_t>(mesh_byte_count(*mesh), uint64_t{minimum_memory_estimate});
    current_bridge.replace(*table);
    table->on_memory_reserved(static_cast<int64_t>(estimate));
    mesh_bridge.replace(*table);
    // A zero-extent box such as x0 = x1 = 2 becomes x0 = 2, x1 = 3.
    if (settings->x1 == settings->x0 && settings->y1 == settings->y0) {
        settings->x1 = settings->x1 + 1.0f;
        settings->y1 = settings->y1 + 1.0f;
    }
    MemoryReservation reservation(static_cast<int64_t>(estimate));
    try {
        if (file_extension(path) == "obj") {
            table->on_progress(0.3);
            return write_obj(path, *mesh, *settings);
        }
        const ExportScene scene = build_export_scene(*mesh, *settings);
        const ExportSettings copy = *settings;
        return export_scene(scene.get(), path, copy);
    } catch (const std::exception&) {
        return false;
    }
}
