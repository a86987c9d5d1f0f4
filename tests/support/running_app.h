#pragma once
// One agent in this process, on a free port, with its own state directory, fake
// children and a desktop shell that records what it is asked to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "frame/application.h"
#include "support/fake_runner.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace vorla::test {

using namespace std::chrono_literals;

// One agent in this process, on a free port, with its own state directory.
class RunningApp {
public:
    explicit RunningApp(Options options = {}, std::function<void(ApplicationConfig&)> configure = {}) {
        ApplicationConfig config;
        config.listenPort = 0;
        config.stateBase = tmp.path();
        config.logOutput = nullptr;
        config.quitDelay = 50ms;
        if (configure) configure(config);
        app = std::make_unique<Application>(options, env, runner, shell, config);
        result = std::async(std::launch::async, [this] { return app->run(); });
        EXPECT_TRUE(app->waitUntilListening(10s));
    }
    ~RunningApp() {
        app->requestApplicationShutdown();
        if (result.valid()) result.wait();
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& l : app->logger().guiLogs().value_or(std::vector<std::string>{})) out.push_back(l.substr(l.find("] ") + 2));
        return out;
    }
    std::size_t count(const std::string& message) {
        auto m = messages();
        return std::count(m.begin(), m.end(), message);
    }
    bool waitForLog(const std::string& message) {
        for (int i = 0; i < 500; ++i) {
            if (count(message)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    TempDir tmp;
    platform::FixedEnvironment env;
    FakeRunner runner;
    RecordingShell shell;
    std::unique_ptr<Application> app;
    std::future<int> result;
};


}  // namespace vorla::test
