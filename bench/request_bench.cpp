// What one /v1/gui-health request costs inside the agent, piece by piece: the
// request wrapper with its access-log line, the log line alone (ring, state
// folder check, one append to the log file) and the thread the server starts for
// every request. Next to the throughput figure of scripts/bench.sh, these tell
// where the time of a request goes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include <unistd.h>

#include "frame/logger.h"
#include "frame/state_dir.h"
#include "localapi/http_frame.h"
#include "localapi/pairing_state.h"

namespace {

namespace fs = std::filesystem;

struct TempState {
    fs::path path;
    TempState() {
        path = fs::temp_directory_path() / ("vorla-bench-" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~TempState() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void BM_HealthThroughFrame(benchmark::State& state) {
    TempState temp;
    vorla::StateDir dir(temp.path);
    vorla::Logger logger(dir, nullptr);
    vorla::localapi::PairingState pairing;
    vorla::localapi::HttpFrame frame(logger, pairing);
    frame.route("/v1/gui-health", &vorla::localapi::HttpFrame::handleGUIHealth);
    vorla::localapi::HttpRequest req;
    req.method = "GET";
    req.target = req.path = "/v1/gui-health";
    for (auto _ : state) {
        vorla::localapi::BufferedResponse w;
        frame.serveHTTP(w, req);
        benchmark::DoNotOptimize(w.body().data());
    }
}
BENCHMARK(BM_HealthThroughFrame);

void BM_LogLine(benchmark::State& state) {
    TempState temp;
    vorla::StateDir dir(temp.path);
    vorla::Logger logger(dir, nullptr);
    for (auto _ : state)
        logger.logf("HTTP %s %s origin=%q status=%d bytes=%d duration=%s", "GET", "/v1/gui-health", "", 200, 31, "0s");
}
BENCHMARK(BM_LogLine);

void BM_ThreadPerRequest(benchmark::State& state) {
    for (auto _ : state) {
        std::thread t([] { benchmark::ClobberMemory(); });
        t.join();
    }
}
BENCHMARK(BM_ThreadPerRequest);

}  // namespace
