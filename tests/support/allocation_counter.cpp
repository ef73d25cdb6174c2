/*
 * This file replaces the global operator new and delete so that every allocation through them goes
 * through take and every release through give. take numbers each allocation, throws bad_alloc on
 * the armed number, and allocates with malloc or aligned_alloc. It then adds the allocator's
 * usable size to the held total and raises the peak. give subtracts that same usable size before
 * freeing, so held returns to its base. All counters are atomics shared by every thread.
 * restart_peak sets the baseline that peak_since_restart subtracts.
 */
#include "allocation_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> held_bytes{0};
std::atomic<int64_t> peak_bytes{0};
std::atomic<int64_t> base_bytes{0};
std::atomic<int64_t> allocation_count{0};
std::atomic<int64_t> failing_allocation{-1};  // the allocation number that fails, or -1

void count(void* p) {
    const int64_t size = int64_t(malloc_usable_size(p));
    const int64_t now = held_bytes.fetch_add(size) + size;
    int64_t peak = peak_bytes.load();
    // If another thread stores a larger peak, compare_exchange_weak reloads peak and the loop
    // stops as soon as now no longer exceeds it. Spurious failures simply retry.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void* take(size_t size, size_t alignment) {
    const int64_t number = allocation_count.fetch_add(1);
    int64_t failing = number;
    // The arming is one-shot. The exchange succeeds only when the armed number equals this
    // allocation's number, and it resets the arming to -1 before throwing.
    if (failing_allocation.compare_exchange_strong(failing, -1)) throw std::bad_alloc();
    // A zero-size request becomes 1 byte, so each allocation gets a pointer it can count.
    // aligned_alloc needs a multiple of the alignment, so 100 bytes at 64 is rounded up to 128.
    void* p = alignment <= alignof(std::max_align_t) ? std::malloc(size ? size : 1)
                                                     : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!p) throw std::bad_alloc();
    count(p);
    return p;
}

void give(void* p) noexcept {
    if (!p) return;
    held_bytes.fetch_sub(int64_t(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

namespace allocation_counter {

int64_t held() { return held_bytes.load(); }

void restart_peak() {
    base_bytes = held_bytes.load();
    peak_bytes = base_bytes.load();
}

int64_t peak_since_restart() { return peak_bytes.load() - base_bytes.load(); }

int64_t allocations() { return allocation_count.load(); }

// fetch_add in take returns the count before it increments, so arming with count 0 makes the very
// next allocation fail.
void fail_allocation_after(int64_t count) { failing_allocation = count < 0 ? -1 : allocation_count.load() + count; }

}  // namespace allocation_counter

void* operator new(size_t size) { return take(size, 0); }
void* operator new[](size_t size) { return take(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return take(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a) { return take(size, size_t(a)); }
// Nothrow new turns an armed failure or a null from malloc into nullptr. The array form delegates
// to this one.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return take(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, size_t) noexcept { give(p); }
void operator delete[](void* p, size_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
