/*
 * Tests the command helper and ProcessRunner with a real helper child, whose arguments script what
 * it does. Steps such as out:, err:, exit:, sleep:, env: and args give known output, exit codes
 * and delays. The file also checks humanSize, randomDigits and randomToken, ChangeCounter's
 * wake-up signals, and the specs that Notifier hands to a FakeRunner.
 */
#include "frame/command.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "frame/change_counter.h"
#include "frame/helpers.h"
#include "frame/notifier.h"
#include "support/fake_runner.h"
#include "support/tools.h"

using namespace vorla;
using namespace std::chrono_literals;

class RealRunner : public ::testing::Test {
protected:
    std::unique_ptr<platform::ProcessRunner> runner = platform::systemProcessRunner();
    std::string child = test::toolPath("vorla_child");
};

TEST_F(RealRunner, MergesOutputAndReportsExitStatus) {
    // Standard output and standard error are merged in the order they were written.
    auto ok = command(*runner, 10s, child, {"out:one ", "err:two ", "out:three"});
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.output, "one two three");

    auto bad = command(*runner, 10s, child, {"err:  disk busy \n", "exit:1"});
    ASSERT_TRUE(bad.error);
    // The error gives the exit status plus the trimmed output, while r.output keeps the raw text.
    EXPECT_EQ(bad.error->message(), "exit status 1: disk busy");
    std::string out = bad.output;
    std::erase(out, '\r');  // text-mode standard error on Windows
    EXPECT_EQ(out, "  disk busy \n");
}

TEST_F(RealRunner, KillsAtTheDeadlineKeepingOutput) {
    auto start = std::chrono::steady_clock::now();
    // The 300 ms limit kills a 20-second sleep. Output written before the kill is kept.
    auto r = command(*runner, 300ms, child, {"out:partial", "sleep:20000"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message(), "operation timed out");
    EXPECT_EQ(r.output, "partial");
    // The bound proves the child was killed rather than waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(RealRunner, MissingProgramFailsAtOnce) {
    auto r = command(*runner, 20s, "vorla-no-such-program-xyz", {});
    ASSERT_TRUE(r.error);
    // The start error names the missing program.
    EXPECT_NE(r.error->message().find("vorla-no-such-program-xyz"), std::string::npos) << r.error->message();
}

TEST_F(RealRunner, ArgumentsAndEnvironmentArriveUnchanged) {
    platform::ChildSpec spec;
    spec.program = child;
    // Spaces, quotes, trailing backslashes, an empty string and shell characters are each echoed
    // in brackets, showing that quoting leaves them intact.
    spec.args = {"env:VORLA_PROMPT_TEXT", "args", "a b", "quote\"inside", "trailing\\", "back\\\\\"slash", "",
                 "clé $x `y` 'z'"};
    spec.extraEnv = {{"VORLA_PROMPT_TEXT", "Saisissez le PIN\nde votre clé"}};
    spec.timeout = 10s;
    auto r = runner->run(spec);
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_EQ(r.exitCode, 0);
    std::string out = r.output;
    std::erase(out, '\r');
    EXPECT_EQ(out,
              "Saisissez le PIN\nde votre clé[a b]\n[quote\"inside]\n[trailing\\]\n[back\\\\\"slash]\n[]\n"
              "[clé $x `y` 'z']\n");
}

TEST_F(RealRunner, AppendedEnvironmentWinsOverInherited) {
    platform::ChildSpec spec;
    spec.program = child;
    spec.args = {"env:PATH"};
    // extraEnv replaces the inherited PATH for the child.
    spec.extraEnv = {{"PATH", "replaced"}};
    auto r = runner->run(spec);
    EXPECT_EQ(r.output, "replaced");
}

TEST(Helpers, HumanSize) {
    struct Case {
        std::int64_t n;
        const char* text;
    } cases[] = {{0, "0 B"},           {-5, "0 B"},          {1, "1 B"},
                 {999, "999 B"},       {1000, "1.0 KB"},     {1500000, "1.5 MB"},
                 {64000000, "64.0 MB"}, {4000000000000, "4.0 TB"}, {1500000000000000, "1500.0 TB"},
                 {1050, "1.1 KB"}};
    for (const auto& c : cases) EXPECT_EQ(humanSize(c.n), c.text) << c.n;
}

TEST(Helpers, RandomDigitsAndTokens) {
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        std::string d = randomDigits(6);
        ASSERT_EQ(d.size(), 6u);
        for (char c : d) {
            ASSERT_TRUE(c >= '0' && c <= '9');
            seen.insert(c);
        }
    }
    // 1200 random digits must cover all ten.
    EXPECT_EQ(seen.size(), 10u);
    std::string t = randomToken();
    ASSERT_EQ(t.size(), 64u);
    // The token is 64 lower-case hex digits, and a second call gives a different one.
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(t, randomToken());
}

