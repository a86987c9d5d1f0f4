#include "frame/helpers.h"
#include "desktop/dialogs.h"

#include <algorithm>
#include <cctype>

#include "frame/assets.h"
#include "frame/build_info.h"
#include "frame/command.h"
#include "frame/secret.h"

namespace vorla {

namespace {

struct Dialog {
    const char* script;      // asset name
    const char* titleVar;    // environment variable of the window title
    const char* textVar;     // environment variable of the body text
    const char* cannotOpen;  // message for a window that cannot be opened
};

const Dialog pinEntry{"dialog_pin.ps1", "VORLA_PROMPT_TITLE", "VORLA_PROMPT_TEXT",
                      "impossible d'ouvrir la fenêtre PIN locale"};
const Dialog pinCreation{"dialog_new_pin.ps1", "VORLA_PROMPT_TITLE", "VORLA_PROMPT_TEXT",
                         "impossible d'ouvrir la fenêtre de création du PIN"};
const Dialog mobileCode{"dialog_mobile_code.ps1", "VORLA_MOBILE_TITLE", "VORLA_MOBILE_TEXT",
                        "impossible d'ouvrir la fenêtre d'approbation mobile"};
const Dialog mobileConfirm{"dialog_mobile_confirm.ps1", "VORLA_MOBILE_TITLE", "VORLA_MOBILE_TEXT",
                           "impossible d'ouvrir la confirmation d'approbation mobile"};

// Runs the dialog's script and waits for the window to close: the trimmed output,
// or the dialog's message for a window that cannot be opened.
Result<std::string> runDialog(platform::ProcessRunner& runner, DialogPrompts::Style style, const Dialog& dialog,
                              const std::string& title, const std::string& text) {
    if (style == DialogPrompts::Style::Unavailable) return fail(dialog.cannotOpen);
    // One script: the part the four dialogs share, then the dialog's own.
    auto common = assets::find("dialog_common.ps1");
    auto script = assets::find(dialog.script);
    if (!common || !script) return fail(dialog.cannotOpen);

    platform::ChildSpec spec;
    spec.program = "powershell.exe";
    spec.args = {"-NoProfile", "-STA", "-WindowStyle", "Hidden", "-ExecutionPolicy", "Bypass", "-Command",
                 std::string(*common) + "\n" + std::string(*script)};
    spec.extraEnv = {{dialog.titleVar, title}, {dialog.textVar, text}};
    spec.timeout = std::nullopt;  // the user takes the time they need
    spec.mergeStderr = false;     // the answer is standard output alone

    platform::ChildResult result = runner.run(spec);
    // The output may hold a PIN: keep one trimmed copy and wipe the rest.
    std::string answer = trimSpace(result.output);
    secureWipe(result.output);
    if (!result.started || result.timedOut || result.exitCode != 0) {
        secureWipe(answer);
        return fail(dialog.cannotOpen);
    }
    return answer;
}


}  // namespace

DialogPrompts::Style DialogPrompts::defaultStyle() { return isWindowsBuild ? Style::WindowsForms : Style::Unavailable; }

Result<std::string> DialogPrompts::windowsSecretPrompt(const std::string& title, const std::string& text) {
    auto answer = runDialog(runner_, style_, pinEntry, title, text);
    if (answer && answer->empty()) return fail("saisie annulée");
    return answer;
}

Result<std::string> DialogPrompts::windowsNewPortablePinPrompt(const std::string& title, const std::string& text) {
    auto answer = runDialog(runner_, style_, pinCreation, title, text);
    if (answer && answer->size() <= 7) {
        secureWipe(*answer);
        return fail("création PIN annulée");
    }
    return answer;
}

Result<std::string> DialogPrompts::windowsMobileCodePrompt(const std::string& title, const std::string& text) {
    auto answer = runDialog(runner_, style_, mobileCode, title, text);
    if (answer && answer->empty()) return fail("saisie mobile annulée");
    return answer;
}

Result<bool> DialogPrompts::windowsMobileApprovalConfirmPrompt(const std::string& title, const std::string& text) {
    auto answer = runDialog(runner_, style_, mobileConfirm, title, text);
    if (!answer) return fail(answer.error());
    return equalFold(*answer, "YES");
}

}  // namespace vorla
