#pragma once
// Running the system's helper programs (PowerShell, reg.exe, the editor) as hidden
// children with a time limit, and opening the log in the text editor.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frame/error.h"
#include "platform/process.h"

namespace vorla {

struct CommandResult {
    // Standard output and standard error merged in the order written; kept on error too.
    std::string output;
    std::optional<Error> error;
};

// Runs `program` and waits at most `limit`. Errors: "operation timed out" at the
// deadline; otherwise the start failure or "exit status N", a colon, a blank and
// the trimmed output.
CommandResult command(platform::ProcessRunner& runner, std::chrono::milliseconds limit, const std::string& program,
                      const std::vector<std::string>& args);

// The error of a finished child, as `command` reports it (none when it succeeded).
std::optional<Error> childError(const platform::ChildResult& result);

// Starts the system's text editor on the log file and returns at once.
Result<void> openLogFile(platform::ProcessRunner& runner, const std::filesystem::path& path);

// Surrounding ASCII white space removed.
std::string trimSpace(std::string_view text);

}  // namespace vorla
