/*
 * Implements the desktop shell by appending one short string per call, such as "open " plus the
 * address or "tray stop"; the open call always reports success. A mutex guards the list because
 * calls can come from other threads, and events() returns a copy.
 */
#pragma once
// A desktop shell that shows nothing and records what it was asked to do.
#include <mutex>
#include <string>
#include <vector>

#include "desktop/desktop_shell.h"

namespace vorla::test {

class RecordingShell : public desktop::DesktopShell {
public:
    Result<void> openGUIApplication(const std::string& address) override {
        record("open " + address);
        return {};
    }
    void closeGUIApplication() override { record("close"); }
    void startTrayUI() override { record("tray start"); }
    void stopTrayProcess() override { record("tray stop"); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void record(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace vorla::test
