// A memory cgroup made for one test, and a host program run inside it: how the library behaves
// when the group's limit, not the machine's memory, is what the kernel enforces.
#pragma once

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A memory cgroup made for one test inside this process's own group (so that it can only
// tighten what this process may use), limited to `limit` bytes and removed when the test ends.
// The v1 memory hierarchy is tried first, then v2. dir() is empty when this system does not
// let the test make one: not root, or no writable memory hierarchy (a v2 group whose parent
// has processes cannot take the memory controller).
class MemoryGroup {
public:
    explicit MemoryGroup(uint64_t limit) {
        std::ifstream cgroup("/proc/self/cgroup");
        std::string v1, v2, line;
        while (std::getline(cgroup, line)) {
            // "4:memory:/path" in the v1 memory hierarchy, "0::/path" in the v2 one.
            const size_t a = line.find(':'), b = line.find(':', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            const std::string path = line.substr(b + 1);
            if (line.compare(0, b + 1, "0::") == 0) v2 = "/sys/fs/cgroup" + path;
            std::istringstream controllers(line.substr(a + 1, b - a - 1));
            for (std::string name; std::getline(controllers, name, ',');)
                if (name == "memory") v1 = "/sys/fs/cgroup/memory" + path;
        }
        const std::pair<std::string, std::string> hierarchies[] = {{v1, "memory.limit_in_bytes"}, {v2, "memory.max"}};
        for (const auto& [parent, limit_file] : hierarchies) {
            if (parent.empty()) continue;
            const std::string dir = parent + "/tellus-test-" + std::to_string(::getpid());
            if (::mkdir(dir.c_str(), 0755) != 0) continue;
            std::ofstream file(dir + "/" + limit_file);
            if (file << limit << std::flush) {
                dir_ = dir;
                v1_ = parent == v1;
                return;
            }
            ::rmdir(dir.c_str());
        }
    }
    ~MemoryGroup() {
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    MemoryGroup(const MemoryGroup&) = delete;
    MemoryGroup& operator=(const MemoryGroup&) = delete;

    const std::string& dir() const { return dir_; }
    bool v1() const { return v1_; }

    // How many processes the kernel's out-of-memory killer has killed in the group (the
    // "oom_kill" line of v1's memory.oom_control or v2's memory.events); -1 when unknown.
    long long oom_kills() const {
        std::ifstream file(dir_ + (v1_ ? "/memory.oom_control" : "/memory.events"));
        std::string key;
        long long value = 0;
        while (file >> key >> value)
            if (key == "oom_kill") return value;
        return -1;
    }

private:
    std::string dir_;
    bool v1_ = false;
};

// How a program run in a group ended ("null" for status 0, "mesh" for 1, "exit N" for others,
// "killed by signal N"), and what it wrote to its standard output.
struct GroupRun {
    std::string end;
    std::string output;
};

// Runs `program` with `procs` (the group's cgroup.procs, which the program joins) and `args`,
// its standard output going to `output_file`, and waits for it.
inline GroupRun run_in_group(const std::string& program, const MemoryGroup& group, const std::vector<std::string>& args,
                             const std::string& output_file) {
    std::vector<std::string> words = {program, group.dir() + "/cgroup.procs"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {"not started", {}};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::ifstream out(output_file);
    GroupRun run{{}, std::string(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>())};
    if (WIFSIGNALED(status))
        run.end = "killed by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) <= 1)
        run.end = WEXITSTATUS(status) == 0 ? "null" : "mesh";
    else
        run.end = "exit " + std::to_string(WEXITSTATUS(status));
    return run;
}
