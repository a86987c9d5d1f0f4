/*
 * Runs HttpServer on real loopback sockets: LiveServer listens on port 0 so the system picks a
 * free port, runs serve() on its own thread, and stops and joins it when destroyed. Tests talk to
 * it through test::request for whole exchanges and test::RawConnection to send raw bytes and watch
 * for the server closing. They cover a port conflict, concurrent handlers, keep-alive with
 * pipelined and chunked requests, size limits, the head, request and idle timeouts, noticing a
 * departed client, graceful shutdown and the httpGetStatus probe.
 */
#include "localapi/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/raw_http.h"

using namespace vorla;
using namespace vorla::localapi;
using namespace std::chrono_literals;

namespace {

// A server on a free loopback port, serving on a thread of its own.
class LiveServer {
public:
    explicit LiveServer(Handler handler, ServerTimeouts timeouts = {}) : server_(std::move(handler), timeouts) {
        auto listened = server_.listen("127.0.0.1", 0);
        EXPECT_TRUE(listened) << listened.error().message();
        // The thread starts in the constructor body, after server_ and served_ exist, because it
        // calls serve() and stores its result.
        thread_ = std::thread([this] { served_ = server_.serve(); });
    }
    ~LiveServer() {
        // stop must come first: serve() blocks until stopped, so joining before it would hang.
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_.port(); }
    HttpServer& server() { return server_; }

private:
    HttpServer server_;
    std::thread thread_;
    Result<void> served_;
};

}  // namespace

TEST(HttpServer, SecondListenerOnTheSamePortFails) {
    LiveServer first([](ResponseWriter& w, const HttpRequest&) { w.write("x"); });
    HttpServer second([](ResponseWriter&, const HttpRequest&) {});
    // The second server never serves; its listen on a port the first already holds must fail.
    EXPECT_FALSE(second.listen("127.0.0.1", first.port()));
}

TEST(HttpServer, BlockedHandlerHoldsUpNoOtherRequest) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LiveServer live([released](ResponseWriter& w, const HttpRequest& r) {
        // Only /slow blocks, on a shared future released at the end; if handlers ran one at a
        // time, the twenty fast requests would hang behind it.
        if (r.path == "/slow") released.wait();
        w.write(r.path);
    });
    auto slow = std::async(std::launch::async, [&] { return test::request(live.port(), "GET", "/slow"); });
    for (int i = 0; i < 20; ++i) {
        auto r = test::request(live.port(), "GET", "/fast");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "/fast");
    }
    // Releasing lets the slow handler finish so its reply can be checked and the server stopped.
    release.set_value();
    EXPECT_EQ(slow.get().body, "/slow");
}

