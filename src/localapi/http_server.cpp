// The only translation unit that includes Boost.Beast: it is heavy to compile.
#include "localapi/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vorla::localapi {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Impl's session map names Session before the class is defined.
class Session;

// State shared by the io_context thread and the handler threads. mutex guards active,
// handlerThreads and sessions, and changed is signalled when active or handlerThreads drops.
// closing is atomic because it is read without the lock.
struct HttpServer::Impl {
    Handler handler;
    ServerTimeouts timeouts;
    std::atomic<bool> closing{false};
    std::optional<Error> serveError;

    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;          // requests between their first byte and the end of their reply
    int handlerThreads = 0;  // handler threads still running
    // Keyed by raw pointer so a session's destructor can erase itself. The weak_ptr keeps the map
    // from holding sessions alive.
    std::map<Session*, std::weak_ptr<Session>> sessions;

    // Declared last, destroyed first: the sessions its pending operations still
    // own unregister themselves from the members above.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer retryTimer{ioc};

    void accept();
    void requestStarted() {
        std::lock_guard lock(mutex);
        ++active;
    }
    // Notifies after the lock is released; shutdown waits on active reaching zero.
    void requestEnded() {
        {
            std::lock_guard lock(mutex);
            --active;
        }
        changed.notify_all();
    }
};

// One connection: reads requests one after the other, hands each to a handler
// thread, writes the reply, and keeps the connection alive between requests.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpServer::Impl& server) : stream_(std::move(socket)), server_(server) {}

    // Erases itself under the mutex. A session already being destroyed is missed by shutdown,
    // because weak.lock returns null for it.
    ~Session() {
        std::lock_guard lock(server_.mutex);
        server_.sessions.erase(this);
    }

    // The session must already be owned by a shared_ptr, because weak_from_this and
    // shared_from_this depend on it. It registers before its first read.
    void start() {
        {
            std::lock_guard lock(server_.mutex);
            server_.sessions[this] = weak_from_this();
        }
        waitForRequest();
    }

    // Closes the connection if it sits between requests (called at shutdown).
    void closeIfIdle() {
        // A session in the middle of a request finishes its reply, which goes out with keep-alive
        // off, and then closes.
        if (idle_) close();
    }

