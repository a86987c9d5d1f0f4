/*
 * Runs one agent process: the constructor wires the subsystems together, and run() brings up the
 * GUI token, the local HTTP server and the tray, then blocks on stateMutex_ and stateChanged_. It
 * wakes for a shutdown request or for the deadline set by requestShutdownAfter. Those two methods
 * may be called from any thread, request handlers on the serving thread included, and they only
 * change shared state under the mutex before notifying. Shutdown closes the GUI, then the tray,
 * then the server, and the destructor joins the serving and opener threads.
 */
#include "frame/application.h"

#include "frame/build_info.h"
#include "frame/helpers.h"
#include "localapi/json_wire.h"

namespace vorla {

using namespace std::chrono_literals;
using localapi::HttpRequest;
using localapi::ResponseWriter;

// Members are built in declaration order, not in the order listed here: config_ precedes
// stateDir_, and systemMounts_ precedes discovery_, which dereferences it when no mount source was
// configured, so moving a member declaration can hand a subsystem an unbuilt dependency.
Application::Application(Options options, platform::Environment& env, platform::ProcessRunner& runner,
                         desktop::DesktopShell& shell, ApplicationConfig config)
    : options_(std::move(options)),
      env_(env),
      runner_(runner),
      shell_(shell),
      config_(std::move(config)),
      stateDir_(config_.stateBase),
      logger_(stateDir_, config_.logOutput),
      notifier_(runner_),
      frame_(logger_, pairing_),
      originPairing_(pairing_, stateDir_, logger_),
      protector_(platform::systemDataProtector(SecureStore::keyFilePath(stateDir_))),
      store_(stateDir_, *protector_),
      dialogs_(runner_),
      systemMounts_(config_.mounts ? nullptr : systemMountSource(env_)),
      trustRecords_(store_),
      discovery_(stateDir_, config_.mounts ? *config_.mounts : *systemMounts_, trustRecords_,
                 [this] { return pairing_.origin(); }, logger_, notifier_, changes_, runner_),
      localTrust_(discovery_, trustRecords_, dialogs_, notifier_, logger_, changes_, [this] { return pairing_.origin(); },
                  [this] { return configuredServerOrigin(); }),
      keyEndpoints_(pairing_, discovery_, trustRecords_, store_, logger_) {}

// The server is stopped before its serving thread is joined, and destroyed only after both threads
// have ended, since the serving thread calls into it.
Application::~Application() {
    if (server_) server_->stop();
    if (serveThread_.joinable()) serveThread_.join();
    if (openerThread_.joinable()) openerThread_.join();
    server_.reset();
}

std::string Application::dashboardAddress() const {
    return "http://" + config_.listenHost + ":" + std::to_string(port() ? port() : config_.listenPort) +
           "/gui?t=" + guiToken_.value();
}

void Application::requestApplicationShutdown() {
    {
        std::lock_guard lock(stateMutex_);
        // Only the first request counts; later calls return without notifying.
        if (shutdownRequested_) return;
        shutdownRequested_ = true;
    }
    stateChanged_.notify_all();
}

void Application::requestShutdownAfter(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(stateMutex_);
        auto at = std::chrono::steady_clock::now() + delay;
        // The earliest deadline wins: a request for 450 ms made after one for 2000 ms moves the
        // quit time earlier, and a later deadline never replaces an earlier one.
        if (!quitAt_ || at < *quitAt_) quitAt_ = at;
    }
    stateChanged_.notify_all();
}

bool Application::waitUntilListening(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(stateMutex_);
    return stateChanged_.wait_for(lock, timeout, [&] { return listening_; });
}

// Polls the health route every 75 ms, each probe limited to 350 ms, until a 200 answer or the
// deadline; a probe started just before the deadline can run past it.
bool Application::waitForLocalServerReady(std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint16_t p = port() ? port() : config_.listenPort;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = localapi::httpGetStatus(config_.listenHost, p, "/v1/gui-health", 350ms);
        if (status && *status == 200) return true;
        std::this_thread::sleep_for(75ms);
    }
    return false;
}

void Application::prepareSingleInstance() {
    // Background and autostart launches never open a window here.
    if (options_.background || options_.autostart) return;
    if (config_.listenPort == 0) return;  // a test server on a free port has no other instance
    // When another agent already answers on the port, its dashboard is opened with the token read
    // from the shared gui_token file; this process then fails to bind in run() and ends with 0.
    if (waitForLocalServerReady(config_.singleInstanceProbe)) (void)shell_.openGUIApplication(dashboardAddress());
}

void Application::handleGUIQuit(ResponseWriter& w, const HttpRequest& request) {
    if (!guiToken_.guiRequire(w, request)) return;
    // The token is checked first, so a request without a valid token gets 403 whatever its method.
    if (request.method != "POST") return localapi::fail(w, 405, "method refused");
    localapi::writeJSON(w, 200, localapi::json{{"ok", true}, {"message", "VORLA Plenmark va se fermer"}});
    // The reply leaves when this handler returns; the shutdown follows a moment later.
    requestShutdownAfter(config_.quitDelay);
}

