// Runs every registered step, the first of which generates the terrain, and writes the results into out/.
#include "demo.h"
#include "png_image.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A function-local static is built on first use, so it exists before any step's static initialiser
// in another file pushes into it.
std::vector<DemoStep*>& registry() {
    static std::vector<DemoStep*> steps;
    return steps;
}

// This holds the bar segments last drawn (0 to 20); -1 forces the next call to draw.
int last_bar = -1;
bool bar_open = false;  // a progress bar was printed and its line not yet ended

void end_progress_line() {
    if (!bar_open) return;
    std::printf("\n");
    bar_open = false;
}

void print_progress(double percent) {
    // Each segment stands for 5 percent, truncated: 37.5 percent gives 7 segments.
    const int filled = static_cast<int>(std::clamp(percent, 0.0, 100.0) / 5.0);
    // The bar is redrawn only when the segment count changes, which keeps frequent progress
    // reports from flooding the output.
    if (filled == last_bar) return;
    last_bar = filled;
    // The carriage return overwrites the previous bar on the same line.
    std::printf("\r  [%-20s] %5.1f%%", std::string(static_cast<size_t>(filled), '#').c_str(), percent);
    std::fflush(stdout);
    bar_open = true;
}

// Answering 0 lets erosion always run to its end.
uint8_t never_cancel() { return 0; }
void print_message(const char* text) { say("  message: %s\n", text); }
void note_reserved(int64_t bytes) { say("  reserving %.1f MiB\n", double(bytes) / 1048576.0); }
void note_released(int64_t) {}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: terrain_demo [side] [folder]\n"
                 "Makes a side x side terrain (default 512, at least 16) from an expression, corrects its\n"
                 "drainage, erodes it, carves rivers, blurs, shades and meshes it, and writes the images\n"
                 "(PNG), meshes (OBJ, glTF) and a point cloud (PLY) into folder (default out).\n");
}

// The side argument: a whole number, raised to at least 16.
bool parse_side(const char* text, int& side) {
    // errno is reset so that an out-of-range value from strtol can be seen.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // 46340 is the largest side whose square (2147395600) stays within 2^31 - 1 cells.
    if (end == text || *end != '\0' || errno != 0 || value > 46340) return false;
    // A negative value is clamped to 0 and then raised to 16, so "-5" and "8" both give 16.
    side = std::max(16, static_cast<int>(std::max(value, 0L)));
    return true;
}

}  // namespace

void finish_progress_bar() {
    if (!bar_open) return;
    // Resetting last_bar lets the full bar be drawn even when 20 segments are already shown. If no
    // bar is open, nothing is printed.
    last_bar = -1;
    print_progress(100.0);
    end_progress_line();
}

void say(const char* format, ...) {
    // Any open bar line is ended first, so the message starts on its own line.
    end_progress_line();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

DemoStep::DemoStep(int o, const char* n, bool (*r)(Demo&)) : order(o), name(n), run(r) { registry().push_back(this); }

void Demo::save_grey(const std::string& name, const std::vector<float>& cells) const {
    if (write_grey_png(path(name), cells, size, size)) say("  wrote %s\n", path(name).c_str());
    else say("  could not write %s\n", path(name).c_str());
}

int main(int argc, char** argv) {
    // Help is checked before the side is parsed, so it wins wherever it appears.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
    Demo demo;
    if (argc > 3 || (argc > 1 && !parse_side(argv[1], demo.size))) {
        usage(stderr);
        return 2;
    }
    if (argc > 2) demo.out_dir = argv[2];
    std::filesystem::create_directories(demo.out_dir);
    // Null slots get the library's do-nothing callbacks.
    demo.bridge = InteropBridge{&print_progress, &never_cancel, nullptr, nullptr,
                                &print_message,  &note_reserved, &note_released, nullptr};
    // The grid starts at zero; the first step fills it.
    demo.heights.assign(size_t(demo.size) * size_t(demo.size), 0.0f);

    say("terrain %d x %d\n", demo.size, demo.size);
    auto& steps = registry();
    // Steps with equal order keep the order in which they registered.
    std::stable_sort(steps.begin(), steps.end(), [](auto* a, auto* b) { return a->order < b->order; });
    for (DemoStep* step : steps) {
        say("%s\n", step->name);
        // The reset makes the new step's first progress report draw a bar.
        last_bar = -1;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = step->run(demo);
        if (ok) finish_progress_bar();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        say("  %s in %.0f ms\n", ok ? "done" : "FAILED", ms);
        // A failure stops the remaining steps and skips terrain.png.
        if (!ok) return 1;
    }
    demo.save_grey("terrain.png", demo.heights);
    return 0;
}
