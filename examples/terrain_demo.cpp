// Runs every registered step, the first of which generates the terrain, and writes the results into out/.
#include "demo.h"
#include "png_image.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<DemoStep*>& registry() {
    static std::vector<DemoStep*> steps;
    return steps;
}

int last_bar = -1;

void print_progress(double percent) {
    const int filled = static_cast<int>(std::clamp(percent, 0.0, 100.0) / 5.0);
    if (filled == last_bar) return;
    last_bar = filled;
    std::printf("\r  [%-20s] %5.1f%%", std::string(static_cast<size_t>(filled), '#').c_str(), percent);
    std::fflush(stdout);
}

uint8_t never_cancel() { return 0; }
void print_message(const char* text) { std::printf("\n  message: %s\n", text); }
void note_reserved(int64_t bytes) { std::printf("  reserving %.1f MiB\n", double(bytes) / 1048576.0); }
void note_released(int64_t) {}

}  // namespace

DemoStep::DemoStep(int o, const char* n, bool (*r)(Demo&)) : order(o), name(n), run(r) { registry().push_back(this); }

void Demo::save_grey(const std::string& name, const std::vector<float>& cells) const {
    if (write_grey_png(path(name), cells, size, size)) std::printf("  wrote %s\n", path(name).c_str());
    else std::printf("  could not write %s\n", path(name).c_str());
}

int main(int argc, char** argv) {
    Demo demo;
    if (argc > 1) demo.size = std::max(16, std::atoi(argv[1]));
    if (argc > 2) demo.out_dir = argv[2];
    std::filesystem::create_directories(demo.out_dir);
    demo.bridge = InteropBridge{&print_progress, &never_cancel, nullptr, nullptr,
                                &print_message,  &note_reserved, &note_released, nullptr};
    demo.heights.assign(size_t(demo.size) * size_t(demo.size), 0.0f);

    std::printf("terrain %d x %d\n", demo.size, demo.size);
    auto& steps = registry();
    std::stable_sort(steps.begin(), steps.end(), [](auto* a, auto* b) { return a->order < b->order; });
    for (DemoStep* step : steps) {
        std::printf("%s\n", step->name);
        last_bar = -1;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = step->run(demo);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("\n  %s in %.0f ms\n", ok ? "done" : "FAILED", ms);
        if (!ok) return 1;
    }
    demo.save_grey("terrain.png", demo.heights);
    return 0;
}
