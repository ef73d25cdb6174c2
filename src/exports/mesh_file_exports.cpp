// Mesh exports that read and write files, and point-cloud meshing.
#include "host/bridge.h"
#include "mesh/mesh_loader.h"
#include "mesh/mesh_saver.h"
#include "mesh/point_cloud_mesher.h"
#include "mesh/point_cloud_writer.h"

#include <tellus/tellus.h>

#include <string>

TELLUS_API interopmesh::Mesh* MeshPort_PointCloudToMesh(const float* points, uint32_t count, uint8_t normals,
                                                        const InteropBridge* table) {
    // Points may be null only when count is zero; the check runs before any bridge is sanitized.
    if (count != 0 && !points) return nullptr;
    try {
        return point_cloud_to_mesh(points, count, normals != 0, sanitize_bridge(table));
    } catch (...) {
        return nullptr;
    }
}

TELLUS_API interopmesh::Mesh* MeshPort_Load(const char* path, const InteropBridge* table) {
    if (!path) return nullptr;
    try {
        // The path is copied into a std::string inside the try, so a throw from the copy still
        // ends as null.
        const std::string file(path);
        return load_mesh(file, sanitize_bridge(table));
    } catch (...) {
        return nullptr;
    }
}

TELLUS_API bool MeshPort_Save(const char* path, interopmesh::Mesh* mesh, const ExportSettings* settings,
                              const InteropBridge* table) {
    if (!path || !mesh || !settings) return false;
    try {
        const std::string file(path);
        // The saver gets a pointer to this local copy of the settings and to a local sanitized
        // table, both living until save_mesh returns.
        ExportSettings copy = *settings;
        const InteropBridge bridge = sanitize_bridge(table);
        return save_mesh(file, mesh, &copy, &bridge);
    } catch (...) {
        return false;
    }
}

TELLUS_API bool MeshPort_SavePointCloud(const char* path, const float* points, uint32_t count,
                                        const ExportSettings* settings) {
    // Takes no callback table, so save_point_cloud is handed only the copied settings and the
    // points; points may be null only with count zero.
    if (!path || !settings || (count != 0 && !points)) return false;
    try {
        const std::string file(path);
        const ExportSettings copy = *settings;
        return save_point_cloud(file, points, count, &copy);
    } catch (...) {
        return false;
    }
}