TEST(ChangeCounter, WakesWaitersOfTheSignalTheyHold) {
    ChangeCounter counter;
    // A snapshot pairs the current sequence number with the signal for its next change.
    auto [seq0, before] = counter.snapshot();
    EXPECT_EQ(seq0, 0u);
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        counter.notifyGUIInventoryChange();
        counter.notifyGUIInventoryChange();
    });
    // A signal taken before the notifications fires once they happen.
    EXPECT_TRUE(before->waitFor(10s));
    waker.join();
    EXPECT_EQ(counter.guiInventorySeq(), 2u);
    auto [seq2, after] = counter.snapshot();
    EXPECT_EQ(seq2, 2u);
    // A snapshot taken after them holds a fresh, unfired signal until the next notification.
    EXPECT_FALSE(after->fired());
    EXPECT_FALSE(after->waitFor(10ms));
    counter.notifyGUIInventoryChange();
    EXPECT_TRUE(after->fired());
}

TEST(Notifier, TextsTravelAsDataOnly) {
    test::FakeRunner runner;
    const std::string title = "VORLA KEY prête";
    const std::string message = "VORLA-K-000001 · PIN validé, clé prête pour l'authentification $(calc) `x`";

    Notifier(runner, Notifier::Style::WindowsBalloon).notifyKeyEvent(title, message);
    Notifier(runner, Notifier::Style::FreedesktopNotify).notifyKeyEvent(title, message);
    auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 2u);

    const auto& win = calls[0];
    // The balloon is spawned, so the caller does not wait for it.
    EXPECT_TRUE(win.spawned);
    EXPECT_EQ(win.spec.program, "powershell.exe");
    ASSERT_EQ(win.spec.args.size(), 6u);
    EXPECT_EQ((std::vector<std::string>(win.spec.args.begin(), win.spec.args.begin() + 5)),
              (std::vector<std::string>{"-NoProfile", "-STA", "-WindowStyle", "Hidden", "-Command"}));
    // The script holds no message text; title and text go only through the two variables.
    EXPECT_EQ(win.spec.args[5].find("prête"), std::string::npos);  // the script holds no text
    EXPECT_NE(win.spec.args[5].find("ShowBalloonTip(2500)"), std::string::npos);
    // The 2800 ms sleep outlasts the 2500 ms balloon.
    EXPECT_NE(win.spec.args[5].find("Start-Sleep -Milliseconds 2800"), std::string::npos);
    EXPECT_EQ(win.env("VORLA_NOTIFY_TITLE"), title);
    EXPECT_EQ(win.env("VORLA_NOTIFY_TEXT"), message);

    const auto& lin = calls[1];
    EXPECT_EQ(lin.spec.program, "notify-send");
    ASSERT_GE(lin.spec.args.size(), 2u);
    // notify-send gets the title and message as its last two arguments.
    EXPECT_EQ(lin.spec.args[lin.spec.args.size() - 2], title);
    EXPECT_EQ(lin.spec.args.back(), message);
}

TEST(Notifier, FailingStartLeavesCallerUnaffected) {
    test::FakeRunner runner;
    runner.spawnError = "exec: \"powershell.exe\": executable file not found in %PATH%";
    Notifier(runner).notifyKeyEvent("VORLA Plenmark", "x");
    // notifyKeyEvent returns normally, and the failed attempt is still recorded once.
    EXPECT_EQ(runner.calls().size(), 1u);
}
