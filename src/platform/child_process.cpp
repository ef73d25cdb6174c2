#include "platform/child_process.h"

#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

// posix_spawn's attribute and file-action objects, destroyed with this.
class SpawnSetup {
public:
    SpawnSetup() {
        error_ = posix_spawnattr_init(&attr_);
        if (error_ == 0) error_ = posix_spawn_file_actions_init(&actions_);
        if (error_ != 0) posix_spawnattr_destroy(&attr_);
    }
    ~SpawnSetup() {
        if (error_ == 0) {
            posix_spawn_file_actions_destroy(&actions_);
            posix_spawnattr_destroy(&attr_);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Descriptors: each lifted one onto 3, 4, ...; 0 to 2 on /dev/null; everything from
    // `first_closed` on closed. Signals: an empty mask and every action the default.
    int prepare(const std::vector<UniqueFd>& lifted, int first_closed) {
        int e = error_;
        for (size_t i = 0; i < lifted.size() && e == 0; ++i)
            e = posix_spawn_file_actions_adddup2(&actions_, lifted[i].get(), 3 + int(i));
        if (e == 0) e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        if (e == 0) e = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
        if (e == 0) e = posix_spawn_file_actions_adddup2(&actions_, 1, 2);
        if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        if (e == 0) e = posix_spawnattr_setsigmask(&attr_, &none);
        if (e == 0) e = posix_spawnattr_setsigdefault(&attr_, &all);
        if (e == 0) e = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        return e;
    }

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    int error_;
};

// argv or envp: pointers into the strings, null-terminated.
std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

ChildStatus decode(int status) {
    if (WIFEXITED(status)) return {ChildEnd::exited, WEXITSTATUS(status)};
    return {ChildEnd::signalled, WTERMSIG(status)};
}

// Blocks until the child is reaped. ECHILD means someone else collected it.
ChildStatus reap(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) return decode(status);
        if (r < 0 && errno == EINTR) continue;
        return {ChildEnd::ended, 0};
    }
}

// The C library's wrappers for pidfds are recent (and their header lacks C linkage for C++),
// so the system calls are made directly.
int open_pidfd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

// Signals through the pidfd where there is one, which cannot reach another process that took
// the number of a child already collected by the host.
void kill_child(pid_t pid, const UniqueFd& pidfd) {
    if (pidfd)
        ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
    else
        ::kill(pid, SIGKILL);
}

ChildStatus wait_for(pid_t pid, const std::function<ChildClock::time_point()>& deadline) {
    // A pidfd becomes readable when the child ends; without one (older kernels) the wait looks
    // every two milliseconds.
    UniqueFd pidfd(open_pidfd(pid));
    try {
        for (;;) {
            const ChildClock::time_point until = deadline();
            const ChildClock::time_point now = ChildClock::now();
            if (until <= now) {
                kill_child(pid, pidfd);
                reap(pid);
                return {ChildEnd::timed_out, 0};
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            if (pidfd) {
                pollfd p{pidfd.get(), POLLIN, 0};
                const int r = ::poll(&p, 1, int(std::min<decltype(left)>(left, 60000)));
                if (r > 0) return reap(pid);
                if (r < 0 && errno != EINTR) pidfd.reset();
            } else {
                int status = 0;
                const pid_t r = ::waitpid(pid, &status, WNOHANG);
                if (r == pid) return decode(status);
                if (r < 0 && errno != EINTR) return {ChildEnd::ended, 0};
                std::this_thread::sleep_for(std::min<ChildClock::duration>(until - now, std::chrono::milliseconds(2)));
            }
        }
    } catch (...) {
        kill_child(pid, pidfd);
        reap(pid);
        throw;
    }
}

}  // namespace

ChildStatus run_child(const ChildRequest& request, const std::function<ChildClock::time_point()>& deadline) {
    std::vector<std::string> argv_strings{request.program};
    argv_strings.insert(argv_strings.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(request.environment);

    // The inherited descriptors are first copied above every number they will take in the
    // child, so placing one there cannot overwrite another still to be placed.
    const int first_closed = 3 + int(request.inherited_fds.size());
    std::vector<UniqueFd> lifted;
    for (int fd : request.inherited_fds) {
        UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, first_closed));
        if (!copy) return {ChildEnd::not_started, errno};
        lifted.push_back(std::move(copy));
    }
    SpawnSetup setup;
    if (const int e = setup.prepare(lifted, first_closed); e != 0) return {ChildEnd::not_started, e};

    pid_t pid = 0;
    const int e = posix_spawn(&pid, request.program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data());
    lifted.clear();
    if (e != 0) return {ChildEnd::not_started, e};
    return wait_for(pid, deadline);
}

}  // namespace platform
