// The host callback table as the library keeps it: default callbacks, null-slot repair, and
// process-wide copies that are replaced whole and read as consistent copies.
#pragma once

#include <tellus/tellus.h>

#include <atomic>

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
// readers take a whole copy, so a call never sees half of one table and half of another. The
// lock is a flag guarding a 64-byte copy, so neither call can throw.
class BridgeStore {
public:
    constexpr BridgeStore() = default;

    void replace(const InteropBridge& table) noexcept {
        lock();
        table_ = table;
        unlock();
    }

    InteropBridge get() const noexcept {
        lock();
        const InteropBridge copy = table_;
        unlock();
        return copy;
    }

private:
    void lock() const noexcept {
        while (busy_.test_and_set(std::memory_order_acquire)) busy_.wait(true, std::memory_order_relaxed);
    }
    void unlock() const noexcept {
        busy_.clear(std::memory_order_release);
        busy_.notify_one();
    }

    mutable std::atomic_flag busy_;
    InteropBridge table_ = default_bridge;
};

// The table of the most recent operation that stored one; memory releases and the blur
// exports report through it.
extern constinit BridgeStore current_bridge;
