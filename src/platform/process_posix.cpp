/*
 * Implements the process runner with posix_spawnp. startChild prepares the child's standard
 * streams, signal state, process group and environment and starts it; run reads its pipe until the
 * end or the deadline and then waits for its exit status, while spawn leaves that wait to a
 * detached thread. Standard input is always /dev/null.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

// The process's own environment list, ended by a null pointer.
extern char** environ;

namespace vorla::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The inherited environment with the caller's entries appended; an appended entry
// replaces an inherited one of the same name.
std::vector<std::string> childEnvironment(const ChildSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // The name is the part before the first "="; an entry without one is all name.
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : spec.extraEnv) replaced = replaced || k == name;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : spec.extraEnv) env.push_back(k + "=" + v);
    return env;
}

std::string startErrorText(const std::string& program, int err) {
    if (err == ENOENT) return "exec: \"" + program + "\": executable file not found in $PATH";
    return "fork/exec " + program + ": " + std::strerror(err);
}

struct Spawned {
    pid_t pid = -1;
    int readFd = -1;  // -1 when no output is collected
    int error = 0;
};

Spawned startChild(const ChildSpec& spec, bool collect) {
    Spawned s;
    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 actions give it a copy as its
    // output, and that copy does not carry the flag.
    if (collect && ::pipe2(fds, O_CLOEXEC) != 0) {
        s.error = errno;
        return s;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (collect) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (spec.mergeStderr)
            posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a kill at the deadline takes its children too.
    posix_spawnattr_setpgroup(&attr, 0);
    // An empty mask so the child does not inherit signals the agent blocks, while SIGPIPE, SIGINT
    // and SIGTERM go back to their default actions even if the agent ignores them.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv[0] is the program as given; argStore and envStore keep the strings alive until the
    // spawn call returns.
    std::vector<std::string> argStore;
    argStore.push_back(spec.program);
    argStore.insert(argStore.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = childEnvironment(spec);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // posix_spawnp searches PATH when the program has no slash, and returns an error number
    // instead of setting errno.
    int rc = ::posix_spawnp(&s.pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes its write end at once, so a read sees end of file once the child and its
    // descendants close theirs.
    if (collect) ::close(fds[1]);
    if (rc != 0) {
        if (collect) ::close(fds[0]);
        s.pid = -1;
        s.error = rc;
        return s;
    }
    s.readFd = collect ? fds[0] : -1;
    return s;
}

class PosixProcessRunner : public ProcessRunner {
public:
    ChildResult run(const ChildSpec& spec) override {
        ChildResult result;
        if (spec.program.empty()) {
            result.startError = "exec: no command";
            return result;
        }
        Spawned child = startChild(spec, true);
        if (child.pid < 0) {
            result.startError = startErrorText(spec.program, child.error);
            return result;
        }
        result.started = true;
        // Without a timeout the deadline is the far future and poll waits without limit.
        const auto deadline = spec.timeout ? Clock::now() + *spec.timeout : Clock::time_point::max();
        char buf[4096];
        bool killed = false;
        for (;;) {
            int waitMs = -1;
            if (spec.timeout) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    // The negative pid sends SIGKILL to the whole process group made for the
                    // child.
                    if (!killed) {
                        ::kill(-child.pid, SIGKILL);
                        killed = true;
                        result.timedOut = true;
                    }
                    // A descendant that left the group may still hold the pipe:
                    // after the kill, give the output a short grace and stop.
                    waitMs = 200;
                } else {
                    // Each wait is capped at 60 seconds; the loop then recomputes the time left.
                    waitMs = static_cast<int>(std::min<long long>(left, 60'000));
                }
            }
            pollfd p{child.readFd, POLLIN, 0};
            int pr = ::poll(&p, 1, waitMs);
            if (pr < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A quiet poll before the deadline just loops; after the kill it ends the read.
            if (pr == 0) {
                if (killed) break;
                continue;
            }
            ssize_t n = ::read(child.readFd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes means every write end is closed; a read error also ends the loop.
            if (n <= 0) break;
            result.output.append(buf, static_cast<std::size_t>(n));
        }
        ::close(child.readFd);
        // A child ended by a signal reports 128 plus its number, so one killed at the deadline
        // gives 137; any other status leaves -1.
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.exitCode = 128 + WTERMSIG(status);
        return result;
    }

    Result<void> spawn(const ChildSpec& spec) override {
        Spawned child = startChild(spec, false);
        if (child.pid < 0) return fail(startErrorText(spec.program, child.error));
        pid_t pid = child.pid;
        // The detached thread only waits for the child, so its status is collected and it does not
        // stay a zombie.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
};

}  // namespace

std::unique_ptr<ProcessRunner> systemProcessRunner() { return std::make_unique<PosixProcessRunner>(); }

}  // namespace vorla::platform
