// The browser's road through the built agent: pairing restored from its file, keys
// added by hand, trust with unlock material that WebCrypto derived from the PIN,
// a signature WebCrypto verifies, trust withdrawn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "support/files.h"
#include "frame/build_info.h"
#include "frame/command.h"
#include "frame/helpers.h"
#include "frame/state_dir.h"
#include "keys/portable_format.h"
#include "localapi/http_server.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "support/agent_process.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/tools.h"

using namespace vorla;
using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string site = "https://vorla.example";
// A known token, so the test can check later that it never reaches the log.
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string pin = "correct horse 42";
const std::string challenge = "login-challenge:8f1c2b7e-e2e";

class KeyRoad : public ::testing::Test {
protected:
    test::TempDir home;
    test::AgentProcess agentProcess{home.path()};
    std::unique_ptr<platform::ProcessRunner> runner = platform::systemProcessRunner();
    fs::path state() { return agentProcess.state(); }
    fs::path keysDir() { return home.path() / "keys"; }

    // Fails the test on a start failure or nonzero exit, but still returns the trimmed standard
    // output; standard error is left out.
    std::string run(const std::string& program, std::vector<std::string> args) {
        platform::ChildSpec s;
        s.program = program;
        s.args = std::move(args);
        s.timeout = 60s;
        s.mergeStderr = false;
        auto r = runner->run(s);
        EXPECT_TRUE(r.started && r.exitCode == 0) << program << " " << r.output << r.startError;
        return trimSpace(r.output);
    }
    std::string node(std::vector<std::string> args) {
        // The WebCrypto peer script becomes the first argument, and its subcommand follows.
        args.insert(args.begin(), std::string(VORLA_SOURCE_DIR) + "/tests/keys/webcrypto_peer.js");
        return run("node", args);
    }

    void writePairing(const std::string& origin) {
        fs::create_directories(state());
        // Written before start, so the agent restores this pairing at launch.
        std::ofstream(state() / "pairing.json") << json{{"paired_origin", origin}, {"token", token}}.dump(2);
    }

    std::future<platform::ChildResult> start() { return agentProcess.start(); }
    void stop(std::future<platform::ChildResult>& agent) {
        agentProcess.quit();
        EXPECT_EQ(agent.get().exitCode, 0);
    }

    // Sends the given Origin and the pairing token as headers and parses the body as JSON. The
    // HTTP status is stored under "_status" so one value carries both.
    json call(const std::string& path, const json& body, const std::string& origin = site) {
        auto r = test::request(localAPIPort, "POST", path, {{"Origin", origin}, {"X-Vorla-Key-Token", token}}, body.dump());
        json j = json::parse(r.body);
        j["_status"] = r.status;
        return j;
    }
};

}  // namespace

