#pragma once
// Child processes. Every child starts hidden, with no console window, and inherits
// the agent's environment (plus the entries a caller appends) and working folder.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/error.h"

namespace vorla::platform {

struct ChildSpec {
    std::string program;
    std::vector<std::string> args;
    // NAME=value entries appended to the inherited environment; they win over
    // inherited entries of the same name.
    std::vector<std::pair<std::string, std::string>> extraEnv;
    // Killed (with its own children) when this passes; none: no limit.
    std::optional<std::chrono::milliseconds> timeout;
    // true: standard error joins standard output in the order written;
    // false: only standard output is collected.
    bool mergeStderr = true;
};

struct ChildResult {
    std::string output;
    bool started = false;     // false: startError says why
    std::string startError;
    bool timedOut = false;    // killed at the deadline
    long long exitCode = -1;  // valid when started and not timed out
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs the child to its end (or its deadline) and returns what it wrote.
    virtual ChildResult run(const ChildSpec& spec) = 0;
    // Starts the child and returns at once; the child is reaped in the background.
    virtual Result<void> spawn(const ChildSpec& spec) = 0;
};

std::unique_ptr<ProcessRunner> systemProcessRunner();

}  // namespace vorla::platform
