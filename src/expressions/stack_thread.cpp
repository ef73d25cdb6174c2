#include "expressions/stack_thread.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace {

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
    owned.release();  // the thread owns it now
    joinable_ = true;
}

StackThread::StackThread(StackThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

StackThread::~StackThread() { join(); }

void StackThread::join() {
    if (joinable_) ::pthread_join(handle_, nullptr);
    joinable_ = false;
}

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    std::exception_ptr failure;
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
