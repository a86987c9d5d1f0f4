#pragma once
// The agent's desktop presence: the dashboard window and the tray icon.
#include <string>

#include "frame/error.h"

namespace vorla::desktop {

class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // Opens the dashboard on the address and returns without waiting for the window.
    virtual Result<void> openGUIApplication(const std::string& address) = 0;
    // Closes the agent's windows; returns when done.
    virtual void closeGUIApplication() = 0;
    virtual void startTrayUI() = 0;
    virtual void stopTrayProcess() = 0;
};

// A shell that shows nothing, for systems (and tests) without a desktop.
class HeadlessShell : public DesktopShell {
public:
    Result<void> openGUIApplication(const std::string&) override {
        return vorla::fail("no browser engine found for the dashboard");
    }
    void closeGUIApplication() override {}
    void startTrayUI() override {}
    void stopTrayProcess() override {}
};

}  // namespace vorla::desktop
