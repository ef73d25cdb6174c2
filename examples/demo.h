// The example host: a terrain pipeline driven only through the library's exports. Each step
// lives in its own file and registers itself with an order number; main runs them in order.
#pragma once

#include <tellus/tellus.h>

#include <string>
#include <vector>

struct Demo {
    int size = 512;                 // side of the square terrain
    std::string out_dir = "out";    // where images and meshes go
    std::vector<float> heights;     // the terrain, size * size cells, updated by the steps
    InteropBridge bridge{};         // prints a progress bar, counts memory reports

    std::string path(const std::string& name) const { return out_dir + "/" + name; }
    // Writes a grey PNG of a size x size grid and says so.
    void save_grey(const std::string& name, const std::vector<float>& cells) const;
};

// Prints like printf, first ending a progress bar line if one is open, so that every message
// starts on a line of its own.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Call when an export that draws a progress bar has returned with success: an open bar is
// drawn full and its line ended. Exports need not report 100 % (the OBJ writer's last report
// can be 95 %, a short erosion run's 97 %): their return is what says they are done.
void finish_progress_bar();

struct DemoStep {
    int order;
    const char* name;
    bool (*run)(Demo&);  // false stops the pipeline with an error
    DemoStep(int order, const char* name, bool (*run)(Demo&));
};
