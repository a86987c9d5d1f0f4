#pragma once
// The four modal dialogs that ask the local user for a secret or a decision: PIN
// entry, PIN creation, mobile approval code and mobile approval confirmation.
// Each is a Windows Forms window built by a PowerShell script (assets/dialog_*.ps1)
// run as a hidden child; the title and body text reach it through environment
// variables only, and its answer comes back on standard output as UTF-8, so the
// same PIN gives the same bytes when a key is created and when it is unlocked.
// Every call blocks until the window is closed: there is no time limit.
#include <string>

#include "frame/error.h"
#include "platform/process.h"

namespace vorla {

class DialogPrompts {
public:
    enum class Style {
        WindowsForms,  // powershell.exe with the dialog scripts
        Unavailable,   // this system has no dialog yet: every call answers that the
                       // window cannot be opened, without starting anything
    };

    explicit DialogPrompts(platform::ProcessRunner& runner, Style style = defaultStyle())
        : runner_(runner), style_(style) {}

    static Style defaultStyle();

    // PIN entry: the typed PIN without surrounding white space.
    // "saisie annulée" on cancel; "impossible d'ouvrir la fenêtre PIN locale".
    Result<std::string> windowsSecretPrompt(const std::string& title, const std::string& text);

    // PIN creation: the new PIN, longer than 7 bytes once trimmed. "création PIN
    // annulée" on cancel or a shorter answer; "impossible d'ouvrir la fenêtre de
    // création du PIN".
    Result<std::string> windowsNewPortablePinPrompt(const std::string& title, const std::string& text);

    // Mobile approval code: the digits typed. "saisie mobile annulée" on cancel;
    // "impossible d'ouvrir la fenêtre d'approbation mobile".
    Result<std::string> windowsMobileCodePrompt(const std::string& title, const std::string& text);

    // Mobile approval confirmation: true only when the user allowed it. A refusal is
    // false, not an error; "impossible d'ouvrir la confirmation d'approbation mobile".
    Result<bool> windowsMobileApprovalConfirmPrompt(const std::string& title, const std::string& text);

private:
    platform::ProcessRunner& runner_;
    Style style_;
};

}  // namespace vorla
