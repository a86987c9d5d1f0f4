// vorla_plenmark: the per-user VORLA Plenmark agent.
#include <cstdio>
#include <cstdlib>

#include "desktop/desktop_shell.h"
#include "frame/application.h"
#include "frame/build_info.h"
#include "frame/flags.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
    using namespace vorla;
    platform::useBinaryStandardStreams();
    auto parsed = parseOptions(platform::commandLineArguments(argc, argv));
    if (parsed.outcome == ParsedOptions::Outcome::Help) {
        std::fputs(optionUsage().c_str(), stderr);
        return 0;
    }
    if (parsed.outcome == ParsedOptions::Outcome::Invalid) {
        std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), optionUsage().c_str());
        return 2;
    }
    if (parsed.options.version) {
        std::printf("%.*s %.*s %.*s\n", static_cast<int>(appVersion.size()), appVersion.data(),
                    static_cast<int>(platformName.size()), platformName.data(), static_cast<int>(architecture.size()),
                    architecture.data());
        return 0;
    }

    auto env = platform::systemEnvironment();
    auto runner = platform::systemProcessRunner();
    desktop::HeadlessShell shell;
    ApplicationConfig config;
    config.stateBase = StateDir::baseFromEnvironment(*env);
    // Lives until the process ends: background tasks may still use it after run().
    auto* app = new Application(parsed.options, *env, *runner, shell, config);
    platform::onTerminationRequest([app] { app->requestApplicationShutdown(); });
    int status = app->run();
    std::fflush(stdout);
    // Background tasks (requests still running after the shutdown limit, the
    // bridge) are abandoned, not waited for.
    std::_Exit(status);
}
