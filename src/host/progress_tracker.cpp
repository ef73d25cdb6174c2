/*
 * Implements the tracker's setup, work planning, step reports and cancel query; constructing a
 * tracker also makes its table current_bridge.
 */
#include "host/progress_tracker.h"

#include "host/bridge.h"

ProgressTracker::ProgressTracker(const InteropBridge& table) : bridge(table) {
    step = 0.02;
    progress_fn = bridge.on_progress;
    total = 0.0;
    done = 0.0;
    next = 0.0;
    progress_fn(0.0);
    cancelled = false;
    current_bridge.replace(bridge);
}

// The mark restarts at the first step of the new total, whatever is already done: add_work(1000)
// sets next to 20.
void ProgressTracker::add_work(double amount) {
    total += amount;
    next = total * step;
}

void ProgressTracker::report_step() {
    next = next + total * step;
    progress_fn(done / total * 100.0);
}

void ProgressTracker::query_cancel() { cancelled = bridge.is_cancel_requested() != 0; }
