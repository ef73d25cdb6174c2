// Runs every registered step on a generated terrain and writes the results into out/.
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

// A deterministic ridged terrain from a few octaves of sines, heights in 0..1.
std::vector<float> generated_terrain(int n) {
    std::vector<float> h(size_t(n) * size_t(n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float u = float(x) / float(n), v = float(y) / float(n);
            float s = 0.0f, amp = 0.5f, f = 3.0f;
            for (int o = 0; o < 5; ++o) {
                s += amp * (1.0f - std::fabs(std::sin(f * u * 6.2831853f + 1.7f * float(o)) *
                                             std::cos(f * v * 6.2831853f + 0.9f * float(o))));
                amp *= 0.5f;
                f *= 2.03f;
            }
            const float dx = u - 0.5f, dy = v - 0.5f;
            h[size_t(y) * size_t(n) + size_t(x)] = std::clamp(s * (1.2f - 1.6f * (dx * dx + dy * dy)), 0.0f, 1.0f);
        }
    return h;
}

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
    demo.heights = generated_terrain(demo.size);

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
