#include "frame/logger.h"

#include <ctime>
#include <mutex>

#include "platform/environment.h"
#include "platform/files.h"

namespace vorla {

std::string Logger::linePrefix() {
    std::tm tm = platform::localTime(std::time(nullptr));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(stamp) + " [VORLA PLENMARK] ";
}

void Logger::log(std::string_view message) {
    std::string line = linePrefix();
    line.append(message);
    if (out_) {
        std::string withEnd = line + "\n";
        std::fwrite(withEnd.data(), 1, withEnd.size(), out_);
        std::fflush(out_);
    }
    appendUILog(line);
}

void Logger::appendUILog(const std::string& line) {
    {
        std::unique_lock lock(uiLogLock_);
        uiLogLines_.push_back(line);
        while (uiLogLines_.size() > ringSize) uiLogLines_.pop_front();
    }
    // One append per line, so lines of different threads never mix. The folder is
    // made only when the append finds it missing (most lines find it there).
    const std::string withEnd = line + "\n";
    if (platform::appendFile(logFilePath(), withEnd, 0600)) return;
    if (!stateDir_.ensure()) return;
    (void)platform::appendFile(logFilePath(), withEnd, 0600);
}

std::optional<std::vector<std::string>> Logger::guiLogs() const {
    std::shared_lock lock(uiLogLock_);
    if (uiLogLines_.empty()) return std::nullopt;
    return std::vector<std::string>(uiLogLines_.begin(), uiLogLines_.end());
}

}  // namespace vorla
