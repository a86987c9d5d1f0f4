// The agent's application (HTTP server, request wrapper, access log, routes) exactly
// as the agent binary builds it, but on a free port instead of 127.0.0.1:47960, so a
// load generator can measure it without taking the agent's port from anyone else.
//
//   vorla_bench_serve APPDATA PORT_FILE
//
// Writes the port to PORT_FILE once serving; serves until SIGTERM or SIGINT. Log
// lines go to standard output, as in the agent.
#include <cstdio>
#include <fstream>
#include <thread>

#include "desktop/desktop_shell.h"
#include "frame/application.h"
#include "frame/state_dir.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    using namespace vorla;
    using namespace std::chrono_literals;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s APPDATA PORT_FILE\n", argv[0]);
        return 2;
    }
    auto env = platform::systemEnvironment();
    auto runner = platform::systemProcessRunner();
    desktop::HeadlessShell shell;
    ApplicationConfig config;
    config.stateBase = StateDir::pathFromUtf8(argv[1]);
    config.listenPort = 0;
    Options options;
    options.background = true;
    Application app(options, *env, *runner, shell, config);
    platform::onTerminationRequest([&app] { app.requestApplicationShutdown(); });
    std::thread announce([&app, portFile = std::string(argv[2])] {
        if (!app.waitUntilListening(10s) || !app.waitForLocalServerReady(3s)) return;
        std::ofstream(portFile + ".tmp") << app.port() << "\n";
        std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    });
    int status = app.run();
    announce.join();
    std::fflush(stdout);
    std::_Exit(status);
}
