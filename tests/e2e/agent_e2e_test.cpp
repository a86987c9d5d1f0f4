// The built agent, started as a user would start it, on the real port with a
// temporary AppData.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "frame/build_info.h"
#include "frame/state_dir.h"
#include "localapi/http_server.h"
#include "platform/process.h"
#include "support/agent_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/tools.h"

using namespace vorla;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary AppData and an agent process bound to it.
class Agent : public ::testing::Test {
protected:
    test::TempDir appData;
    test::AgentProcess agent{appData.path()};
    std::string log() { return agent.log(); }
};

// The search restarts one character after each hit, so overlapping matches count: "aaa" holds two
// "aa".
std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(Agent, VersionPrintsOneLineAndCreatesNothing) {
    // -version wins over the other flags: it prints and exits before any state is made.
    auto r = agent.run({"-background", "-version", "-server=https://vorla.example"});
    ASSERT_TRUE(r.started) << r.startError;
    EXPECT_EQ(r.exitCode, 0);
    // Format: version, platform name, architecture, then a newline.
    EXPECT_EQ(r.output, std::string("1.6.42 ") + std::string(platformName) + " amd64\n");
    EXPECT_TRUE(fs::is_empty(appData.path()));
}

TEST_F(Agent, BadOptionsExitTwoHelpExitsZero) {
    auto bad = agent.run({"-no-such-option"});
    EXPECT_EQ(bad.exitCode, 2);
    // After the error, the usage text lists the known flags.
    EXPECT_NE(bad.output.find("flag provided but not defined: -no-such-option"), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("-reset-server-pairing"), std::string::npos);
    EXPECT_EQ(agent.run({"--help"}).exitCode, 0);
    // A boolean flag given a non-boolean value is also a usage error.
    EXPECT_EQ(agent.run({"-background=maybe"}).exitCode, 2);
    EXPECT_TRUE(fs::is_empty(appData.path()));
}

TEST_F(Agent, RunsAloneAnswersAndStopsInOrder) {
    // The agent needs its fixed local port free; this waits up to ten seconds.
    ASSERT_TRUE(test::agentPortFree(10s)) << "port 47960 is taken by another program";
    auto first = agent.start();
    auto health = localapi::httpGetStatus("127.0.0.1", localAPIPort, "/v1/gui-health", 2s);
    ASSERT_TRUE(health && *health == 200);

    // Matches the log's timestamp and tag prefix.
    std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \[VORLA PLENMARK\] )";
    std::string startLine = stamp + "START version=1\\.6\\.42 os=" + std::string(platformName) +
                            " arch=amd64 secure_store=\"" + std::string(secureStoreLabel) + "\" local_api=127\\.0\\.0\\.1:47960\n";
    std::string text = log();
    // The "^" anchor makes START the log's first line.
    EXPECT_TRUE(std::regex_search(text, std::regex("^" + startLine))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(stamp + "GUI READY http://127\\.0\\.0\\.1:47960/gui\n"))) << text;
    EXPECT_NE(text.find("DASHBOARD STARTUP visible=false autostart=false\n"), std::string::npos);

    // Cross-origin, 404 and 301 answers of the running agent.
    auto status = test::request(localAPIPort, "OPTIONS", "/v1/pair", {{"Origin", "https://vorla.example"}});
    EXPECT_EQ(status.status, 204);
    EXPECT_EQ(status.header("Access-Control-Allow-Origin"), "https://vorla.example");
    // An unlisted origin gets a plain-text refusal.
    EXPECT_EQ(test::request(localAPIPort, "OPTIONS", "/v1/scan", {{"Origin", "https://evil.example"}}).body,
              "Origin refused\n");
    EXPECT_EQ(test::request(localAPIPort, "GET", "/v1/nothing").status, 404);
    // A path holding ".." is redirected to its cleaned form, with the query kept.
    auto moved = test::request(localAPIPort, "GET", "/v1/../v1/gui-health?x=1");
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.header("Location"), "/v1/gui-health?x=1");

    // A second start, interactive or silent, ends at once without a trace.
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-autostart"}}) {
        auto second = agent.run(args);
        EXPECT_EQ(second.exitCode, 0);
        EXPECT_FALSE(second.timedOut);
    }
    // A single START shows the second runs logged nothing.
    EXPECT_EQ(countOf(log(), "] START "), 1u);

    agent.quit();
    // Waits for the first agent to exit.
    auto ended = first.get();
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitCode, 0);
    text = log();
    auto requested = text.find("SHUTDOWN REQUESTED");
    auto complete = text.find("SHUTDOWN COMPLETE");
    ASSERT_NE(requested, std::string::npos);
    // COMPLETE is logged after REQUESTED.
    EXPECT_GT(complete, requested);
    EXPECT_EQ(countOf(text, "SHUTDOWN REQUESTED"), 1u);
    // The port is released once the agent has ended.
    EXPECT_TRUE(test::agentPortFree(10s));
}

TEST_F(Agent, PortHeldByAnotherProgramEndsSilently) {
    ASSERT_TRUE(test::agentPortFree(10s));
    // The other server answers 503 to every request and holds the agent's port.
    localapi::HttpServer other([](localapi::ResponseWriter& w, const localapi::HttpRequest&) { w.writeHeader(503); });
    ASSERT_TRUE(other.listen("127.0.0.1", localAPIPort));
    std::thread serving([&] { (void)other.serve(); });
    auto r = agent.run({});
    other.stop();
    serving.join();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.timedOut);
    // No START line: the agent left before logging its start.
    EXPECT_EQ(log().find("] START "), std::string::npos);
}
