/*
 * Runs an Application in-process through RunningApp, reading its log messages and the
 * RecordingShell's events. The tests check the start order, the health and quit endpoints, silent
 * starts, a shutdown requested before run, and GuiToken's loading or replacing of its file.
 */
#include "frame/application.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>

#include "support/running_app.h"
#include "support/raw_http.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

using namespace vorla;
using namespace std::chrono_literals;
using test::RunningApp;


TEST(Application, StartsInOrderAndServesHealth) {
    RunningApp a;
    ASSERT_TRUE(a.waitForLog("DASHBOARD STARTUP visible=true autostart=false"));
    auto health = test::request(a.app->port(), "GET", "/v1/gui-health");
    EXPECT_EQ(health.status, 200);
    // The exact JSON body, including its trailing newline.
    EXPECT_EQ(health.body, "{\"ok\":true,\"version\":\"1.6.42\"}\n");

    auto m = a.messages();
    std::string address = "127.0.0.1:" + std::to_string(a.app->port());
    ASSERT_GE(m.size(), 4u);
    // START must be the first message, and the key monitor line the second.
    EXPECT_TRUE(std::regex_match(m[0], std::regex("START version=1\\.6\\.42 os=(linux|windows) arch=amd64 secure_store=\".+\" local_api=" + address)))
        << m[0];
    EXPECT_EQ(m[1], "KEY MONITOR adaptive=true; scans occur only during useful state refreshes or explicit actions");
    EXPECT_EQ(a.count("GUI READY http://" + address + "/gui"), 1u);

    auto events = a.shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "tray start");
    // The dashboard URL carries the GUI token as the query parameter t.
    EXPECT_EQ(events[1], "open http://" + address + "/gui?t=" + a.app->guiToken().value());
    // The pairing code exists, in memory only.
    std::string code = a.app->pairing().localPairingCode;
    // Six characters long, and never written to any log line.
    EXPECT_EQ(code.size(), 6u);
    for (const auto& line : a.messages()) EXPECT_EQ(line.find(code), std::string::npos);
}

TEST(Application, QuitAnswersFirstThenShutsDownOnce) {
    RunningApp a;
    ASSERT_TRUE(a.waitForLog("DASHBOARD STARTUP visible=true autostart=false"));
    std::string token = a.app->guiToken().value();
    auto port = a.app->port();
    // A request with no token is refused with 403. A GET that carries the token is refused with
    // 405.
    EXPECT_EQ(test::request(port, "POST", "/v1/gui-quit").status, 403);
    EXPECT_EQ(test::request(port, "GET", "/v1/gui-quit?t=" + token).status, 405);

    auto first = test::request(port, "POST", "/v1/gui-quit?t=" + token, {}, "{}");
    // The token is also accepted as a header. A second quit still gets 200, but only one shutdown
    // follows.
    auto second = test::request(port, "POST", "/v1/gui-quit", {{"X-VORLA-GUI-Token", token}}, "{}");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{\"message\":\"VORLA Plenmark va se fermer\",\"ok\":true}\n");
    EXPECT_EQ(second.status, 200);
    ASSERT_EQ(a.result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(a.result.get(), 0);
    EXPECT_EQ(a.count("SHUTDOWN REQUESTED"), 1u);
    EXPECT_EQ(a.count("SHUTDOWN COMPLETE"), 1u);
    auto events = a.shell.events();
    ASSERT_GE(events.size(), 2u);
    // The dashboard closes before the tray stops; these are the last two events.
    EXPECT_EQ(events[events.size() - 2], "close");
    EXPECT_EQ(events.back(), "tray stop");
}

TEST(Application, SilentStartsShowNoDashboard) {
    struct Case {
        bool background, autostart;
        const char* line;
    } cases[] = {{true, true, "DASHBOARD STARTUP visible=false autostart=true"},
                 {false, true, "DASHBOARD STARTUP visible=false autostart=true"},
                 {true, false, "DASHBOARD STARTUP visible=false autostart=false"}};
    for (const auto& c : cases) {
        Options o;
        o.background = c.background;
        o.autostart = c.autostart;
        RunningApp a(o);
        ASSERT_TRUE(a.waitForLog(c.line)) << c.line;
        // rfind with position 0 tests for an "open" prefix; no dashboard is opened in these cases.
        for (const auto& e : a.shell.events()) EXPECT_EQ(e.rfind("open", 0), std::string::npos) << c.line;
    }
}

TEST(Application, ShutdownRequestedBeforeWaitingIsHonoured) {
    test::TempDir tmp;
    platform::FixedEnvironment env;
    test::FakeRunner runner;
    test::RecordingShell shell;
    ApplicationConfig config;
    // Port 0 and a null log output keep this run off the fixed port and the console.
    config.listenPort = 0;
    config.stateBase = tmp.path();
    config.logOutput = nullptr;
    Application app({}, env, runner, shell, config);
    // Two requests before run: run still returns 0, and the log ends with SHUTDOWN COMPLETE.
    app.requestApplicationShutdown();
    app.requestApplicationShutdown();
    EXPECT_EQ(app.run(), 0);
    auto lines = *app.logger().guiLogs();
    EXPECT_TRUE(lines.back().ends_with("SHUTDOWN COMPLETE"));
}

TEST(GuiToken, LoadsValidFileAndReplacesInvalidOne) {
    test::TempDir tmp;
    StateDir dir(tmp.path());
    ASSERT_TRUE(dir.ensure());
    auto write = [&](const std::string& text) { std::ofstream(dir.file("gui_token"), std::ios::binary) << text; };
    auto read = [&] {
        std::ifstream in(dir.file("gui_token"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string upper(64, 'A');
    // Blanks around it and upper-case hex are accepted. The value comes back lower-cased and the
    // file is left as written.
    write(" " + upper + "\n");
    desktop::GuiToken t1;
    t1.initializeGUIToken(dir);
    EXPECT_EQ(t1.value(), std::string(64, 'a'));
    EXPECT_EQ(read(), " " + upper + "\n");  // not rewritten

    // Too short, non-hex, and empty files are each replaced by a fresh 64-character token written
    // back with a newline.
    for (std::string bad : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string()}) {
        write(bad);
        desktop::GuiToken t;
        t.initializeGUIToken(dir);
        EXPECT_EQ(t.value().size(), 64u);
        EXPECT_NE(t.value(), bad);
        EXPECT_EQ(read(), t.value() + "\n");
    }
}
