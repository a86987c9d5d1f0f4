// POST /v1/sign through the whole agent over one kept-alive loopback connection,
// with ten key files present and one of them trusted: every request scans the
// keys, looks up the trust record, opens the key and signs. Reports p50 and p99.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include "desktop/desktop_shell.h"
#include "frame/application.h"
#include "keys/portable_crypto.h"
#include "keys/portable_format.h"
#include "platform/crypto.h"
#include "trust/trust_records.h"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Children are not started during the measurement (balloons of the first scan).
class NoChildren : public vorla::platform::ProcessRunner {
public:
    // Neither override starts a child process; each returns a value-initialized result.
    vorla::platform::ChildResult run(const vorla::platform::ChildSpec&) override { return {}; }
    vorla::Result<void> spawn(const vorla::platform::ChildSpec&) override { return {}; }
};

// Sends one HTTP/1.1 POST on an open socket and reads exactly one reply, so the same connection
// serves the next call; buffer carries bytes already read between the steps.
std::string post(tcp::socket& socket, net::streambuf& buffer, const std::string& path, const std::string& body,
                 const std::string& origin, const std::string& token) {
    std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                          "\r\nX-Vorla-Key-Token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    net::write(socket, net::buffer(request));
    // read_until may read past the blank line; headEnd counts up to and including "\r\n\r\n", and
    // any surplus stays in buffer as the start of the body.
    std::size_t headEnd = net::read_until(socket, buffer, "\r\n\r\n");
    std::string head(net::buffers_begin(buffer.data()), net::buffers_begin(buffer.data()) + headEnd);
    buffer.consume(headEnd);
    std::size_t length = 0;
    // 16 is the length of "Content-Length: "; the match is case-sensitive, and without that header
    // the body is taken as empty.
    if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
    // Reads only the missing body bytes: a length of 120 with 40 already buffered reads 80 more.
    if (buffer.size() < length) net::read(socket, buffer, net::transfer_exactly(length - buffer.size()));
    std::string reply(net::buffers_begin(buffer.data()), net::buffers_begin(buffer.data()) + length);
    buffer.consume(length);
    // Characters 9 to 11 of "HTTP/1.1 200 OK" are the status code, so the result looks like "200
    // {...}".
    return head.substr(9, 3) + " " + reply;
}

void BM_SignTrustedKeyOverKeepAlive(benchmark::State& state) {
    fs::path base = fs::temp_directory_path() / ("vorla-sign-bench-" + std::to_string(::getpid()));
    fs::path drive = base / "drive";
    fs::create_directories(drive);
    std::vector<vorla::SecretBytes> unlocks;
    // The ten keys get uids VORLA-K-000100 to VORLA-K-000109; each unlock material is kept so a
    // trust record can be stored for one of them.
    for (int i = 0; i < 10; ++i) {
        auto key = vorla::platform::generateP256Key();
        auto sealed = vorla::encryptPortablePrivate(*key, "benchmark-pin");
        char uid[32];
        std::snprintf(uid, sizeof uid, "VORLA-K-%06d", 100 + i);
        sealed->payload.keyUid = uid;
        std::ofstream(drive / (std::string("Bench-") + uid + ".vorla"), std::ios::binary)
            << vorla::serializePortablePayload(sealed->payload);
        unlocks.push_back(sealed->unlock);
    }
    const std::string origin = "https://vorla.example";
    const std::string token(64, 'b');

    auto env = vorla::platform::systemEnvironment();
    NoChildren runner;
    vorla::desktop::HeadlessShell shell;
    vorla::FixedMountSource mounts;
    mounts.mounts = {{"letter:E", drive.string()}};
    vorla::ApplicationConfig config;
    // Port 0 lets the system choose a free port, read back later through app.port().
    config.listenPort = 0;
    config.stateBase = base / "state";
    config.logOutput = nullptr;
    config.mounts = &mounts;
    vorla::Options options;
    options.background = true;
    vorla::Application app(options, *env, runner, shell, config);
    // app.run blocks until shutdown, so it runs on its own thread, and the client waits up to 10 s
    // for the listener before connecting.
    auto running = std::async(std::launch::async, [&] { return app.run(); });
    app.waitUntilListening(10s);
    {
        // The pairing fields are set under pairingLock; origin and token must match the Origin and
        // X-Vorla-Key-Token headers that post sends.
        std::unique_lock lock(app.pairing().pairingLock);
        app.pairing().pairedOrigin = origin;
        app.pairing().pairingToken = token;
    }
    // The last key in scan order is the trusted one.
    (void)app.secureStore().secureStorePut(vorla::trustRecordName(origin, "VORLA-K-000109"), unlocks.back());

    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), app.port()));
    // Disables Nagle's algorithm so small requests and replies are not held back.
    socket.set_option(tcp::no_delay(true));
    net::streambuf buffer;
    const std::string body =
        R"({"accepted_keys":["VORLA-K-000109"],"message":"login-challenge-0123456789abcdef"})";
    // This untimed first request warms up; a non-200 reply marks the benchmark as failed.
    std::string first = post(socket, buffer, "/v1/sign", body, origin, token);
    if (first.rfind("200", 0) != 0) state.SkipWithError(("sign failed: " + first).c_str());

    std::vector<double> micros;
    for (auto _ : state) {
        // Only the round trip is timed, and with UseManualTime these per-iteration times are what
        // the benchmark reports.
        auto t0 = std::chrono::steady_clock::now();
        std::string reply = post(socket, buffer, "/v1/sign", body, origin, token);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(reply.data());
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        micros.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        // With 2000 samples p50 is index 1000 and p99 index 1980; min keeps the index in range
        // when few samples exist.
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    socket.close();
    // Waiting on the future makes sure app.run has returned before the temporary folder is
    // removed.
    app.requestApplicationShutdown();
    running.wait();
    std::error_code ec;
    fs::remove_all(base, ec);
}
BENCHMARK(BM_SignTrustedKeyOverKeepAlive)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
