/*
 * Small process helpers: command runs a child with a time limit and turns its result into an Error
 * through childError, and openLogFile starts the editor without waiting for it.
 */
#include "frame/command.h"

#include "frame/build_info.h"
#include "frame/state_dir.h"

namespace vorla {

std::string trimSpace(std::string_view text) {
    // Only these six ASCII characters count as white space; every other byte, non-ASCII ones
    // included, is kept.
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::optional<Error> childError(const platform::ChildResult& result) {
    // A timeout is reported before any exit status, and without the output.
    if (result.timedOut) return Error("operation timed out");
    std::string cause;
    if (!result.started)
        cause = result.startError;
    else if (result.exitCode != 0)
        cause = "exit status " + std::to_string(result.exitCode);
    else
        return std::nullopt;
    return Error(cause + ": " + trimSpace(result.output));
}

CommandResult command(platform::ProcessRunner& runner, std::chrono::milliseconds limit, const std::string& program,
                      const std::vector<std::string>& args) {
    platform::ChildSpec spec;
    spec.program = program;
    spec.args = args;
    spec.timeout = limit;
    // Standard error is merged so the error text built from the output carries the child's
    // diagnostics.
    spec.mergeStderr = true;
    platform::ChildResult r = runner.run(spec);
    CommandResult out;
    out.error = childError(r);
    out.output = std::move(r.output);
    return out;
}

Result<void> openLogFile(platform::ProcessRunner& runner, const std::filesystem::path& path) {
    platform::ChildSpec spec;
    spec.program = isWindowsBuild ? "notepad.exe" : "xdg-open";
    spec.args = {StateDir::pathToUtf8(path.lexically_normal())};
    return runner.spawn(spec);
}

}  // namespace vorla
