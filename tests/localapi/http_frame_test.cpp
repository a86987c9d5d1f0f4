/*
 * Drives HttpFrame in process: the fixture routes a few handlers, builds HttpRequest values by
 * hand and serves them into a BufferedResponse, so CORS headers, the pairing guard, redirects and
 * the access log can be checked without sockets. Pairing is set by writing PairingState under its
 * pairingLock, and log lines are read back through Logger::guiLogs. validOrigin and cleanPath are
 * checked by tables, followed by StatusWriter and the JSON reply and request helpers.
 */
#include "localapi/http_frame.h"

#include <gtest/gtest.h>

#include "localapi/json_wire.h"
#include "support/temp_dir.h"

using namespace vorla;
using namespace vorla::localapi;

namespace {

const std::string paired = "https://vorla.example";
// 64 characters whose last four are "beef", so the near-miss cases that drop or change the final
// character differ from it only at the end.
const std::string token = std::string(64, 'a').replace(60, 4, "beef");

// Members are built in declaration order, each from the one before: tmp before dir, dir before
// log, and log and pairing before frame.
class Frame : public ::testing::Test {
protected:
    test::TempDir tmp;
    StateDir dir{tmp.path()};
    Logger log{dir, nullptr};
    PairingState pairing;
    HttpFrame frame{log, pairing};

    void SetUp() override {
        frame.route("/v1/status", [](ResponseWriter& w, const HttpRequest&) { writeJSON(w, 200, json{{"ok", true}}); });
        // Only /v1/scan is wrapped in secured, so it alone needs the paired origin and token; the
        // other routes show unguarded behaviour.
        frame.route("/v1/scan", frame.secured([](ResponseWriter& w, const HttpRequest&) {
            writeJSON(w, 200, json{{"ok", true}, {"keys", json::array()}});
        }));
        // /v1/gui-state is the path the access log skips; /v1/quiet sets only a status and
        // /v1/plain only writes a body, to show the implicit 200.
        frame.route("/v1/gui-state", [](ResponseWriter& w, const HttpRequest&) { w.write("{}"); });
        frame.route("/v1/quiet", [](ResponseWriter& w, const HttpRequest&) { w.writeHeader(204); });
        frame.route("/v1/plain", [](ResponseWriter& w, const HttpRequest&) { w.write("hello"); });
    }

    void pair() {
        std::unique_lock lock(pairing.pairingLock);
        pairing.pairedOrigin = paired;
        pairing.pairingToken = token;
    }

    // Splits target at the first '?' into path and query; substr with npos keeps the whole target
    // when there is none. Origin is added only when non-empty, while withToken lets a case send an
    // empty token header as distinct from none.
    BufferedResponse call(std::string method, std::string target, std::string origin = "", std::string tok = "",
                          bool withToken = false) {
        HttpRequest r;
        r.method = std::move(method);
        r.target = target;
        auto q = target.find('?');
        r.path = target.substr(0, q);
        if (q != std::string::npos) r.query = target.substr(q + 1);
        if (!origin.empty()) r.headers.add("Origin", origin);
        if (withToken) r.headers.add("X-Vorla-Key-Token", tok);
        BufferedResponse w;
        frame.serveHTTP(w, r);
        return w;
    }

    // Returns the newest GUI log line with its bracketed prefix cut after "] ", or "" when guiLogs
    // has nothing.
    std::string lastLog() {
        auto lines = log.guiLogs();
        if (!lines) return "";
        auto l = lines->back();
        return l.substr(l.find("] ") + 2);
    }
    std::size_t logCount() { return log.guiLogs() ? log.guiLogs()->size() : 0; }
};

}  // namespace

// Per the table, https takes any host and port, http only loopback names in any letter case; one
// trailing slash and a query pass, while a path, a doubled slash, user info, a non-numeric port, a
// missing host and other schemes fail.
TEST(Origins, ValidOriginTable) {
    struct Case {
        const char* origin;
        bool valid;
    } cases[] = {
        {"https://vorla.example", true},
        {"https://vorla.example/", true},
        {"HTTPS://Any.Host:8443", true},
        {"http://localhost:3000", true},
        {"http://127.0.0.1", true},
        {"http://[::1]:8080", true},
        {"http://LOCALHOST", true},
        {"https://vorla.example/app", false},
        {"https://vorla.example//", false},
        {"http://vorla.example", false},
        {"http://192.168.1.10", false},
        {"https://user@vorla.example", false},
        {"https://user:pw@vorla.example", false},
        {"", false},
        {"vorla.example", false},
        {"ftp://vorla.example", false},
        {"https://", false},
        {"https://vorla.example:80a", false},
        {"https://vorla.example?x=1", true},
        {"http://localhost.evil.example", false},
        {"https://bad host", false},
    };
    for (const auto& c : cases) EXPECT_EQ(validOrigin(c.origin), c.valid) << c.origin;
}

