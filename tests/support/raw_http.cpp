/*
 * Implements a blocking HTTP/1.1 test client on Boost.Asio. Each RawConnection owns its own
 * io_context and socket and keeps bytes it has read but not yet consumed in a pending buffer.
 * receive reads until the blank line that ends the head, parses the status and headers, then reads
 * Content-Length body bytes and leaves any extra bytes pending for a later reply. Every read goes
 * through readMore, which runs the io_context only until a deadline, so a silent server produces a
 * time-out instead of a hang.
 */
#include "support/raw_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <cctype>

namespace vorla::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// ASCII case-insensitive equality, so header names match whatever case the server uses.
bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}
}  // namespace

std::string RawResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return {};
}

// ok records whether connect succeeded; pending holds received bytes not yet consumed by receive.
struct RawConnection::Impl {
    net::io_context ioc;
    tcp::socket socket{ioc};
    std::string pending;
    bool ok = false;

    // Reads more bytes within the deadline; false on close or time-out.
    bool readMore(std::chrono::steady_clock::time_point deadline) {
        char buf[8192];
        // would_block means the handler has not run yet; if it is still set after the deadline,
        // the read timed out.
        boost::system::error_code result = net::error::would_block;
        std::size_t got = 0;
        socket.async_read_some(net::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
            result = ec;
            got = n;
        });
        ioc.restart();
        ioc.run_until(deadline);
        if (result == net::error::would_block) {
            // Cancelling makes the read handler complete with an error, and run() lets it finish
            // before buf, result and got go out of scope, since the handler captures them by
            // reference.
            socket.cancel();
            ioc.restart();
            ioc.run();
            return false;
        }
        if (result) return false;
        pending.append(buf, got);
        return true;
    }
};

RawConnection::RawConnection(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
    boost::system::error_code ec;
    impl_->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    impl_->ok = !ec;
}

RawConnection::~RawConnection() { close(); }

bool RawConnection::connected() const { return impl_->ok; }

void RawConnection::send(const std::string& bytes) {
    boost::system::error_code ec;
    net::write(impl_->socket, net::buffer(bytes), ec);
}

void RawConnection::close() {
    boost::system::error_code ec;
    impl_->socket.close(ec);
}

bool RawConnection::closedByServer(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t before = impl_->pending.size();
        // A failed read before the deadline means the server closed or errored and counts as
        // closed; a failure at the deadline is a time-out and counts as not closed.
        if (!impl_->readMore(deadline)) return std::chrono::steady_clock::now() < deadline;
        if (impl_->pending.size() != before) return false;  // it answered something
    }
    return false;
}

RawResponse RawConnection::receive(std::chrono::milliseconds limit) {
    RawResponse r;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t headEnd;
    while ((headEnd = impl_->pending.find("\r\n\r\n")) == std::string::npos) {
        if (!impl_->readMore(deadline)) {
            r.closed = true;
            return r;
        }
    }
    std::string head = impl_->pending.substr(0, headEnd);
    impl_->pending.erase(0, headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // For "HTTP/1.1 200 OK" the three characters from index 9 are "200"; a status line shorter
    // than 12 characters leaves status at 0.
    if (statusLine.size() >= 12) r.status = std::stoi(statusLine.substr(9, 3));
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = e + 2;
    }
    std::size_t length = 0;
    // If there is no Content-Length header, length stays 0 and the body is empty.
    if (auto cl = r.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
    while (impl_->pending.size() < length) {
        if (!impl_->readMore(deadline)) break;
    }
    r.body = impl_->pending.substr(0, length);
    // The body can be short if reading stopped early, so the erase is clamped to what is actually
    // pending.
    impl_->pending.erase(0, std::min(length, impl_->pending.size()));
    r.closed = iequal(r.header("Connection"), "close");
    return r;
}

RawResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
    RawConnection c(port);
    // The request always asks the server to close, because the connection serves this one request
    // only.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    // A POST always gets a Content-Length, which is 0 when the body is empty.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    c.send(req);
    return c.receive();
}

}  // namespace vorla::test
