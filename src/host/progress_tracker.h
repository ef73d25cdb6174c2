// Progress bookkeeping of the long operations: turns finished work units into a percentage
// and reports it every time another 2 % of the planned work is done.
#pragma once

#include <tellus/tellus.h>

struct ProgressTracker {
    InteropBridge bridge;
    double done = 0.0;
    double total = 0.0;
    double next = 0.0;
    double step = 0.02;
    void (*progress_fn)(double) = nullptr;
    bool cancelled = false;

    // Copies the (already sanitised) table, reports 0.0, then makes the table current.
    explicit ProgressTracker(const InteropBridge& table);

    // More planned work; the next report is due at 2 % of the new total.
    void add_work(double amount);

    // Finished work; reports done / total * 100 when the next mark is reached, moving the
    // mark one step. Inline, so that loops advancing once per cell pay only the test.
    void advance(double amount) {
        done += amount;
        if (done >= next) report_step();
    }

    // Asks the host, through this tracker's own table, whether to stop; stores the answer.
    void query_cancel();

private:
    // Moves the mark one step and reports done / total * 100.
    void report_step();
};