// Duplicate slashes collapse, "." and ".." resolve with ".." above the root dropped, a trailing
// slash stays, "" becomes "/" and a relative path gains a leading slash.
TEST(Paths, CleanPathTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/v1/status", "/v1/status"}, {"//v1/status", "/v1/status"}, {"/v1/./status", "/v1/status"},
                 {"/v1/x/../status", "/v1/status"}, {"/../v1/status", "/v1/status"}, {"/v1/status/", "/v1/status/"},
                 {"", "/"}, {"/", "/"}, {"v1", "/v1"}};
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST_F(Frame, StatusAndPairAllowAnyOriginOthersOnlyThePairedOne) {
    // The unguarded status route echoes whatever origin asked, with Vary: Origin so caches keep
    // the answers apart per origin.
    auto status = call("GET", "/v1/status", "https://other.example");
    EXPECT_EQ(status.headerList().get("Access-Control-Allow-Origin"), "https://other.example");
    EXPECT_EQ(status.headerList().get("Vary"), "Origin");
    EXPECT_EQ(status.headerList().get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(status.headerList().get("Access-Control-Allow-Headers"), "Content-Type, X-Vorla-Key-Token");
    EXPECT_EQ(status.headerList().get("Access-Control-Allow-Private-Network"), "true");

    auto scan = call("GET", "/v1/scan", "https://other.example");
    // An unpaired origin on a guarded route gets no Allow-Origin header at all, so a browser
    // withholds the reply from the page.
    EXPECT_FALSE(scan.headerList().has("Access-Control-Allow-Origin"));
    pair();
    auto pairedScan = call("GET", "/v1/scan", paired, token, true);
    EXPECT_EQ(pairedScan.headerList().get("Access-Control-Allow-Origin"), paired);
    EXPECT_EQ(pairedScan.status(), 200);
}

TEST_F(Frame, PreflightsAreAnsweredHereAndLogged) {
    pair();
    auto ok = call("OPTIONS", "/v1/scan", paired);
    EXPECT_EQ(ok.status(), 204);
    EXPECT_EQ(ok.body(), "");
    // The expected prefix is exactly 60 characters: 5 for "HTTP ", 8 for "OPTIONS ", 9 for the
    // path and its space, 30 for origin= with the quoted origin, and 8 for " status=".
    EXPECT_EQ(lastLog().substr(0, 60), "HTTP OPTIONS /v1/scan origin=\"https://vorla.example\" status=");
    EXPECT_NE(lastLog().find("status=204 duration="), std::string::npos) << lastLog();
    // Preflight log lines carry a status and duration but no bytes field.
    EXPECT_EQ(lastLog().find("bytes="), std::string::npos);

    auto refused = call("OPTIONS", "/v1/scan", "https://other.example");
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(refused.body(), "Origin refused\n");
    EXPECT_EQ(refused.headerList().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(refused.headerList().get("X-Content-Type-Options"), "nosniff");

    // /v1/pair has no route in this fixture yet its preflight is answered, so preflights are
    // handled before routing; without an Origin header it is still refused.
    EXPECT_EQ(call("OPTIONS", "/v1/pair").status(), 403);  // no Origin header
    EXPECT_EQ(call("OPTIONS", "/v1/pair", "https://any.example").status(), 204);
}

TEST_F(Frame, GuardRefusesEveryNearMiss) {
    struct Case {
        const char* name;
        std::string origin, token;
        bool withToken;
    } cases[] = {
        {"no origin", "", token, true},
        {"other origin", "https://other.example", token, true},
        {"token one short", paired, token.substr(0, 63), true},
        {"last character changed", paired, token.substr(0, 63) + "0", true},
        {"no token", paired, "", false},
    };
    pair();
    for (const auto& c : cases) {
        auto r = call("GET", "/v1/scan", c.origin, c.token, c.withToken);
        EXPECT_EQ(r.status(), 401) << c.name;
        EXPECT_EQ(r.body(), "{\"error\":\"VORLA Plenmark not paired with this VORLA origin\",\"ok\":false}\n") << c.name;
        auto lines = *log.guiLogs();
        // The refusal line is second to last because the access-log line for the same request
        // follows it.
        std::string refusal = lines[lines.size() - 2];
        EXPECT_NE(refusal.find("AUTH REFUSED method=GET path=/v1/scan origin=\"" + c.origin + "\""), std::string::npos)
            << refusal;
        // No log line may contain the token in any refused case.
        for (const auto& l : lines) EXPECT_EQ(l.find(token), std::string::npos);
    }
    {
        std::unique_lock lock(pairing.pairingLock);
        pairing.pairingToken.clear();
    }
    // With the stored token cleared, an empty token header must still not count as a match.
    EXPECT_EQ(call("GET", "/v1/scan", paired, "", true).status(), 401);
}

TEST_F(Frame, RoutingRedirectsAndNotFound) {
    // An uncleaned path gets a 301 to its cleaned form, with the query string kept.
    auto redirect = call("GET", "//v1/./status?t=1");
    EXPECT_EQ(redirect.status(), 301);
    EXPECT_EQ(redirect.headerList().get("Location"), "/v1/status?t=1");
    auto missing = call("POST", "/v1/nothing");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.body(), "404 page not found\n");
    EXPECT_EQ(missing.headerList().get("X-Content-Type-Options"), "nosniff");
    // The percent-escaped path is decoded before routing and so reaches the status handler.
    EXPECT_EQ(call("GET", "/v1/%73tatus").status(), 200);
}

TEST_F(Frame, AccessLogRecordsImplicitStatusAndSkipsPolledPaths) {
    call("GET", "/v1/plain");
    EXPECT_NE(lastLog().find("HTTP GET /v1/plain origin=\"\" status=200 bytes=5 duration="), std::string::npos) << lastLog();
    call("GET", "/v1/quiet");
    EXPECT_NE(lastLog().find("status=204 bytes=0 duration="), std::string::npos) << lastLog();
    auto before = logCount();
    // GET /v1/gui-state stays out of the access log even with a query, but an OPTIONS preflight to
    // it is still logged.
    call("GET", "/v1/gui-state?t=abc");
    EXPECT_EQ(logCount(), before);
    call("OPTIONS", "/v1/gui-state?t=abc");
    EXPECT_EQ(logCount(), before + 1);
}

// Only the first writeHeader reaches inner; bytes sums the writes, 3 + 2 = 5.
TEST(StatusWriter, FirstStatusWinsAndBytesCount) {
    BufferedResponse inner;
    StatusWriter w(inner);
    w.writeHeader(418);
    w.writeHeader(500);
    w.write("abc");
    w.write("de");
    EXPECT_EQ(w.status, 418);
    EXPECT_EQ(w.bytes, 5);
    EXPECT_EQ(inner.status(), 418);
}

TEST(JsonWire, RepliesAreSortedEscapedAndRepaired) {
    ordered_json record = ordered_json::object();
    record["key_uid"] = "VORLA-K-000001";
    record["filename"] = "a.vorla";
    ordered_json reply = ordered_json::object();
    reply["ok"] = false;
    reply["error"] = "<b> & \xE2\x80\xA8 \xE2\x80\xA9 bad\xff";
    reply["keys"] = ordered_json::array({record});
    reply["empty"] = ordered_json::array();
    reply["none"] = nullptr;
    BufferedResponse w;
    writeJSON(w, 200, reply);
    EXPECT_EQ(w.body(),
              "{\"empty\":[],\"error\":\"\\u003cb\\u003e \\u0026 \\u2028 \\u2029 bad\xEF\xBF\xBD\",\"keys\":[{\"key_uid\":"
              "\"VORLA-K-000001\",\"filename\":\"a.vorla\"}],\"none\":null,\"ok\":false}\n");
    EXPECT_EQ(w.headerList().get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.headerList().get("Cache-Control"), "no-store");

    BufferedResponse f;
    // fail writes the given status with the same error-and-ok body shape.
    fail(f, 403, "origin mismatch");
    EXPECT_EQ(f.status(), 403);
    EXPECT_EQ(f.body(), "{\"error\":\"origin mismatch\",\"ok\":false}\n");
}

TEST(JsonWire, RequestDecoderTable) {
    auto decode = [](std::string body, std::size_t limit = 4096) {
        HttpRequest r;
        r.body = std::move(body);
        return JsonBody::decode(r, limit);
    };
    // First value only; names without regard to letter case, the last one wins.
    auto a = decode(R"({"CODE":"123456","Origin":"https://a.example"} trailing garbage)");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a->text("code"), "123456");
    EXPECT_EQ(*a->text("origin"), "https://a.example");
    // A missing name reads as an empty string, whereas a name with a non-string value, as in the
    // next case, yields no value.
    EXPECT_EQ(*a->text("missing"), "");
    auto b = decode(R"({"code":"1","Code":"2"})");
    EXPECT_EQ(*b->text("code"), "2");

    auto wrongType = decode(R"({"code":123456})");
    ASSERT_TRUE(wrongType);
    EXPECT_FALSE(wrongType->text("code"));
    auto list = decode(R"({"accepted_keys":["A","B"],"bad":[1]})");
    EXPECT_EQ(*list->texts("accepted_keys"), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(list->texts("bad"));
    // A bare null is accepted; an array or a string at the top, an empty body and broken text all
    // fail.
    EXPECT_TRUE(decode("null"));

    const char* failures[] = {"", "not json", "{\"code\":", "[1,2]", "\"text\""};
    for (const char* body : failures) EXPECT_FALSE(decode(body)) << body;
    // A value cut off by the limit fails; one that ends within it passes.
    std::string big = R"({"message":")" + std::string(5000, 'x') + R"("})";
    EXPECT_FALSE(decode(big, 4096));
    EXPECT_TRUE(decode(big, 8192));
}