private:
    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
    }

    // Waits for the first bytes of the next request (the idle time of a kept-alive
    // connection, or the head time of a new one).
    void waitForRequest() {
        if (server_.closing) return close();
        // Bytes of a pipelined request already in the buffer are parsed at once, without waiting
        // on the socket.
        if (buffer_.size() > 0) return readHead();
        idle_ = true;
        // A new connection gets the head timeout for its first bytes; a kept-alive one gets the
        // idle timeout. A timeout or other error closes the connection without counting a request.
        stream_.expires_after(first_ ? server_.timeouts.head : server_.timeouts.idle);
        stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->idle_ = false;
            if (ec) return self->close();
            self->buffer_.commit(n);
            self->readHead();
        });
    }

    // The request counts as active from its first byte. inRequest_ makes endRequest call
    // requestEnded exactly once.
    void readHead() {
        idle_ = false;
        first_ = false;
        requestStart_ = Clock::now();
        server_.requestStarted();
        inRequest_ = true;
        // Each request gets a fresh parser, because a Beast request parser handles one message.
        // Headers are capped at 64 KiB and the body at maxBody.
        parser_.emplace();
        parser_->header_limit(64 * 1024);
        parser_->body_limit(HttpServer::maxBody);
        stream_.expires_after(server_.timeouts.head);
        http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onHead(ec);
        });
    }

    void onHead(beast::error_code ec) {
        if (ec == http::error::header_limit) return replyError(431, "431 Request Header Fields Too Large");
        // If the client leaves or the head times out, the connection closes without any reply.
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::error::eof ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset)
            return endRequest(false);
        if (ec == http::error::body_limit) {
            // A declared length beyond what the server reads (found once the whole
            // head was parsed): the handler sees the request with its body cut off.
            headTime_ = Clock::now();
            // Example: a Content-Length larger than maxBody is found while the head is read, and
            // the request still goes to the handler.
            return onBody(ec);
        }
        if (ec) return replyError(400, "400 Bad Request");
        headTime_ = Clock::now();
        // Reading the body is bounded by the request timeout, counted from the request's first
        // byte.
        stream_.expires_at(requestStart_ + server_.timeouts.request);
        auto& req = parser_->get();
        // 100 Continue is sent only while body bytes are still expected. continueLine_ is a member
        // so its buffer stays alive during the asynchronous write.
        if (equalFold(std::string(req[http::field::expect]), "100-continue") && !parser_->is_done()) {
            continueLine_ = "HTTP/1.1 100 Continue\r\n\r\n";
            net::async_write(stream_, net::buffer(continueLine_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->endRequest(false);
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onBody(ec);
        });
    }

    void onBody(beast::error_code ec) {
        bool tooLarge = false;
        if (ec == http::error::body_limit) {
            tooLarge = true;
        } else if (ec) {
            return endRequest(false);
        }
        auto& msg = parser_->get();
        HttpRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        // The target is split at the first "?": "/v1/x?a=1" gives path "/v1/x" and query "a=1".
        auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
        for (const auto& field : msg) req.headers.add(std::string(field.name_string()), std::string(field.value()));
        req.body = std::move(msg.body());
        req.bodyTooLarge = tooLarge;
        // A cut-off body leaves unread bytes on the connection, so keep-alive is turned off and
        // those bytes are never parsed as a new request.
        keepAlive_ = msg.keep_alive() && !tooLarge;
        version_ = msg.version();
        isHead_ = msg.method() == http::verb::head;

        // The flag is shared between the client watch and the handler, which polls it through
        // clientGone.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        req.clientGone = [gone] { return gone->load(); };
        if (!tooLarge) watchClient(gone);

        {
            std::lock_guard lock(server_.mutex);
            // The count goes up before the thread starts, so the destructor cannot miss a handler
            // that is about to run.
            ++server_.handlerThreads;
        }
        // Each request runs on its own detached thread, so a handler that blocks does not stall
        // the io_context or other connections.
        std::thread([self = shared_from_this(), req = std::move(req)]() mutable {
            auto response = std::make_shared<BufferedResponse>();
            try {
                self->server_.handler(*response, req);
            } catch (...) {
                // A handler that throws answers 500 unless it already answered.
                if (response->body().empty()) response->writeHeader(500);
            }
            auto& server = self->server_;
            // The reply is written on the io_context thread, because Asio I/O objects must not be
            // used from two threads at once.
            net::post(self->stream_.get_executor(), [self, response] { self->writeReply(*response); });
            // The thread drops its session reference before it decrements handlerThreads.
            // Otherwise the destructor could stop waiting, destroy Impl, and leave this thread's
            // Session to lock a mutex that no longer exists.
            self.reset();
            {
                std::lock_guard lock(server.mutex);
                --server.handlerThreads;
            }
            server.changed.notify_all();
        }).detach();
    }

    // Notices a client that closes its connection while its handler still runs.
    void watchClient(std::shared_ptr<std::atomic<bool>> gone) {
        // When the socket becomes readable, one byte is peeked without being consumed. Zero bytes
        // (the peer closed) or an error marks the client as gone. Pending data, such as a
        // pipelined request, leaves the flag false and stays in the socket.
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), gone](beast::error_code ec) {
            if (ec) return;
            char c;
            beast::error_code peekError;
            std::size_t n = self->stream_.socket().receive(net::buffer(&c, 1), tcp::socket::message_peek, peekError);
            if (peekError || n == 0) gone->store(true);
        });
    }

    void writeReply(const BufferedResponse& response) {
        beast::error_code ignored;
        // The cancelled wait completes with an error, and its handler returns without touching the
        // flag.
        stream_.socket().cancel(ignored);  // ends the client watch
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(version_);
        res->result(static_cast<unsigned>(response.status()));
        for (const auto& [name, value] : response.headerList().all()) res->insert(name, value);
        // Once closing is set, the connection closes after this reply.
        keepAlive_ = keepAlive_ && !server_.closing;
        res->keep_alive(keepAlive_);
        int status = response.status();
        // 1xx, 204 and 304 replies carry neither a body nor a Content-Length. HEAD gets the
        // Content-Length of the body it would have had, but no body.
        bool bodyAllowed = !(status == 204 || status == 304 || (status >= 100 && status < 200));
        if (bodyAllowed) {
            res->content_length(response.body().size());
            if (!isHead_) res->body() = response.body();
        }
        // The reply deadline counts from the end of the head. With a 10 s reply timeout and a
        // handler that takes 12 s, the write gets 1 ms.
        auto deadline = headTime_ + server_.timeouts.reply;
        if (deadline <= Clock::now()) deadline = Clock::now() + std::chrono::milliseconds(1);
        stream_.expires_at(deadline);
        // reply_ keeps the message alive until the asynchronous write completes.
        reply_ = res;
        http::async_write(stream_, *reply_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->reply_.reset();
            // The connection is reused only if the write succeeded and keep-alive still holds.
            self->endRequest(!ec && self->keepAlive_);
        });
    }

    // Answers a request that could not be read, then closes.
    void replyError(int status, const char* text) {
        // Version 11 is HTTP/1.1. prepare_payload sets the Content-Length; the write gets a fixed
        // limit of 5 s.
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->set(http::field::connection, "close");
        res->body() = text;
        res->prepare_payload();
        reply_ = res;
        stream_.expires_after(std::chrono::seconds(5));
        http::async_write(stream_, *reply_, [self = shared_from_this()](beast::error_code, std::size_t) {
            self->reply_.reset();
            self->endRequest(false);
        });
    }

    // Safe to reach from any error path: the request is counted as ended only once.
    void endRequest(bool keepGoing) {
        if (inRequest_) {
            inRequest_ = false;
            server_.requestEnded();
        }
        if (keepGoing)
            waitForRequest();
        else
            close();
    }

    beast::tcp_stream stream_;
    HttpServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> reply_;
    std::string continueLine_;
    Clock::time_point requestStart_, headTime_;
    bool first_ = true;
    bool idle_ = false;
    bool inRequest_ = false;
    bool keepAlive_ = false;
    bool isHead_ = false;
    unsigned version_ = 11;
};

