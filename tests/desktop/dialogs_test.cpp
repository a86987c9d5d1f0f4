/*
 * Checks how DialogPrompts runs its four Windows dialogs through a process runner and turns what
 * they print into results. A FakeRunner records each ChildSpec and returns queued output and exit
 * codes. The first tests assert the exact PowerShell command line, the environment and the script
 * text. The next test maps output and exit pairs to the "ok:"/"error:" strings of the DialogCase
 * table. The last test swaps PowerShell for a helper child on the real runner, to show that the
 * texts arrive unchanged.
 */
#include "desktop/dialogs.h"

#include <gtest/gtest.h>

#include <functional>

#include "frame/assets.h"
#include "support/fake_runner.h"
#include "support/tools.h"

using namespace vorla;

namespace {

// Accents, non-ASCII punctuation and the line break in these texts test that the texts pass
// through the environment unchanged.
const std::string title = "VORLA Plenmark — PIN requis";
const std::string body = "Saisissez le PIN de votre VORLAKEY - Zoé · K-1.\nIl ne sera demandé qu’une seule fois sur ce PC.";

// One dialog, called through the class, its answer printed as "ok:<value>" or
// "error:<message>" so that cases fit in one table.
struct DialogCase {
    // Label used in SCOPED_TRACE and in failure messages.
    const char* name;
    // Asset name of the dialog's own script; dialog_common.ps1 always comes first.
    const char* script;
    // Names of the two environment variables that carry the title and the body.
    const char* titleVar;
    const char* textVar;
    // Win32 helper class that the script must both declare and use.
    const char* win32Class;
    // Calls one DialogPrompts method with the shared title and body and flattens its Result
    // through outcome.
    std::function<std::string(DialogPrompts&)> call;
};

// Error results give "error:" plus the message. bool results give "ok:true" or "ok:false". Strings
// are appended as they are.
template <class T>
std::string outcome(const Result<T>& r) {
    if (!r) return "error:" + r.error().message();
    // if constexpr is needed because "ok:" + bool would not compile for the bool instantiation.
    if constexpr (std::is_same_v<T, bool>)
        return *r ? "ok:true" : "ok:false";
    else
        return "ok:" + *r;
}

const DialogCase pinEntry{"PIN entry", "dialog_pin.ps1", "VORLA_PROMPT_TITLE", "VORLA_PROMPT_TEXT", "VorlaPromptWin32",
                          [](DialogPrompts& d) { return outcome(d.windowsSecretPrompt(title, body)); }};
const DialogCase pinCreation{"PIN creation", "dialog_new_pin.ps1", "VORLA_PROMPT_TITLE", "VORLA_PROMPT_TEXT",
                             "VorlaNewPinWin32",
                             [](DialogPrompts& d) { return outcome(d.windowsNewPortablePinPrompt(title, body)); }};
const DialogCase mobileCode{"mobile code", "dialog_mobile_code.ps1", "VORLA_MOBILE_TITLE", "VORLA_MOBILE_TEXT",
                            "VorlaMobileCodeWin32",
                            [](DialogPrompts& d) { return outcome(d.windowsMobileCodePrompt(title, body)); }};
const DialogCase mobileConfirm{"confirmation", "dialog_mobile_confirm.ps1", "VORLA_MOBILE_TITLE", "VORLA_MOBILE_TEXT",
                               "VorlaMobileConfirmWin32",
                               [](DialogPrompts& d) { return outcome(d.windowsMobileApprovalConfirmPrompt(title, body)); }};
// The list that CallingContract loops over.
const DialogCase* const allDialogs[] = {&pinEntry, &pinCreation, &mobileCode, &mobileConfirm};

}  // namespace

