// Running part of a test in a forked child whose memory and time are capped, for inputs that
// could hang the process or take the machine's memory: such a fault then ends the child, and
// the test that asked for it fails, instead of hanging or killing the test process.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

struct CappedChildEnd {
    enum class How { exited, signalled, over_memory, over_time, not_started } how;
    int code;  // the exit status, or the signal

    bool succeeded() const { return how == How::exited && code == 0; }
    std::string describe() const {
        switch (how) {
            case How::exited:
                return "exited with " + std::to_string(code);
            case How::signalled:
                return "killed by signal " + std::to_string(code);
            case How::over_memory:
                return "killed over its memory cap";
            case How::over_time:
                return "killed at its time limit";
            case How::not_started:
                return "fork failed";
        }
        return {};
    }
};

namespace capped_child_detail {

// Virtual and resident bytes of a process, from /proc/<pid>/statm ("self" for this one).
inline bool statm(const std::string& pid, uint64_t& virtual_bytes, uint64_t& resident_bytes) {
    std::ifstream in("/proc/" + pid + "/statm");
    uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return false;
    const auto page = uint64_t(::sysconf(_SC_PAGE_SIZE));
    virtual_bytes = size * page;
    resident_bytes = resident * page;
    return true;
}

}  // namespace capped_child_detail

// Runs body() in a fork of this process; its return value becomes the fork's exit status (an
// exception, 125). The body reports only through that status (or the text of
// run_text_in_capped_child): assertions in it do not reach the test. The fork is killed once
// its resident memory exceeds this process's by more than `memory_bytes` (watched every few
// milliseconds), or once `time` has passed. Outside AddressSanitizer builds (whose shadow
// reservations rule it out) its address space is also limited, to this process's plus four
// times `memory_bytes`: a backstop that lets the fork grow past the watched cap, so that growth
// is seen rather than turned into an allocation failure that the body might survive; the
// processes it starts inherit this limit. Returns once the fork is reaped.
inline CappedChildEnd run_in_capped_child(const std::function<int()>& body, uint64_t memory_bytes,
                                          std::chrono::milliseconds time) {
    using How = CappedChildEnd::How;
    uint64_t virtual_bytes = 0, resident_bytes = 0;
    if (!capped_child_detail::statm("self", virtual_bytes, resident_bytes)) return {How::not_started, 0};
    const auto deadline = std::chrono::steady_clock::now() + time;
    const pid_t pid = ::fork();
    if (pid < 0) return {How::not_started, errno};
    if (pid == 0) {
#ifndef __SANITIZE_ADDRESS__
        const rlimit cap{virtual_bytes + 4 * memory_bytes, virtual_bytes + 4 * memory_bytes};
        if (::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(126);
#endif
        int status = 125;
        try {
            status = body();
        } catch (...) {
        }
        std::_Exit(status);
    }
    const auto end_with = [pid](How how) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return CappedChildEnd{how, 0};
    };
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return {How::exited, WEXITSTATUS(status)};
            return {How::signalled, WTERMSIG(status)};
        }
        uint64_t child_virtual = 0, child_resident = 0;
        if (capped_child_detail::statm(std::to_string(pid), child_virtual, child_resident) &&
            child_resident > resident_bytes + memory_bytes)
            return end_with(How::over_memory);
        if (std::chrono::steady_clock::now() > deadline) return end_with(How::over_time);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct CappedChildText {
    CappedChildEnd end;
    std::string text;  // what the body returned; empty unless the fork exited with 0
};

// run_in_capped_child for a body that reports a text: the fork hands the text back through a
// temporary file and exits with 0.
inline CappedChildText run_text_in_capped_child(const std::function<std::string()>& body, uint64_t memory_bytes,
                                                std::chrono::milliseconds time) {
    std::FILE* channel = std::tmpfile();
    if (!channel) return {{CappedChildEnd::How::not_started, errno}, {}};
    CappedChildText result{run_in_capped_child(
                               [&] {
                                   const std::string text = body();
                                   const bool written =
                                       std::fwrite(text.data(), 1, text.size(), channel) == text.size();
                                   return written && std::fflush(channel) == 0 ? 0 : 124;
                               },
                               memory_bytes, time),
                           {}};
    if (result.end.succeeded()) {
        std::rewind(channel);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, channel)) > 0;) result.text.append(buffer, n);
    }
    std::fclose(channel);
    return result;
}
