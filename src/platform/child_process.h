// Running a helper program in a child process: started with posix_spawn (safe in a
// multithreaded process, unlike fork), without a shell, with an environment given whole and
// only the descriptors asked for; waited for up to a deadline that may move while it runs,
// killed when it overruns, and always reaped.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ChildRequest {
    std::string program;                   // path of the executable; no search through PATH
    std::vector<std::string> arguments;    // argv[1] onwards; argv[0] is the program path
    std::vector<std::string> environment;  // "NAME=value" entries: the child's whole environment
    std::vector<int> inherited_fds;        // become descriptors 3, 4, ... of the child
};

enum class ChildEnd {
    exited,       // code: the exit status
    signalled,    // code: the signal that ended it
    timed_out,    // the deadline passed; the child was killed and reaped
    ended,        // it ended, but its status was collected elsewhere (a host that reaps children)
    not_started,  // code: the errno of the failure
};

struct ChildStatus {
    ChildEnd end;
    int code;
};

using ChildClock = std::chrono::steady_clock;

// Starts the program and waits for it. Its standard input, output and error are /dev/null,
// every descriptor of this process other than inherited_fds is closed in it, its signal mask
// is empty and every signal has its default action. `deadline` is asked when the wait starts
// and again whenever its last answer has passed, so it may move later while the child runs;
// once an answer lies in the past the child is killed (SIGKILL). Returns only when the child is
// gone and reaped; every descriptor this call opened is closed.
ChildStatus run_child(const ChildRequest& request, const std::function<ChildClock::time_point()>& deadline);

}  // namespace platform
