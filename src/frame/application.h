#pragma once
// The application object: owns every subsystem of one agent process, starts them
// in order, waits for the one shutdown request and stops them in order.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/desktop_shell.h"
#include "desktop/dialogs.h"
#include "desktop/gui_common.h"
#include "frame/change_counter.h"
#include "frame/flags.h"
#include "frame/logger.h"
#include "frame/notifier.h"
#include "frame/state_dir.h"
#include "keys/discovery.h"
#include "localapi/http_frame.h"
#include "localapi/http_server.h"
#include "localapi/key_endpoints.h"
#include "localapi/pairing.h"
#include "localapi/pairing_state.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/protect.h"
#include "trust/local_trust.h"
#include "trust/secure_store.h"
#include "trust/trust_records.h"

namespace vorla {

struct ApplicationConfig {
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 47960;  // 0: any free port (tests)
    std::filesystem::path stateBase;   // base of the state directory
    std::FILE* logOutput = stdout;
    std::chrono::milliseconds readyTimeout{3000};
    std::chrono::milliseconds singleInstanceProbe{450};
    std::chrono::milliseconds shutdownLimit{1500};
    std::chrono::milliseconds quitDelay{450};
    localapi::ServerTimeouts serverTimeouts{};
    // Where keys are looked for; none: the system's removable drives.
    MountSource* mounts = nullptr;
};

class Application {
public:
    Application(Options options, platform::Environment& env, platform::ProcessRunner& runner,
                desktop::DesktopShell& shell, ApplicationConfig config);
    ~Application();

    // Start-up, serving until the shutdown request, orderly shutdown. Returns the
    // exit status (0 in every case handled here, a taken port included).
    int run();

    // Fires the one shutdown request; later calls do nothing. Any thread, any time.
    void requestApplicationShutdown();

    // The same, after `delay` (the quit endpoint answers first).
    void requestShutdownAfter(std::chrono::milliseconds delay);

    // True as soon as the health endpoint answers 200, false after `timeout`.
    bool waitForLocalServerReady(std::chrono::milliseconds timeout) const;

    // The port the server listens on (known once run() has opened it), and a wait
    // for the serving state, for tests.
    std::uint16_t port() const { return boundPort_.load(); }
    bool waitUntilListening(std::chrono::milliseconds timeout) const;

    Logger& logger() { return logger_; }
    const StateDir& stateDir() const { return stateDir_; }
    ChangeCounter& changes() { return changes_; }
    Notifier& notifier() { return notifier_; }
    localapi::PairingState& pairing() { return pairing_; }
    localapi::HttpFrame& frame() { return frame_; }
    localapi::OriginPairing& originPairing() { return originPairing_; }
    SecureStore& secureStore() { return store_; }
    TrustRecords& trustRecords() { return trustRecords_; }
    KeyDiscovery& discovery() { return discovery_; }
    LocalTrust& localTrust() { return localTrust_; }

    // The server origin configured for the bridge; "" until the bridge has one.
    // Trust on this PC falls back to it when no browser origin is paired.
    std::string configuredServerOrigin() const { return {}; }
    desktop::GuiToken& guiToken() { return guiToken_; }
    platform::ProcessRunner& runner() { return runner_; }
    const Options& options() const { return options_; }

    std::string dashboardAddress() const;

private:
    void prepareSingleInstance();
    void buildRoutes();
    void handleGUIQuit(localapi::ResponseWriter& w, const localapi::HttpRequest& request);

    Options options_;
    platform::Environment& env_;
    platform::ProcessRunner& runner_;
    desktop::DesktopShell& shell_;
    ApplicationConfig config_;

    StateDir stateDir_;
    Logger logger_;
    ChangeCounter changes_;
    Notifier notifier_;
    localapi::PairingState pairing_;
    localapi::HttpFrame frame_;
    localapi::OriginPairing originPairing_;
    std::unique_ptr<platform::DataProtector> protector_;
    SecureStore store_;
    DialogPrompts dialogs_;
    std::unique_ptr<MountSource> systemMounts_;
    TrustRecords trustRecords_;
    KeyDiscovery discovery_;
    LocalTrust localTrust_;
    localapi::KeyEndpoints keyEndpoints_;
    desktop::GuiToken guiToken_;
    std::unique_ptr<localapi::HttpServer> server_;
    std::thread serveThread_;
    std::thread openerThread_;

    std::atomic<std::uint16_t> boundPort_{0};
    mutable std::mutex stateMutex_;
    mutable std::condition_variable stateChanged_;
    bool listening_ = false;
    bool shutdownRequested_ = false;
    std::optional<std::chrono::steady_clock::time_point> quitAt_;
};

}  // namespace vorla
