// The host callback table as the library keeps it: default callbacks, null-slot repair, and
// process-wide copies that are replaced whole and read as consistent copies.
#pragma once

#include <tellus/tellus.h>

#include <mutex>

void default_callback_progress(double);
uint8_t default_is_cancel_requested();
void default_callback_message(const char*);
void default_callback_memory(int64_t);

// The table of callbacks that do nothing (is_cancel_requested answers no).
constexpr InteropBridge default_bridge{&default_callback_progress, &default_is_cancel_requested, nullptr, nullptr,
                                       &default_callback_message,  &default_callback_memory,     &default_callback_memory,
                                       nullptr};

// A copy of the host's table with every null slot that the library may call replaced by its
// default; a null table gives the defaults.
InteropBridge sanitize_bridge(const InteropBridge* host);

// A process-wide copy of a callback table. Writers replace all 64 bytes under a lock and
// readers take a whole copy, so a call never sees half of one table and half of another.
class BridgeStore {
public:
    constexpr BridgeStore() = default;

    void replace(const InteropBridge& table) {
        std::lock_guard lock(mutex_);
        table_ = table;
    }

    InteropBridge get() const {
        std::lock_guard lock(mutex_);
        return table_;
    }

private:
    mutable std::mutex mutex_;
    InteropBridge table_ = default_bridge;
};

// The table of the most recent operation that stored one; memory releases and the blur
// exports report through it.
extern constinit BridgeStore current_bridge;