void Application::buildRoutes() {
    // Turns a member-function pointer and the object it is called on into a route handler that
    // keeps only the raw object pointer.
    auto bind = [this](auto method, auto* object) {
        return [method, object](ResponseWriter& w, const HttpRequest& r) { (object->*method)(w, r); };
    };
    frame_.route("/v1/pair", bind(&localapi::OriginPairing::handlePair, &originPairing_));
    frame_.route("/v1/restore", bind(&localapi::OriginPairing::handleRestore, &originPairing_));
    using localapi::KeyEndpoints;
    frame_.route("/v1/status", bind(&KeyEndpoints::handleStatus, &keyEndpoints_));
    // Pairing, restore, status and health are registered as they are; scan, read, sign, trust and
    // untrust go through frame_.secured.
    frame_.route("/v1/scan", frame_.secured(bind(&KeyEndpoints::handleScan, &keyEndpoints_)));
    frame_.route("/v1/read", frame_.secured(bind(&KeyEndpoints::handleRead, &keyEndpoints_)));
    frame_.route("/v1/sign", frame_.secured(bind(&KeyEndpoints::handleSign, &keyEndpoints_)));
    frame_.route("/v1/trust", frame_.secured(bind(&KeyEndpoints::handleTrust, &keyEndpoints_)));
    frame_.route("/v1/untrust", frame_.secured(bind(&KeyEndpoints::handleUntrust, &keyEndpoints_)));
    frame_.route("/v1/gui-health", &localapi::HttpFrame::handleGUIHealth);
    frame_.route("/v1/gui-quit", [this](ResponseWriter& w, const HttpRequest& r) { handleGUIQuit(w, r); });
}

int Application::run() {
    // The token must exist before prepareSingleInstance, which builds the dashboard address from
    // it.
    guiToken_.initializeGUIToken(stateDir_);
    prepareSingleInstance();

    server_ = std::make_unique<localapi::HttpServer>(
        [this](ResponseWriter& w, const HttpRequest& r) { frame_.serveHTTP(w, r); }, config_.serverTimeouts);
    if (!server_->listen(config_.listenHost, config_.listenPort)) {
        server_.reset();
        return 0;  // another agent holds the port: end silently
    }
    boundPort_ = server_->port();
    const std::string address = config_.listenHost + ":" + std::to_string(boundPort_.load());
    {
        // The six-digit local pairing code is set under pairingLock before loadPersistentPairing
        // and before the serving thread starts.
        std::unique_lock lock(pairing_.pairingLock);
        pairing_.localPairingCode = randomDigits(6);
    }
    originPairing_.loadPersistentPairing();

    logger_.logf("START version=%s os=%s arch=%s secure_store=%q local_api=%s", appVersion, platformName, architecture,
                 secureStoreLabel, address);
    logger_.logf("KEY MONITOR adaptive=true; scans occur only during useful state refreshes or explicit actions");

    // Routes are registered before the serving thread starts, so no request reaches frame_ with an
    // incomplete route table.
    buildRoutes();
    serveThread_ = std::thread([this] {
        auto served = server_->serve();
        if (!served)
            logger_.logf("LOCAL COMPATIBILITY API UNAVAILABLE error=%q; server bridge remains active", served.error());
    });
    {
        // Set only once the serving thread exists; waitUntilListening waits on this flag.
        std::lock_guard lock(stateMutex_);
        listening_ = true;
    }
    stateChanged_.notify_all();

    // If the health route does not answer within readyTimeout (3000 ms by default), shutdown is
    // requested at once and the wait loop below exits on its first check.
    if (!waitForLocalServerReady(config_.readyTimeout)) {
        logger_.logf("LOCAL GUI START FAILED address=%s", address);
        requestApplicationShutdown();
    } else {
        shell_.startTrayUI();
        logger_.logf("GUI READY http://%s/gui", address);
        // The settings file does not exist yet: the dashboard-at-logon setting reads false.
        const bool dashboardOnStartup = false;
        // With dashboardOnStartup false, only a plain launch, neither background nor autostart,
        // shows the dashboard.
        bool show = !options_.background && (!options_.autostart || dashboardOnStartup);
        logger_.logf(show ? "DASHBOARD STARTUP visible=true autostart=%t" : "DASHBOARD STARTUP visible=false autostart=%t",
                     options_.autostart);
        if (show) {
            std::string dashboard = dashboardAddress();
            // Opened on its own thread so the wait loop starts without waiting on the shell; the
            // destructor joins this thread.
            openerThread_ = std::thread([this, dashboard] { (void)shell_.openGUIApplication(dashboard); });
        }
    }

    {
        std::unique_lock lock(stateMutex_);
        // Rechecks both conditions after every wake-up, spurious ones included; with a quit time
        // set it sleeps only until that time, then marks the shutdown itself.
        for (;;) {
            if (shutdownRequested_) break;
            if (quitAt_) {
                if (std::chrono::steady_clock::now() >= *quitAt_) {
                    shutdownRequested_ = true;
                    break;
                }
                stateChanged_.wait_until(lock, *quitAt_);
            } else {
                stateChanged_.wait(lock);
            }
        }
    }

    logger_.logf("SHUTDOWN REQUESTED");
    // The GUI and tray are closed before the server gets at most shutdownLimit to finish.
    shell_.closeGUIApplication();
    shell_.stopTrayProcess();
    server_->shutdown(config_.shutdownLimit);
    logger_.logf("SHUTDOWN COMPLETE");
    return 0;
}

}  // namespace vorla
