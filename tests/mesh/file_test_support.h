// Helpers for the mesh file tests: a scratch folder, whole-file reads, small meshes, and a
// guard that keeps the process-wide tables on callbacks that outlive the test.
#pragma once

#include "host/bridge.h"
#include "mesh/mesh_record.h"
#include "mesh/regular_mesher.h"

#include <tellus/tellus.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("tellus_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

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
