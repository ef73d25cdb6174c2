// Helpers for the mesh file tests: a scratch folder, whole-file reads, small meshes, and a
// guard that keeps the process-wide tables on callbacks that outlive the test.
#pragma once

#include "scratch_dir.h"
#include "whole_file.h"

#include "host/bridge.h"
#include "mesh/mesh_record.h"
#include "mesh/regular_mesher.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A width x height regular-grid mesh of the given heights (row-major), unit height scale.
inline MeshRecord grid_mesh(uint32_t width, uint32_t height, std::vector<float> heights = {}) {
    if (heights.empty()) heights.assign(size_t(width) * height, 0.0f);
    mesh_port::Parameters p{};
    p.width = width;
    p.height = height;
    p.height_divisor = 1.0f;
    p.height_multiplier = 1.0f;
    return MeshRecord(mesh_port::heightmap_to_mesh(heights.data(), p, default_bridge));
}

// Settings (0, 0, 1, 1), scale 1, everything else off.
inline ExportSettings unit_settings() {
    ExportSettings s{};
    s.x1 = 1.0f;
    s.y1 = 1.0f;
    s.scale = 1.0f;
    return s;
}

// Stores a table in mesh_bridge and current_bridge for the test and the defaults afterwards,
// so no later code calls into a recorder that no longer exists.
class BridgeScope {
public:
    explicit BridgeScope(const InteropBridge& table) {
        mesh_bridge.replace(table);
        current_bridge.replace(table);
    }
    ~BridgeScope() {
        mesh_bridge.replace(default_bridge);
        current_bridge.replace(default_bridge);
    }
};
