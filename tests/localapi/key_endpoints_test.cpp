/*
 * Exercises the key endpoints end to end through a RunningApp on loopback: the fixture puts two
 * sealed key files on a temporary drive "E", hands it to the app through a FixedMountSource, and
 * pairs the site origin with a 64-character token by writing PairingState directly. call() POSTs a
 * body with Origin and token headers, and reply() parses the JSON answer. Tests go through status,
 * the scan, read, trust, sign and untrust sequence, the guard on every route, bad input that must
 * change nothing, and which files count as keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frame/build_info.h"
#include "frame/log_format.h"
#include "frame/state_dir.h"
#include "keys/discovery.h"
#include "support/key_fixtures.h"
#include "support/raw_http.h"
#include "support/running_app.h"

using namespace vorla;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string site = "https://vorla.example";
const std::string other = "https://other.example";
const std::string challenge = "vorla-login-challenge-0001";

// Two keys made once: A and B, sealed with their own PINs.
struct Keys {
    test::SealedKeyFile a = test::sealKeyFile("VORLA-K-000101", "pin-of-key-a");
    test::SealedKeyFile b = test::sealKeyFile("VORLA-K-000102", "pin-of-key-b");
};
// A function-local static, built on the first call and shared by every test in the process.
const Keys& keys() {
    static Keys k;
    return k;
}

class KeyApi : public ::testing::Test {
protected:
    // Declared before a so it is destroyed after it, since the app's config keeps a pointer to
    // mounts.
    test::TempDir drives;
    FixedMountSource mounts;
    std::unique_ptr<test::RunningApp> a;
    std::string token = std::string(64, '7');

    void SetUp() override {
        fs::path e = drives.path() / "E";
        // Key A sits at the drive root under an owner-named .vorla file and key B under .vorla
        // with a .vlkey name, so both places are covered by the scan.
        test::writeText(e / "Jean-Dupont-VORLA-K-000101.vorla", keys().a.text);
        test::writeText(e / ".vorla" / "VORLA-K-000102.vlkey", keys().b.text);
        mounts.mounts = {{"letter:E", StateDir::pathToUtf8(e)}};
        // The lambda stores &mounts in the config, which is why mounts must outlive the app.
        a = std::make_unique<test::RunningApp>(Options{}, [&](ApplicationConfig& c) { c.mounts = &mounts; });
        // The lock is held while both pairing fields are written, as in the frame tests.
        std::unique_lock lock(a->app->pairing().pairingLock);
        a->app->pairing().pairedOrigin = site;
        a->app->pairing().pairingToken = token;
    }

    // The token header is always sent: an empty optional means the fixture's token and an empty
    // string sends an empty header. An empty origin omits that header.
    test::RawResponse call(const std::string& path, const std::string& body = "{}", const std::string& origin = site,
                           std::optional<std::string> tok = std::nullopt) {
        std::vector<std::pair<std::string, std::string>> h;
        if (!origin.empty()) h.emplace_back("Origin", origin);
        h.emplace_back("X-Vorla-Key-Token", tok.value_or(token));
        return test::request(a->app->port(), "POST", path, h, body);
    }
    json reply(const test::RawResponse& r) { return json::parse(r.body); }

    test::RawResponse trust(const test::SealedKeyFile& k, std::span<const std::uint8_t> unlock) {
        return call("/v1/trust", json{{"key_uid", k.uid}, {"unlock_key", encodeB64u(unlock)}}.dump());
    }
    test::RawResponse sign(std::vector<std::string> ids, const std::string& message = challenge) {
        return call("/v1/sign", json{{"accepted_keys", ids}, {"message", message}}.dump());
    }
    std::size_t trustRecords() {
        // Each trust grant leaves one entry in trustedDir; a missing directory counts as none.
        auto dir = a->app->secureStore().trustedDir();
        if (!fs::exists(dir)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

// Builds the failure body with its keys in sorted order, as the JSON writer emits them.
std::string error(const std::string& message) { return "{\"error\":\"" + message + "\",\"ok\":false}\n"; }

}  // namespace

TEST_F(KeyApi, StatusTellsWhoIsPaired) {
    struct Case {
        std::string origin;
        bool paired, other;
    } cases[] = {{site, true, false}, {other, false, true}, {"", false, true}};
    for (const auto& c : cases) {
        auto r = call("/v1/status", "", c.origin);
        ASSERT_EQ(r.status, 200);
        auto j = reply(r);
        EXPECT_EQ(j["paired"], c.paired) << c.origin;
        EXPECT_EQ(j["paired_other_origin"], c.other) << c.origin;
        EXPECT_EQ(j["persistent_pairing"], true);
        // The port and version are fixed values checked on every case.
        EXPECT_EQ(j["port"], 47960);
        EXPECT_EQ(j["version"], "1.6.42");
    }
    // The request from the other origin is logged; user_agent is empty because no User-Agent
    // header is sent.
    EXPECT_TRUE(a->waitForLog("BROWSER CONNECTED origin=\"https://other.example\" paired_here=false user_agent=\"\""));
}

TEST_F(KeyApi, ScanReadTrustSignUntrust) {
    auto scan = reply(call("/v1/scan"));
    ASSERT_EQ(scan["keys"].size(), 2u);
    EXPECT_EQ(scan["present"], 2);
    EXPECT_EQ(scan["trusted"], 0);
    // Key A is listed first; its owner_hint is the file name's prefix with the hyphen turned into
    // a space.
    auto first = scan["keys"][0];
    EXPECT_EQ(first["key_uid"], "VORLA-K-000101");
    EXPECT_EQ(first["owner_hint"], "Jean Dupont");
    EXPECT_EQ(first["drive_id"], "letter:E");
    EXPECT_EQ(first["public_hash"].get<std::string>().size(), 64u);
    EXPECT_FALSE(first.contains("manual"));

    // read skips the unknown uid and returns the first present key in list order, so B's file text
    // comes back even though A is present too.
    auto read = call("/v1/read", R"({"accepted_keys":["VORLA-K-999999","VORLA-K-000102","VORLA-K-000101"]})");
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(reply(read)["content"], keys().b.text);
    EXPECT_EQ(reply(read)["key_uid"], "VORLA-K-000102");

    // Signing before any trust finds no trusted key.
    EXPECT_EQ(sign({"VORLA-K-000101"}).body, error("no trusted matching VORLAKEY is currently present"));
    auto trusted = trust(keys().a, keys().a.unlock);
    ASSERT_EQ(trusted.status, 200) << trusted.body;
    EXPECT_EQ(reply(trusted)["store"], std::string(secureStoreLabel));

    // An untrusted key listed first is passed over for the trusted one.
    auto signed_ = sign({"VORLA-K-000102", "VORLA-K-000101"});
    ASSERT_EQ(signed_.status, 200) << signed_.body;
    auto sig = decodeB64u(reply(signed_)["signature"].get<std::string>());
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->size(), 64u);
    // The signature is checked independently: SHA-256 of the challenge bytes, verified as a P-256
    // signature against the public point taken from A's SPKI.
    auto spki = decodeB64u(keys().a.payload.publicKeySpki);
    auto point = pointFromSpki(*spki);
    ASSERT_TRUE(point);
    auto digest = platform::sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(challenge.data()), challenge.size()));
    ASSERT_TRUE(digest);
    EXPECT_TRUE(platform::verifyP256Digest(point->x, point->y, *digest, *sig));
    // The log names the key, file and drive that signed.
    EXPECT_TRUE(a->waitForLog("AUTO SIGN OK key=VORLA-K-000101 file=\"Jean-Dupont-VORLA-K-000101.vorla\" drive=letter:E"));

    // The next scan reports the change of trust.
    EXPECT_EQ(reply(call("/v1/scan"))["trusted"], 1);
    // The trust change is logged on the scan after it, with the mount path quoted.
    EXPECT_TRUE(a->waitForLog("VORLAKEY TRUST CHANGED key=VORLA-K-000101 volume=" + quoteText(mounts.mounts[0].mount) + " trusted=true"));

    // Trust belongs to the origin that was paired when it was granted.
    a->app->pairing().setOrigin(other);
    // With other paired, the guard lets the request in, but trust granted under site does not
    // apply, so no key is found: 404 rather than 401.
    EXPECT_EQ(call("/v1/sign", json{{"accepted_keys", {"VORLA-K-000101"}}, {"message", challenge}}.dump(), other).status, 404);
    a->app->pairing().setOrigin(site);

    auto untrusted = call("/v1/untrust", R"({"key_uid":"VORLA-K-000101"})");
    EXPECT_EQ(untrusted.body, "{\"key_uid\":\"VORLA-K-000101\",\"ok\":true,\"trusted\":false}\n");
    EXPECT_EQ(sign({"VORLA-K-000101"}).status, 404);
    // Untrusting an unknown uid still answers 200.
    EXPECT_EQ(call("/v1/untrust", R"({"key_uid":"VORLA-K-000555"})").status, 200);

    // No log message may contain the pairing token or A's unlock material in base64url form.
    for (const auto& line : a->messages()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find(encodeB64u(keys().a.unlock)), std::string::npos) << line;
    }
}

TEST_F(KeyApi, EveryGuardedRouteRefusesNearMisses) {
    struct Case {
        const char* name;
        std::string origin;
        std::optional<std::string> token;
    } cases[] = {
        {"no Origin", "", token},
        {"another origin", other, token},
        {"token one character short", site, token.substr(0, 63)},
        {"last character changed", site, token.substr(0, 63) + "8"},
        {"no token", site, std::string()},
    };
    const char* routes[] = {"/v1/scan", "/v1/read", "/v1/sign", "/v1/trust", "/v1/untrust"};
    // Every guarded route gets each near miss, and each must answer 401 with the same body and
    // leave an AUTH REFUSED line naming the route and origin.
    for (const char* route : routes) {
        for (const auto& c : cases) {
            auto r = call(route, "{}", c.origin, c.token);
            EXPECT_EQ(r.status, 401) << route << " " << c.name;
            EXPECT_EQ(r.body, error("VORLA Plenmark not paired with this VORLA origin")) << route << " " << c.name;
            EXPECT_TRUE(a->waitForLog("AUTH REFUSED method=POST path=" + std::string(route) + " origin=\"" + c.origin + "\""));
        }
        // A preflight from an unpaired origin is refused on every guarded route.
        auto preflight = test::request(a->app->port(), "OPTIONS", route, {{"Origin", other}});
        EXPECT_EQ(preflight.status, 403) << route;
    }
    {
        std::unique_lock lock(a->app->pairing().pairingLock);
        a->app->pairing().pairingToken.clear();
    }
    // With the stored token cleared, an empty token header still gets 401.
    EXPECT_EQ(call("/v1/scan", "{}", site, std::string()).status, 401);
}

TEST_F(KeyApi, BadInputGetsItsAnswerAndChangesNothing) {
    // B is trusted first so the cases can show that none of them adds or removes a record.
    ASSERT_EQ(trust(keys().b, keys().b.unlock).status, 200);
    ASSERT_EQ(trustRecords(), 1u);
    // 65 identifiers, more than sign accepts; 31 and 33 bytes sit either side of the 32-byte case,
    // and B's 32 bytes are well formed but do not open A.
    std::vector<std::string> many(65, "VORLA-K-000101");
    SecretBytes shortUnlock(keys().a.unlock.begin(), keys().a.unlock.begin() + 31);
    SecretBytes longUnlock = keys().a.unlock;
    longUnlock.push_back(0);
    SecretBytes wrongUnlock = keys().b.unlock;  // 32 bytes, another key's

    struct Case {
        const char* name;
        std::string path, body;
        int status;
        std::string message;
    } cases[] = {
        {"read: body over its limit", "/v1/read", R"({"accepted_keys":[")" + std::string(70000, 'x') + "\"]}", 400, "invalid JSON"},
        {"read: list of numbers", "/v1/read", R"({"accepted_keys":[1]})", 400, "invalid JSON"},
        {"read: nothing matches", "/v1/read", R"({"accepted_keys":[]})", 404, "no matching VORLA key detected on removable media"},
        {"sign: message as a number", "/v1/sign", R"({"accepted_keys":["VORLA-K-000102"],"message":12})", 400, "invalid JSON"},
        {"sign: 19-byte message", "/v1/sign", json{{"accepted_keys", {"VORLA-K-000102"}}, {"message", std::string(19, 'm')}}.dump(), 400, "invalid signing request"},
        {"sign: 8193-byte message", "/v1/sign", json{{"accepted_keys", {"VORLA-K-000102"}}, {"message", std::string(8193, 'm')}}.dump(), 400, "invalid signing request"},
        {"sign: 65 identifiers", "/v1/sign", json{{"accepted_keys", many}, {"message", challenge}}.dump(), 400, "invalid signing request"},
        {"sign: empty list", "/v1/sign", json{{"accepted_keys", json::array()}, {"message", challenge}}.dump(), 400, "invalid signing request"},
        {"trust: 31 bytes", "/v1/trust", json{{"key_uid", keys().a.uid}, {"unlock_key", encodeB64u(shortUnlock)}}.dump(), 400, "invalid unlock material"},
        {"trust: 33 bytes", "/v1/trust", json{{"key_uid", keys().a.uid}, {"unlock_key", encodeB64u(longUnlock)}}.dump(), 400, "invalid unlock material"},
        {"trust: not base64", "/v1/trust", json{{"key_uid", keys().a.uid}, {"unlock_key", "@@@"}}.dump(), 400, "invalid unlock material"},
        {"trust: another key's material", "/v1/trust", json{{"key_uid", keys().a.uid}, {"unlock_key", encodeB64u(wrongUnlock)}}.dump(), 400, "PIN/unlock material does not unlock this VORLAKEY"},
        {"trust: key not present", "/v1/trust", json{{"key_uid", "VORLA-K-000999"}, {"unlock_key", encodeB64u(wrongUnlock)}}.dump(), 404, "VORLAKEY not present on removable media"},
        {"trust: body over its limit", "/v1/trust", R"({"key_uid":")" + std::string(17000, 'x') + "\"}", 400, "invalid JSON"},
        {"untrust: empty uid", "/v1/untrust", R"({"key_uid":""})", 400, "invalid key uid"},
        {"untrust: uid as a number", "/v1/untrust", R"({"key_uid":5})", 400, "invalid key uid"},
    };
    // Each case must give its own status and message; an over-long body fails as invalid JSON
    // rather than with a route-specific message.
    for (const auto& c : cases) {
        auto r = call(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, error(c.message)) << c.name;
    }
    // Still one record, and B's earlier trust still signs; a 20-byte message passes where 19 bytes
    // failed.
    EXPECT_EQ(trustRecords(), 1u);
    EXPECT_EQ(sign({"VORLA-K-000102"}).status, 200);  // the earlier trust still works
    EXPECT_EQ(sign({"VORLA-K-000102"}, std::string(20, 'm')).status, 200);
}

// Each added entry has a key-like name but must not count: truncated JSON, a valid file whose
// contents name A rather than the uid in its name, a directory, and a symbolic link to A's file.
TEST_F(KeyApi, DamagedLinkedAndMisnamedFilesAreNotKeys) {
    fs::path e = mounts.mounts[0].mount;
    test::writeText(e / "Broken-VORLA-K-000200.vorla", "{\"format\":\"VORLA-VLKEY\"" + std::string(200, ' '));
    test::writeText(e / "Wrong-VORLA-K-000201.vorla", keys().a.text);  // names another key_uid
    fs::create_directories(e / "Folder-VORLA-K-000202.vorla");
    std::error_code ec;
    // The error code is taken so a platform that refuses symbolic links does not throw; present
    // must still be 2.
    fs::create_symlink(e / "Jean-Dupont-VORLA-K-000101.vorla", e / "Link-VORLA-K-000101.vorla", ec);
    auto scan = reply(call("/v1/scan"));
    EXPECT_EQ(scan["present"], 2) << scan.dump();
}