TEST_F(KeyRoad, PairTrustSignUntrustThroughTheBuiltAgent) {
    // A successful connection means something already listens on the port.
    ASSERT_FALSE(test::RawConnection(localAPIPort).connected()) << "port 47960 is taken";
    fs::create_directories(keysDir());
    std::string fileA = (keysDir() / "Jean-Dupont-VORLA-K-004211.vorla").string();
    std::string fileB = (keysDir() / "VORLA-K-004212.vlkey").string();
    run(test::toolPath("vorla_keytool"), {"seal", fileA, pin, "VORLA-K-004211"});
    run(test::toolPath("vorla_keytool"), {"seal", fileB, pin, "VORLA-K-004212"});
    writePairing(site);
    // The list names B before A, yet the scan reports A first, so the scan order is not the file
    // order.
    std::ofstream(state() / "manual_keys.json") << json::array({fileB, fileA}).dump(2);

    auto agent = start();
    std::string log = agentProcess.log();
    EXPECT_NE(log.find("PAIRING RESTORED origin=\"https://vorla.example\""), std::string::npos) << log;

    auto scan = call("/v1/scan", json::object());
    ASSERT_EQ(scan["_status"], 200) << scan.dump();
    ASSERT_EQ(scan["present"], 2);
    // Fields of key A: UID, owner hint, "manual" drive, not yet trusted.
    auto a = scan["keys"][0];
    EXPECT_EQ(a["key_uid"], "VORLA-K-004211");
    EXPECT_EQ(a["owner_hint"], "Jean Dupont");
    EXPECT_EQ(a["drive_id"], "manual");
    EXPECT_EQ(a["manual"], true);
    EXPECT_EQ(a["trusted"], false);
    EXPECT_EQ(a["path"], fileA);
    json fileJSON = json::parse(test::readFile(fileA));
    auto spki = decodeB64u(fileJSON["public_key_spki"].get<std::string>());
    auto hash = platform::sha256(*spki);
    // public_hash is the upper-case hex SHA-256 of the decoded SPKI stored in the key file.
    EXPECT_EQ(a["public_hash"], hexUpper(hash->data(), hash->size()));

    auto read = call("/v1/read", {{"accepted_keys", {"VORLA-K-004211"}}});
    // /v1/read returns the key file's text unchanged.
    EXPECT_EQ(read["content"], test::readFile(fileA));

    // The web application derives the unlock material from the PIN and the file's salt.
    std::string unlock = node({"derive", fileA, pin});
    // The derived unlock material is handed to the agent, which stores it under this origin's
    // trust record.
    auto trusted = call("/v1/trust", {{"key_uid", "VORLA-K-004211"}, {"unlock_key", unlock}});
    ASSERT_EQ(trusted["_status"], 200) << trusted.dump();
    EXPECT_EQ(trusted["store"], std::string(secureStoreLabel));
    EXPECT_EQ(call("/v1/scan", json::object())["trusted"], 1);
    log = agentProcess.log();
    EXPECT_NE(log.find("VORLAKEY TRUST CHANGED key=VORLA-K-004211 volume=\"" + keysDir().string() + "\" trusted=true"),
              std::string::npos);

    // Both keys are accepted but only A is trusted, so A must be the signer.
    auto signed_ = call("/v1/sign", {{"accepted_keys", {"VORLA-K-004212", "VORLA-K-004211"}}, {"message", challenge}});
    ASSERT_EQ(signed_["_status"], 200) << signed_.dump();
    EXPECT_EQ(signed_["key_uid"], "VORLA-K-004211");
    // The peer script checks the signature with the public key from A's file.
    EXPECT_EQ(node({"verify", fileA, challenge, signed_["signature"].get<std::string>()}), "ok");

    // Nothing secret reached the log.
    log = agentProcess.log();
    // The derived unlock material, the token and the PIN are all absent from the log.
    EXPECT_EQ(log.find(unlock), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(pin), std::string::npos);
    stop(agent);

    // Paired with another origin, the same PC holds no trust for it.
    writePairing("https://other.example");
    agent = start();
    auto elsewhere = call("/v1/sign", {{"accepted_keys", {"VORLA-K-004211"}}, {"message", challenge}}, "https://other.example");
    EXPECT_EQ(elsewhere["_status"], 404);
    EXPECT_EQ(elsewhere["error"], "no trusted matching VORLAKEY is currently present");
    stop(agent);

    // Pairing back to the first origin finds the trust again, so it survived the restarts in the
    // store.
    writePairing(site);
    agent = start();
    EXPECT_EQ(call("/v1/sign", {{"accepted_keys", {"VORLA-K-004211"}}, {"message", challenge}})["_status"], 200);
    // After untrust the same signature request gets 404.
    EXPECT_EQ(call("/v1/untrust", {{"key_uid", "VORLA-K-004211"}})["trusted"], false);
    EXPECT_EQ(call("/v1/sign", {{"accepted_keys", {"VORLA-K-004211"}}, {"message", challenge}})["_status"], 404);
    stop(agent);
}
