/*
 * Shows a desktop notification by starting a child process through the shared ProcessRunner. The
 * style is chosen per build: a hidden PowerShell script on Windows, notify-send elsewhere.
 */
#include "frame/notifier.h"

#include "frame/assets.h"
#include "frame/build_info.h"

namespace vorla {

Notifier::Style Notifier::defaultStyle() { return isWindowsBuild ? Style::WindowsBalloon : Style::FreedesktopNotify; }

void Notifier::notifyKeyEvent(const std::string& title, const std::string& message) {
    platform::ChildSpec spec;
    if (style_ == Style::WindowsBalloon) {
        spec.program = "powershell.exe";
        spec.args = {"-NoProfile", "-STA", "-WindowStyle", "Hidden", "-Command",
                     std::string(assets::find("balloon.ps1").value_or(""))};
        spec.extraEnv = {{"VORLA_NOTIFY_TITLE", title}, {"VORLA_NOTIFY_TEXT", message}};
    } else {
        spec.program = "notify-send";
        spec.args = {"--app-name=VORLA Plenmark", "--expire-time=2800", "--", title, message};
    }
    (void)runner_.spawn(spec);
}

}  // namespace vorla
