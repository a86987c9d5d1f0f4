/*
 * Drives the pairing endpoints of an in-process agent over real HTTP and checks status codes,
 * exact JSON bodies, the saved pairing file and log lines. Each test gets a fresh RunningApp
 * through the fixture. The fixture's helpers read the pairing code and attempt counter under the
 * pairing's shared lock, so they can be read while the server thread handles requests. The last
 * test instead writes a pairing file before an agent starts, to check what start-up restores.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/raw_http.h"
#include "support/running_app.h"

using namespace vorla;
using test::RunningApp;

namespace {

// Used as both the Origin header and the body origin by default, so requests agree unless a test
// passes something else.
const std::string site = "https://vorla.example";

struct Pairing : ::testing::Test {
    RunningApp a;
    std::string code() {
        // A shared lock on pairingLock keeps this read from racing the server thread that updates
        // the pairing state.
        std::shared_lock lock(a.app->pairing().pairingLock);
        return a.app->pairing().localPairingCode;
    }
    int attempts() {
        std::shared_lock lock(a.app->pairing().pairingLock);
        return a.app->pairing().pairingAttempts;
    }
    test::RawResponse pair(const std::string& c, const std::string& origin = site, const std::string& header = site,
                           const std::string& method = "POST") {
        std::vector<std::pair<std::string, std::string>> h;
        // An empty header leaves Origin out entirely, which is how the "no Origin header" case is
        // sent.
        if (!header.empty()) h.emplace_back("Origin", header);
        // The JSON body is built by concatenation with no escaping, so codes and origins passed
        // here must not contain quotes.
        return test::request(a.app->port(), method, "/v1/pair", h, R"({"Code":")" + c + R"(","origin":")" + origin + "\"}");
    }
    test::RawResponse restore(const std::string& origin, const std::string& header) {
        return test::request(a.app->port(), "POST", "/v1/restore", {{"Origin", header}}, R"({"origin":")" + origin + "\"}");
    }
    // A code of the same length that is not this run's.
    std::string wrongCode() {
        std::string c = code();
        // Changes only the first character and wraps '9' to '0', so "905112" becomes "005112"; the
        // result always differs from the real code at index 0.
        c[0] = c[0] == '9' ? '0' : static_cast<char>(c[0] + 1);
        return c;
    }
};

}  // namespace

TEST_F(Pairing, RightCodeIssuesTokenPersistsAndRestores) {
    auto r = pair(code());
    ASSERT_EQ(r.status, 200) << r.body;
    auto token = a.app->pairing().read().pairingToken;
    // The issued token is 64 characters; the body, the CORS header and the saved file are then
    // compared byte for byte against it.
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(r.body, "{\"ok\":true,\"origin\":\"" + site + "\",\"persistent\":true,\"token\":\"" + token + "\"}\n");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), site);
    EXPECT_EQ(test::readFile(a.app->originPairing().pairingPath()),
              "{\n  \"paired_origin\": \"" + site + "\",\n  \"token\": \"" + token + "\"\n}");
    EXPECT_EQ(a.count("PAIRING OK origin=\"" + site + "\" persistent=true"), 1u);

    auto back = restore(site, site);
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, r.body);
    // Another origin whose header agrees gets the not-paired error, while a body origin that
    // disagrees with its Origin header gets 400.
    EXPECT_EQ(restore("https://other.example", "https://other.example").body,
              "{\"error\":\"this browser origin is not paired\",\"ok\":false}\n");
    EXPECT_EQ(restore(site, "https://other.example").status, 400);
    EXPECT_EQ(test::request(a.app->port(), "GET", "/v1/restore", {{"Origin", site}}).status, 405);

    // When the bridge moves the paired origin to its server, that origin gets the same token back.
    a.app->pairing().setOrigin("https://center.vorla.example");
    EXPECT_EQ(restore("https://center.vorla.example", "https://center.vorla.example").status, 200);
    // After setOrigin the previously paired origin no longer restores and gets 403.
    EXPECT_EQ(restore(site, site).status, 403);

    // Nothing in the log carries the code or the token.
    for (const auto& line : a.messages()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find(code()), std::string::npos) << line;
    }
}

TEST_F(Pairing, FiveWrongCodesThenLockedEvenForTheRightOne) {
    const char* expected[] = {
        "code d'appairage incorrect ; vérifiez les 6 chiffres (4 tentative(s) restante(s))",
        "code d'appairage incorrect ; vérifiez les 6 chiffres (3 tentative(s) restante(s))",
        "code d'appairage incorrect ; vérifiez les 6 chiffres (2 tentative(s) restante(s))",
        "code d'appairage incorrect ; vérifiez les 6 chiffres (1 tentative(s) restante(s))",
        "code d'appairage incorrect ; nombre maximal de tentatives atteint",
    };
    // Wrong codes of any length count, from any origin.
    std::string tries[] = {wrongCode(), code().substr(0, 5), code() + "0", wrongCode(), wrongCode()};
    // Even tries send from site and odd tries from localhost:3000, so one counter spans origins;
    // the remaining count goes 4, 3, 2, 1, then the fifth reports the maximum reached.
    for (int i = 0; i < 5; ++i) {
        std::string origin = i % 2 ? "http://localhost:3000" : site;
        auto r = pair(tries[i], origin, origin);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, std::string("{\"error\":\"") + expected[i] + "\",\"ok\":false}\n");
    }
    // Five counted failures lock pairing, so even the right code gets 429.
    auto locked = pair(code());
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.body,
              "{\"error\":\"trop de tentatives d'appairage incorrectes ; relancez VORLA Plenmark pour obtenir un nouveau "
              "code\",\"ok\":false}\n");
    EXPECT_EQ(a.count("PAIRING LOCKED origin=\"" + site + "\" attempts=5"), 1u);
    // Only the first try (i = 0) used site, so exactly one refusal line names it, with attempts=1
    // remaining=4.
    EXPECT_EQ(a.count("PAIRING REFUSED origin=\"" + site + "\" attempts=1 remaining=4"), 1u);
    EXPECT_TRUE(a.app->pairing().read().pairingToken.empty());
    EXPECT_FALSE(std::filesystem::exists(a.app->originPairing().pairingPath()));
}

TEST_F(Pairing, RefusalsThatCountNoAttempt) {
    struct Case {
        const char* name;
        int status;
        const char* error;
        std::function<test::RawResponse(Pairing&)> send;
    } cases[] = {
        {"GET", 405, "method refused", [](Pairing& p) { return p.pair(p.code(), site, site, "GET"); }},
        {"not JSON", 400, "invalid JSON",
         [](Pairing& p) { return test::request(p.a.app->port(), "POST", "/v1/pair", {{"Origin", site}}, "code=1"); }},
        {"code of the wrong type", 400, "invalid JSON",
         [](Pairing& p) {
             return test::request(p.a.app->port(), "POST", "/v1/pair", {{"Origin", site}}, R"({"code":123456})");
         }},
        {"body origin differs", 403, "origin mismatch",
         [](Pairing& p) { return p.pair(p.code(), "https://other.example", site); }},
        {"no Origin header", 403, "origin mismatch", [](Pairing& p) { return p.pair(p.code(), site, ""); }},
        {"plain http, not loopback", 403, "origin mismatch",
         [](Pairing& p) { return p.pair(p.code(), "http://vorla.example", "http://vorla.example"); }},
        {"origin with a path", 403, "origin mismatch",
         [](Pairing& p) { return p.pair(p.code(), "https://vorla.example/app", "https://vorla.example/app"); }},
    };
    for (auto& c : cases) {
        auto r = c.send(*this);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, std::string("{\"error\":\"") + c.error + "\",\"ok\":false}\n") << c.name;
        // Every refusal must leave the counter at 0, so malformed or mismatched requests cannot
        // use up the five tries.
        EXPECT_EQ(attempts(), 0) << c.name;
    }
}

TEST(PairingFile, RestoredAtStartOnlyWhenAcceptable) {
    struct Case {
        std::string content;
        bool restored;
    } cases[] = {
        {"{\n  \"paired_origin\": \"https://vorla.example\",\n  \"token\": \"" + std::string(64, 'c') + "\"\n}", true},
        {R"({"paired_origin":"https://vorla.example","token":")" + std::string(32, 'c') + "\"}", true},
        {R"({"paired_origin":"https://vorla.example","token":")" + std::string(31, 'c') + "\"}", false},
        {R"({"paired_origin":"http://vorla.example","token":")" + std::string(64, 'c') + "\"}", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        test::TempDir base;
        StateDir dir(base.path());
        ASSERT_TRUE(dir.ensure());
        // The file exists before the agent starts, so only the agent's start-up reading can
        // restore it.
        std::ofstream(dir.file("pairing.json"), std::ios::binary) << c.content;
        RunningApp a({}, [&](ApplicationConfig& config) { config.stateBase = base.path(); });
        // The state is read only after this start-up line appears.
        ASSERT_TRUE(a.waitForLog("DASHBOARD STARTUP visible=true autostart=false"));
        auto state = a.app->pairing().read();
        // Only the two https cases with 64- and 32-character tokens are restored; a 31-character
        // token, plain http and non-JSON text are not.
        EXPECT_EQ(!state.pairedOrigin.empty(), c.restored) << c.content;
        EXPECT_EQ(a.count("PAIRING RESTORED origin=\"https://vorla.example\""), c.restored ? 1u : 0u) << c.content;
        EXPECT_EQ(test::readFile(dir.file("pairing.json")), c.content);  // never rewritten at start
    }
}