TEST(HttpServer, KeepAliveServesSeveralRequestsInOrder) {
    LiveServer live([](ResponseWriter& w, const HttpRequest& r) {
        w.headers().set("Content-Type", "text/plain");
        w.write(r.method + " " + r.target + " " + r.body);
    });
    test::RawConnection c(live.port());
    ASSERT_TRUE(c.connected());
    // Two requests in one send test pipelining; the replies must come back in request order.
    c.send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\nPOST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz");
    auto a = c.receive();
    auto b = c.receive();
    // The GET has no body, hence the trailing space; the target keeps its query.
    EXPECT_EQ(a.body, "GET /a?x=1 ");
    EXPECT_EQ(b.body, "POST /b xyz");
    // The chunked body must reach the handler reassembled as "abc".
    c.send("GET /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(c.receive().body, "GET /c abc");
}

TEST(HttpServer, MalformedAndOversizedRequests) {
    std::atomic<bool> sawTooLarge{false};
    std::atomic<std::size_t> bodySize{0};
    LiveServer live([&](ResponseWriter& w, const HttpRequest& r) {
        // The handler records what it received and always answers 400, so the status alone does
        // not show who answered; the recorded flags do.
        sawTooLarge = r.bodyTooLarge;
        bodySize = r.body.size();
        w.writeHeader(400);
    });
    {
        test::RawConnection c(live.port());
        c.send("THIS IS NOT HTTP\r\n\r\n");
        auto r = c.receive();
        EXPECT_EQ(r.status, 400);
    }
    {
        test::RawConnection c(live.port());
        // Ten bytes past maxBody: the handler still runs with bodyTooLarge set and at most maxBody
        // bytes kept, and the server then closes the connection.
        std::string body(HttpServer::maxBody + 10, 'x');
        c.send("POST /v1/sign HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        auto r = c.receive();
        EXPECT_EQ(r.status, 400);
        EXPECT_TRUE(sawTooLarge);
        EXPECT_LE(bodySize.load(), HttpServer::maxBody);
        EXPECT_TRUE(c.closedByServer(5s));
    }
    {
        test::RawConnection c(live.port());
        // A 70 KiB header is refused with 431.
        c.send("GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n");
        EXPECT_EQ(c.receive().status, 431);
    }
}

TEST(HttpServer, SlowClientsAreClosedAtTheirTimeOuts) {
    ServerTimeouts t;
    // 300 ms for the head, 600 ms for the whole request and 400 ms idle between requests; each
    // stalled connection below trips one of them.
    t.head = 300ms;
    t.request = 600ms;
    t.idle = 400ms;
    LiveServer live([](ResponseWriter& w, const HttpRequest&) { w.write("ok"); }, t);

    test::RawConnection halfHead(live.port());
    halfHead.send("GET /v1/gui-health HTTP/1.1\r\nHost: h\r\n");  // and then nothing
    test::RawConnection halfBody(live.port());
    // Only 3 of the 100 announced body bytes ever arrive.
    halfBody.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabc");
    // This one connects and sends nothing.
    test::RawConnection silent(live.port());

    // Meanwhile, others are served.
    EXPECT_EQ(test::request(live.port(), "GET", "/").body, "ok");

    EXPECT_TRUE(halfHead.closedByServer(5s));
    EXPECT_TRUE(halfBody.closedByServer(5s));
    EXPECT_TRUE(silent.closedByServer(5s));

    test::RawConnection idle(live.port());
    idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(idle.receive().body, "ok");
    // After a full exchange the kept-alive connection is closed once the idle time passes.
    EXPECT_TRUE(idle.closedByServer(5s));
}

TEST(HttpServer, HandlerLearnsThatItsClientWentAway) {
    std::promise<bool> noticed;
    LiveServer live([&](ResponseWriter& w, const HttpRequest& r) {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!r.clientGone() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        noticed.set_value(r.clientGone());
        w.write("late");
    });
    {
        test::RawConnection c(live.port());
        c.send("GET /v1/gui-events HTTP/1.1\r\nHost: h\r\n\r\n");
        // Leaving the block closes the connection after 100 ms, while the handler is still
        // polling.
        std::this_thread::sleep_for(100ms);
    }
    auto f = noticed.get_future();
    ASSERT_EQ(f.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST(HttpServer, ShutdownLetsRunningRequestsFinishWithinTheLimit) {
    std::promise<void> started;
    LiveServer live([&](ResponseWriter& w, const HttpRequest& r) {
        if (r.path == "/slow") {
            started.set_value();
            std::this_thread::sleep_for(300ms);
        }
        w.write("done");
    });
    test::RawConnection idle(live.port());
    idle.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(idle.receive().body, "done");

    auto slow = std::async(std::launch::async, [&] { return test::request(live.port(), "GET", "/slow"); });
    started.get_future().wait();
    // shutdown must wait out the 300 ms handler and report true; the idle kept-alive connection is
    // then closed and new connections go unserved.
    EXPECT_TRUE(live.server().shutdown(5s));
    EXPECT_EQ(slow.get().body, "done");
    EXPECT_TRUE(idle.closedByServer(2s));
    // Passes when connecting fails or the request gets no 200.
    EXPECT_FALSE(test::RawConnection(live.port()).connected() &&
                 test::request(live.port(), "GET", "/").status == 200);
}

TEST(HttpServer, ShutdownStopsWaitingAtTheLimit) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    LiveServer live([&, released](ResponseWriter& w, const HttpRequest&) {
        started.set_value();
        released.wait();
        w.write("x");
    });
    test::RawConnection c(live.port());
    c.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
    started.get_future().wait();
    auto t0 = std::chrono::steady_clock::now();
    // The handler stays blocked, so shutdown gives up at 200 ms and returns false, well within 5
    // s.
    EXPECT_FALSE(live.server().shutdown(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // Releasing afterwards lets the handler return so the LiveServer destructor can join.
    release.set_value();
}

TEST(HttpServer, HealthProbeClient) {
    LiveServer live([](ResponseWriter& w, const HttpRequest& r) {
        w.writeHeader(r.path == "/v1/gui-health" ? 200 : 503);
        // A 10000-byte body follows either status; httpGetStatus reports only the status.
        w.write(std::string(10000, 'x'));
    });
    auto ok = httpGetStatus("127.0.0.1", live.port(), "/v1/gui-health", 2s);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(*ok, 200);
    EXPECT_EQ(*httpGetStatus("127.0.0.1", live.port(), "/other", 2s), 503);
}
