#pragma once
// Balloon notifications near the clock, for events the user should see even with
// the dashboard closed. Fire and forget: a failure is never reported.
#include <string>

#include "platform/process.h"

namespace vorla {

class Notifier {
public:
    enum class Style { WindowsBalloon, FreedesktopNotify };

    explicit Notifier(platform::ProcessRunner& runner, Style style = defaultStyle()) : runner_(runner), style_(style) {}

    static Style defaultStyle();

    // notifyKeyEvent: shows one notification and returns at once. The texts reach the
    // child as data only (environment variables, or separate arguments), never as
    // shell text.
    void notifyKeyEvent(const std::string& title, const std::string& message);

private:
    platform::ProcessRunner& runner_;
    Style style_;
};

}  // namespace vorla
