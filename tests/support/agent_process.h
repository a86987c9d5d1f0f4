#pragma once
// The built agent, run as a user would run it: its own AppData, the real port.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/build_info.h"
#include "frame/command.h"
#include "frame/state_dir.h"
#include "localapi/http_server.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/raw_http.h"
#include "support/tools.h"

namespace vorla::test {

using namespace std::chrono_literals;

// True once nothing listens on the agent's port (within `within`).
inline bool agentPortFree(std::chrono::milliseconds within) {
    auto until = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < until) {
        if (!RawConnection(localAPIPort).connected()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class AgentProcess {
public:
    explicit AgentProcess(std::filesystem::path appData) : appData_(std::move(appData)) {}

    std::filesystem::path state() const { return appData_ / "VORLA" / "Plenmark"; }
    std::string log() const { return readFile(state() / "vorla_plenmark.log"); }

    platform::ChildSpec spec(std::vector<std::string> args) const {
        platform::ChildSpec s;
        s.program = hostPath(VORLA_AGENT_BINARY);
        s.args = std::move(args);
        s.extraEnv = {{"AppData", StateDir::pathToUtf8(appData_)}};
        s.timeout = 120s;
        return s;
    }

    // Runs the agent to its end.
    platform::ChildResult run(std::vector<std::string> args) { return runner_->run(spec(std::move(args))); }

    // Starts the agent and waits until it answers its health probe and has logged
    // its start-up; the future ends with the process.
    std::future<platform::ChildResult> start(std::vector<std::string> args = {"-background"}) {
        auto s = spec(std::move(args));
        auto agent = std::async(std::launch::async, [this, s] { return runner_->run(s); });
        for (int i = 0; i < 400; ++i) {
            auto health = localapi::httpGetStatus("127.0.0.1", localAPIPort, "/v1/gui-health", 500ms);
            if (health && *health == 200 && log().find("DASHBOARD STARTUP") != std::string::npos) break;
            std::this_thread::sleep_for(50ms);
        }
        return agent;
    }

    // Asks the running agent to quit, with the dashboard token it keeps in its state.
    void quit() const {
        std::string token = trimSpace(readFile(state() / "gui_token"));
        request(localAPIPort, "POST", "/v1/gui-quit?t=" + token, {}, "{}");
    }

private:
    std::filesystem::path appData_;
    std::unique_ptr<platform::ProcessRunner> runner_ = platform::systemProcessRunner();
};

}  // namespace vorla::test