TEST(Dialogs, CallingContract) {
    for (const DialogCase* dialog : allDialogs) {
        SCOPED_TRACE(dialog->name);
        test::FakeRunner runner;
        DialogPrompts prompts(runner, DialogPrompts::Style::WindowsForms);
        // A queued answer lets the prompt finish; only the recorded spec is checked.
        runner.queue("123456789");
        dialog->call(prompts);
        auto calls = runner.calls();
        ASSERT_EQ(calls.size(), 1u);
        const auto& spec = calls[0].spec;
        // spawned false means the runner's run was used rather than spawn.
        EXPECT_FALSE(calls[0].spawned) << "the caller waits for the window";
        EXPECT_EQ(spec.program, "powershell.exe");
        auto common = assets::find("dialog_common.ps1");
        auto own = assets::find(dialog->script);
        ASSERT_TRUE(common && own);
        // The -Command argument must be the common script, one newline, then the dialog's own
        // script, in exactly that order.
        const std::string script = std::string(*common) + "\n" + std::string(*own);
        EXPECT_EQ(spec.args, (std::vector<std::string>{"-NoProfile", "-STA", "-WindowStyle", "Hidden", "-ExecutionPolicy",
                                                       "Bypass", "-Command", script}));
        EXPECT_FALSE(spec.timeout) << "no time limit";
        EXPECT_FALSE(spec.mergeStderr) << "the answer is standard output alone";
        // Exactly two extra variables are set, title first, holding the texts byte for byte.
        EXPECT_EQ(spec.extraEnv, (std::vector<std::pair<std::string, std::string>>{{dialog->titleVar, title},
                                                                                   {dialog->textVar, body}}));

        // The script takes its texts from those variables, and only from there.
        EXPECT_NE(script.find(std::string("$env:") + dialog->titleVar), std::string::npos);
        EXPECT_NE(script.find(std::string("$env:") + dialog->textVar), std::string::npos);
        // A word from the body must not appear in the script, so the texts travel only as
        // environment data.
        EXPECT_EQ(script.find("Zoé"), std::string::npos);
        EXPECT_NE(script.find(std::string("public static class ") + dialog->win32Class), std::string::npos);
        EXPECT_NE(script.find(std::string("([") + dialog->win32Class + "])"), std::string::npos);
        // Position 0: the common script's very first line is this statement.
        EXPECT_EQ(script.find("$ErrorActionPreference = 'Stop'"), 0u) << "stops on the first error, from the start";
    }
}

TEST(Dialogs, OutputsAndExitsMapToResults) {
    const std::string pinCannotOpen = "error:impossible d'ouvrir la fenêtre PIN locale";
    const std::string newCannotOpen = "error:impossible d'ouvrir la fenêtre de création du PIN";
    const std::string codeCannotOpen = "error:impossible d'ouvrir la fenêtre d'approbation mobile";
    const std::string confirmCannotOpen = "error:impossible d'ouvrir la confirmation d'approbation mobile";
    // Output is trimmed of blanks, tabs and CR/LF on both sides. A nonzero exit or a failed start
    // wins over any output. The confirmation accepts only a trimmed, case-insensitive "yes".
    struct Case {
        const DialogCase* dialog;
        std::string output;
        long long exitCode;  // -1: the program could not be started
        std::string expected;
    } cases[] = {
        {&pinEntry, "  1234 5678\t\r\n", 0, "ok:1234 5678"},
        {&pinEntry, "pïn-é", 0, "ok:pïn-é"},
        {&pinEntry, "", 0, "error:saisie annulée"},  // cancel, Escape, title-bar close
        {&pinEntry, " \r\n", 0, "error:saisie annulée"},
        {&pinEntry, "1234", 1, pinCannotOpen},  // a script error; the output is not trusted
        {&pinEntry, "", -1, pinCannotOpen},     // no PowerShell on this PC

        {&pinCreation, "abcdefgh", 0, "ok:abcdefgh"},
        {&pinCreation, "  abcdefgh \n", 0, "ok:abcdefgh"},
        {&pinCreation, "abcdefg", 0, "error:création PIN annulée"},  // seven bytes
        {&pinCreation, "  abcdefg  ", 0, "error:création PIN annulée"},
        {&pinCreation, "éééé", 0, "ok:éééé"},  // four letters, eight bytes
        {&pinCreation, "", 0, "error:création PIN annulée"},
        {&pinCreation, "abcdefgh", 3, newCannotOpen},
        {&pinCreation, "", -1, newCannotOpen},

        {&mobileCode, "123456", 0, "ok:123456"},
        {&mobileCode, "\n123456\n", 0, "ok:123456"},
        {&mobileCode, "", 0, "error:saisie mobile annulée"},
        {&mobileCode, "123456", 1, codeCannotOpen},
        {&mobileCode, "", -1, codeCannotOpen},

        {&mobileConfirm, "YES", 0, "ok:true"},
        {&mobileConfirm, "yes", 0, "ok:true"},
        {&mobileConfirm, " Yes\r\n", 0, "ok:true"},
        {&mobileConfirm, "NO", 0, "ok:false"},
        {&mobileConfirm, "", 0, "ok:false"},
        {&mobileConfirm, "YESS", 0, "ok:false"},
        {&mobileConfirm, "Y ES", 0, "ok:false"},
        {&mobileConfirm, "YES", 1, confirmCannotOpen},
        {&mobileConfirm, "", -1, confirmCannotOpen},
    };
    for (const auto& c : cases) {
        test::FakeRunner runner;
        DialogPrompts prompts(runner, DialogPrompts::Style::WindowsForms);
        // Simulates a start failure instead of a process exit.
        if (c.exitCode < 0)
            runner.queueNotStarted("exec: \"powershell.exe\": executable file not found in %PATH%");
        else
            runner.queue(c.output, c.exitCode);
        // The streamed values name the failing row, since the cases share one loop.
        EXPECT_EQ(c.dialog->call(prompts), c.expected) << c.dialog->name << " output=[" << c.output << "] exit=" << c.exitCode;
    }
}

