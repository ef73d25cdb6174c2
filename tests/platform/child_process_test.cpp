/*
 * Tests run_child. It must report how a child ended: an exit code, a signal, or the errno of a
 * failed start. It must kill and reap a child past its deadline, asking the deadline callback
 * again whenever the time it gave passes. The child must get only the requested environment and
 * descriptors. shell wraps a script in /bin/sh -c, in gives a fixed deadline, and Capture is a
 * temporary file the child writes to through a passed descriptor.
 */
#include "child_processes.h"

#include "platform/child_process.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

using platform::ChildClock;
using platform::ChildEnd;
using namespace std::chrono_literals;

// The third field is the environment (empty here) and the fourth the descriptors handed to the
// child.
platform::ChildRequest shell(const std::string& script, std::vector<int> fds = {}) {
    return {"/bin/sh", {"-c", script}, {}, std::move(fds)};
}

// The deadline is fixed when in is called, so every later ask returns the same time.
auto in(ChildClock::duration d) {
    const ChildClock::time_point t = ChildClock::now() + d;
    return [t] { return t; };
}

// A temporary file read back after the child wrote to it.
class Capture {
public:
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    int fd() const { return ::fileno(file_); }
    // pread from offset 0 ignores wherever the child left the file position. Up to 4096 bytes are
    // read, and a failed read gives an empty string.
    std::string text() const {
        std::string out(4096, '\0');
        const ssize_t n = ::pread(fd(), out.data(), out.size(), 0);
        out.resize(n > 0 ? size_t(n) : 0);
        return out;
    }

private:
    std::FILE* file_;
};

}  // namespace

TEST(ChildProcess, ReportsHowTheChildEnded) {
    platform::ChildStatus s = platform::run_child(shell("exit 7"), in(30s));
    EXPECT_EQ(s.end, ChildEnd::exited);
    EXPECT_EQ(s.code, 7);
    s = platform::run_child(shell("kill -ABRT $$"), in(30s));
    EXPECT_EQ(s.end, ChildEnd::signalled);
    EXPECT_EQ(s.code, SIGABRT);
    s = platform::run_child({"/nonexistent/program", {}, {}, {}}, in(30s));
    EXPECT_EQ(s.end, ChildEnd::not_started);
    EXPECT_EQ(s.code, ENOENT);
    EXPECT_TRUE(no_children());
}

TEST(ChildProcess, KillsAndReapsAChildPastItsDeadline) {
    const auto t0 = ChildClock::now();
    const platform::ChildStatus s = platform::run_child(shell("while :; do :; done"), in(200ms));
    EXPECT_EQ(s.end, ChildEnd::timed_out);
    EXPECT_GE(ChildClock::now() - t0, 200ms);
    EXPECT_LT(ChildClock::now() - t0, 5s);
    EXPECT_TRUE(no_children());
}

TEST(ChildProcess, AsksForTheDeadlineAgainWhenItPasses) {
    // The first answer lies 50 ms ahead, every later one 30 s: the child's half second is
    // granted.
    const auto t0 = ChildClock::now();
    int asked = 0;
    const platform::ChildStatus s =
        platform::run_child(shell("sleep 0.5"), [&] { return t0 + (asked++ == 0 ? 50ms : 30s); });
    EXPECT_EQ(s.end, ChildEnd::exited);
    EXPECT_EQ(s.code, 0);
    EXPECT_GE(asked, 2);
}

TEST(ChildProcess, GetsOnlyTheEnvironmentAndDescriptorsAskedFor) {
    Capture out;
    // A descriptor of this process without close-on-exec, which a plain fork and exec would pass on.
    platform::UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray);
    // From the expected text: fds 0 to 2 are /dev/null, the passed descriptor is fd 3, and neither
    // the stray descriptor nor the parent's variable reaches the child.
    const std::string script =
        "std=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$std\" >&3; "
        "env | grep -v '^PWD=' >&3; "
        "if [ -e /proc/$$/fd/" +
        std::to_string(stray.get()) + " ]; then echo stray >&3; fi";
    platform::ChildRequest request = shell(script, {out.fd()});
    request.environment = {"ONLY=this"};
    ::setenv("TELLUS_TEST_PARENT_VARIABLE", "1", 1);
    const platform::ChildStatus s = platform::run_child(request, in(30s));
    ::unsetenv("TELLUS_TEST_PARENT_VARIABLE");
    EXPECT_EQ(s.end, ChildEnd::exited);
    EXPECT_EQ(out.text(), "/dev/null\n/dev/null\n/dev/null\nONLY=this\n");
}

TEST(ChildProcess, EndsWhenTheHostCollectsItsChildren) {
    // The kernel reaps the child itself: its status is gone, its end is not.
    platform::ChildStatus s{};
    {
        ChildrenReapedByHost host;
        s = platform::run_child(shell("sleep 0.1; exit 3"), in(30s));
    }
    // The exit code 3 is lost to the host's reaping, so only the fact that the child ended is
    // reported.
    EXPECT_EQ(s.end, ChildEnd::ended);
}