// Each accepted socket starts a Session and arms the next accept. Errors retry after 20 ms instead
// of looping at once. A closed acceptor or closing ends the loop.
void HttpServer::Impl::accept() {
    acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open() || closing) return;
        if (ec) {
            // Out of descriptors and the like: try again shortly.
            retryTimer.expires_after(std::chrono::milliseconds(20));
            retryTimer.async_wait([this](beast::error_code) {
                if (!closing) accept();
            });
            return;
        }
        beast::error_code ignored;
        // Turns off Nagle's algorithm so small replies are not held back.
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<Session>(std::move(socket), *this)->start();
        accept();
    });
}

HttpServer::HttpServer(Handler handler, ServerTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->timeouts = timeouts;
}

// ioc.stop does not wait, so the destructor blocks until every handler thread has dropped its
// session and decremented the count.
HttpServer::~HttpServer() {
    impl_->closing = true;
    impl_->ioc.stop();
    // Handler threads post their replies to the io_context: it must outlive them.
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait(lock, [&] { return impl_->handlerThreads == 0; });
}

// The address must be a numeric IP; host names fail in make_address. On any failure the acceptor
// is closed, so a later serve reports "http: Server closed".
Result<void> HttpServer::listen(const std::string& host, std::uint16_t port) {
    beast::error_code ec;
    auto address = net::ip::make_address(host, ec);
    if (ec) return fail("listen tcp " + host + ": " + ec.message());
    tcp::endpoint endpoint(address, port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
#ifdef _WIN32
        // Never share the port: another program must not be able to bind it too.
        using exclusive = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        impl_->acceptor.set_option(exclusive(true), ec);
#else
        // Lets the server bind its port again while earlier connections are still in TIME_WAIT.
        impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    }
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        return fail("listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message());
    }
    return {};
}

// Returns 0 when nothing is bound. After listening on port 0, it gives the port the system chose.
std::uint16_t HttpServer::port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

// Blocks the calling thread on the io_context until stop, or until shutdown has closed the
// acceptor and every session has ended.
Result<void> HttpServer::serve() {
    if (!impl_->acceptor.is_open()) return fail("http: Server closed");
    impl_->accept();
    impl_->ioc.run();
    if (impl_->serveError) return fail(*impl_->serveError);
    return {};
}

bool HttpServer::shutdown(std::chrono::milliseconds limit) {
    // Posted, so the acceptor, the timer and the sessions are touched only on the io_context
    // thread.
    net::post(impl_->ioc, [impl = impl_.get()] {
        impl->closing = true;
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
        std::vector<std::shared_ptr<Session>> open;
        {
            std::lock_guard lock(impl->mutex);
            for (auto& [raw, weak] : impl->sessions)
                if (auto s = weak.lock()) open.push_back(std::move(s));
        }
        for (auto& s : open) s->closeIfIdle();
    });
    std::unique_lock lock(impl_->mutex);
    // Waits at most `limit` for requests in flight and returns false if some remain. Handler
    // threads are not waited for here.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->active == 0; });
}

// Stops at once: requests in flight get no reply.
void HttpServer::stop() {
    impl_->closing = true;
    impl_->ioc.stop();
}

// A one-shot GET on its own io_context, with one time limit covering connect, write and read. The
// status comes from the head alone: a 200 reply whose body exceeds 4096 bytes still returns 200.
Result<int> httpGetStatus(const std::string& host, std::uint16_t port, const std::string& path,
                          std::chrono::milliseconds limit) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code result;
    int status = 0;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(4096);
    http::request<http::empty_body> req(http::verb::get, path, 11);
    req.set(http::field::host, host + ":" + std::to_string(port));
    req.set(http::field::connection, "close");
    beast::error_code addrError;
    auto address = net::ip::make_address(host, addrError);
    if (addrError) return fail(addrError.message());
    stream.expires_after(limit);
    // The callbacks capture locals by reference. ioc.run below returns only after all of them have
    // finished, while those locals still exist.
    stream.async_connect(tcp::endpoint(address, port), [&](beast::error_code ec) {
        if (ec) {
            result = ec;
            return;
        }
        http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
            if (ec) {
                result = ec;
                return;
            }
            http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
                if (parser.is_header_done()) status = static_cast<int>(parser.get().result_int());
                if (!parser.is_header_done()) result = ec ? ec : beast::error_code(http::error::partial_message);
            });
        });
    });
    ioc.run();
    beast::error_code ignored;
    stream.socket().close(ignored);
    // Status 0 means no head was read. The error is the first failure seen, or "no reply".
    if (status == 0) return fail(result ? result.message() : "no reply");
    return status;
}

}  // namespace vorla::localapi