// The Unavailable style fails each dialog with its own message and never calls the runner.
TEST(Dialogs, SystemWithoutDialogsStartsNothing) {
    test::FakeRunner runner;
    DialogPrompts prompts(runner, DialogPrompts::Style::Unavailable);
    EXPECT_EQ(pinEntry.call(prompts), "error:impossible d'ouvrir la fenêtre PIN locale");
    EXPECT_EQ(pinCreation.call(prompts), "error:impossible d'ouvrir la fenêtre de création du PIN");
    EXPECT_EQ(mobileCode.call(prompts), "error:impossible d'ouvrir la fenêtre d'approbation mobile");
    EXPECT_EQ(mobileConfirm.call(prompts), "error:impossible d'ouvrir la confirmation d'approbation mobile");
    EXPECT_TRUE(runner.calls().empty());
}

namespace {

// The system's runner with the dialog replaced by the test child, which prints the
// two variables it received: what a real script would show in its window.
class ChildInPlaceOfPowerShell : public platform::ProcessRunner {
public:
    // Keeps the spec's environment and other fields and replaces only the program and its
    // arguments. The child then prints "[", the title, "|", the body and "]".
    platform::ChildResult run(const platform::ChildSpec& spec) override {
        platform::ChildSpec child = spec;
        child.program = test::toolPath("vorla_child");
        child.args = {"out:[", "env:VORLA_PROMPT_TITLE", "out:|", "env:VORLA_PROMPT_TEXT", "out:]"};
        return real_->run(child);
    }
    // Passed through unchanged; these dialogs use run.
    Result<void> spawn(const platform::ChildSpec& spec) override { return real_->spawn(spec); }

private:
    // Each instance owns its own system runner.
    std::unique_ptr<platform::ProcessRunner> real_ = platform::systemProcessRunner();
};

}  // namespace

TEST(Dialogs, AccentedTextsWithLineBreaksReachTheChildUnchanged) {
    ChildInPlaceOfPowerShell runner;
    DialogPrompts prompts(runner, DialogPrompts::Style::WindowsForms);
    // Goes through a real process, so the variables cross an actual environment block.
    auto shown = prompts.windowsSecretPrompt(title, body);
    ASSERT_TRUE(shown) << shown.error().message();
    std::string printed = *shown;
    std::erase(printed, '\r');  // the test child's text-mode output on Windows
    EXPECT_EQ(printed, "[" + title + "|" + body + "]");
}
