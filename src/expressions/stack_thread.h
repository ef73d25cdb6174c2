// Threads with a stack of the size the caller chooses, rather than the default that the host's
// stack limit sets (std::thread cannot be given one).
#pragma once

#include <cstddef>
#include <functional>

#include <pthread.h>

class StackThread {
public:
    // Starts body on a new thread with a stack of stack_bytes. body must not throw. Throws
    // std::system_error when the thread cannot be started (body is then not run).
    StackThread(std::size_t stack_bytes, std::function<void()> body);
    ~StackThread();  // joins
    StackThread(StackThread&& other) noexcept;
    StackThread& operator=(StackThread&&) = delete;
    StackThread(const StackThread&) = delete;
    StackThread& operator=(const StackThread&) = delete;

    void join();

private:
    pthread_t handle_{};
    bool joinable_ = false;
};

// Runs body on a new thread with a stack of stack_bytes and waits for it; an exception that
// body throws is rethrown here.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// Whether the calling thread's stack has at least `bytes` left below the caller's frame; false
// when that cannot be told (a stack the thread library does not know of, as a coroutine's).
bool stack_left_at_least(std::size_t bytes);
