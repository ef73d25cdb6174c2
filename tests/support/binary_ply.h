// A mesh saved as binary little-endian PLY by the mesh library's exporter, positions as a
// save with extent 1 and scale 1 writes them.
#pragma once

#include "mesh/scene_export.h"

#include <tellus/tellus.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <string>

inline bool save_binary_ply(const interopmesh::Mesh& mesh, const std::string& path) {
    ExportSettings settings{};
    settings.x1 = settings.y1 = settings.scale = 1.0f;
    const ExportScene scene = build_export_scene(mesh, settings);
    Assimp::Exporter exporter;
    return exporter.Export(scene.get(), "plyb", path) == aiReturn_SUCCESS;
}
