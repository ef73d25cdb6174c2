// Test helpers about the children of this process.
#pragma once

#include <cerrno>

#include <signal.h>
#include <sys/wait.h>

// True when this process has no child left to reap.
inline bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Makes the process behave like a host that lets the kernel collect its children (SIGCHLD
// ignored) for the lifetime of the object: a child's exit status is then lost to waitpid.
class ChildrenReapedByHost {
public:
    ChildrenReapedByHost() {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGCHLD, &ignore, &old_);
    }
    ~ChildrenReapedByHost() { ::sigaction(SIGCHLD, &old_, nullptr); }
    ChildrenReapedByHost(const ChildrenReapedByHost&) = delete;
    ChildrenReapedByHost& operator=(const ChildrenReapedByHost&) = delete;

private:
    struct sigaction old_ = {};
};
