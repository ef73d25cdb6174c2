// A callback table for tests that records every call with its value and calling thread.
// Host callbacks take no context, so each live recorder gets its own set of static callback
// functions (up to four recorders at once); tables of different recorders are therefore
// distinguishable, which shows through which table the library reported.
#pragma once

#include <tellus/tellus.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CallbackEvent {
    enum Kind { progress, cancel_query, message, reserved, released };
    Kind kind;
    double value;      // percent for progress, bytes for reserved / released
    std::string text;  // the message text
    std::thread::id thread;
    int64_t bytes = 0;  // reserved / released: the exact byte count (value rounds above 2^53)
};

class RecordingBridge {
public:
    RecordingBridge();
    ~RecordingBridge();
    RecordingBridge(const RecordingBridge&) = delete;
    RecordingBridge& operator=(const RecordingBridge&) = delete;

    // The table to hand to the library; its third, fourth and eighth slots are null.
    const InteropBridge* table() const { return &table_; }

    // is_cancel_requested answers yes from its n-th call on (1 = the first call); 0 never.
    void cancel_from_query(int n) { cancel_from_ = n; }

    std::vector<CallbackEvent> events() const;
    std::vector<CallbackEvent> events_of(CallbackEvent::Kind kind) const;
    std::vector<double> progress_values() const;
    // "reserved 100", "progress 0", ...: the sequence of calls, for order checks.
    std::vector<std::string> sequence() const;
    // True when every recorded call came from the given thread.
    bool all_on_thread(std::thread::id id) const;
    void clear();

    // Called by the static callbacks.
    void record(CallbackEvent::Kind kind, double value, std::string text = {}, int64_t bytes = 0);
    uint8_t answer_cancel();

private:
    int slot_;
    InteropBridge table_;
    int cancel_from_ = 0;
    int cancel_queries_ = 0;
    mutable std::mutex mutex_;
    std::vector<CallbackEvent> events_;
};
