#pragma once
// The one logging call. A line is the local time, " [VORLA PLENMARK] " and the
// message; it goes to standard output, to the ring of the newest 400 lines shown by
// the dashboard, and to vorla_plenmark.log in the state directory.
#include <cstdio>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frame/log_format.h"
#include "frame/state_dir.h"

namespace vorla {

class Logger {
public:
    static constexpr std::size_t ringSize = 400;
    static constexpr std::string_view fileName = "vorla_plenmark.log";

    // `out` receives every line (standard output by default; nullptr: none).
    explicit Logger(const StateDir& stateDir, std::FILE* out = stdout) : stateDir_(stateDir), out_(out) {}

    template <class... Args>
    void logf(std::string_view format, const Args&... args) {
        log(formatLog(format, {LogArg(args)...}));
    }

    // Records one finished message (time stamp and prefix are added here).
    void log(std::string_view message);

    // A copy of the ring, oldest first; nothing while the ring is empty.
    std::optional<std::vector<std::string>> guiLogs() const;

    std::filesystem::path logFilePath() const { return stateDir_.file(fileName); }

    // "2025-03-14 09:05:07 [VORLA PLENMARK] " for the current local time.
    static std::string linePrefix();

private:
    void appendUILog(const std::string& line);

    const StateDir& stateDir_;
    std::FILE* out_;
    mutable std::shared_mutex uiLogLock_;
    std::deque<std::string> uiLogLines_;
};

}  // namespace vorla
