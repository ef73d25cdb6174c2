/*
 * Runs callables on pthreads with a stack size the caller picks, and measures how much stack the
 * calling thread has left. StackThread hands a heap-held copy of the callable to the new thread,
 * which takes ownership and frees it when done; destruction joins. run_with_stack wraps the body
 * so that any exception is caught on the new thread, then rethrown after the join.
 * stack_left_at_least caches each thread's stack bounds and compares the current frame address
 * against them.
 */
#include "expressions/stack_thread.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace {

// The bounds of the calling thread's stack as the thread library reports them (for the main
// thread it reads /proc, so they are asked once per thread); both 0 when it cannot tell.
struct StackBounds {
    uintptr_t low = 0, high = 0;
};

StackBounds ask_stack_bounds() {
    StackBounds b;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return b;
    void* low = nullptr;
    std::size_t size = 0;
    if (::pthread_attr_getstack(&attr, &low, &size) == 0) {
        b.low = reinterpret_cast<uintptr_t>(low);
        b.high = b.low + size;
    }
    ::pthread_attr_destroy(&attr);
    return b;
}

void* run_body(void* arg) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

}  // namespace

StackThread::StackThread(std::size_t stack_bytes, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr)) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
    if (rc == 0) rc = ::pthread_create(&handle_, &attr, run_body, owned.get());
    ::pthread_attr_destroy(&attr);
    if (rc) throw std::system_error(rc, std::generic_category(), "pthread_create");
    // The callable is released only once the thread exists; on any earlier throw, owned still
    // frees it.
    owned.release();  // the thread owns it now
    joinable_ = true;
}

StackThread::StackThread(StackThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

StackThread::~StackThread() { join(); }

void StackThread::join() {
    if (joinable_) ::pthread_join(handle_, nullptr);
    // Cleared after joining, so a second join() or the destructor does nothing.
    joinable_ = false;
}

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    std::exception_ptr failure;
    // The catch keeps the body from throwing, as StackThread requires; failure is written before
    // the join and only read after it.
    StackThread thread(stack_bytes, [&] {
        try {
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

bool stack_left_at_least(std::size_t bytes) {
    thread_local const StackBounds bounds = ask_stack_bounds();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // Bounds of 0 and 0 fail the first two tests, so an unknown stack reads as false. Example: low
    // 0x1000 and frame 0x201000 leave 0x200000 bytes (2 MiB).
    return here > bounds.low && here <= bounds.high && here - bounds.low >= bytes;
}
