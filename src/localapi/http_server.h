#pragma once
// The agent's HTTP/1.1 server on the loopback address. Every request's handler runs
// on a thread of its own, so a handler may block for minutes (a format, a PIN
// dialog) without holding up any other request.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/error.h"
#include "localapi/http_types.h"

namespace vorla::localapi {

struct ServerTimeouts {
    std::chrono::milliseconds head{5000};      // reading the request head
    std::chrono::milliseconds request{30000};  // reading the whole request
    std::chrono::milliseconds reply{150000};   // from the request head to the end of the reply
    std::chrono::milliseconds idle{30000};     // a kept-alive connection between requests
};

class HttpServer {
public:
    // The largest body the server reads; a longer one reaches the handler cut off,
    // marked bodyTooLarge, and the connection closes after the reply.
    static constexpr std::size_t maxBody = 1 << 20;

    explicit HttpServer(Handler handler, ServerTimeouts timeouts = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listener (port 0: any free port). Fails when the address is taken.
    Result<void> listen(const std::string& host, std::uint16_t port);
    std::uint16_t port() const;

    // Serves until shutdown; returns the error that ended serving, or none after
    // a shutdown ("server closed").
    Result<void> serve();

    // Stops accepting, closes idle connections and waits for the requests in
    // progress, at most `limit`; true when all of them finished in time.
    bool shutdown(std::chrono::milliseconds limit);

    // Stops serving at once (serve returns); requests in progress are abandoned.
    void stop();

    struct Impl;  // defined with the server's sources

private:
    std::unique_ptr<Impl> impl_;
};

// GET http://host:port/path with one overall time limit; the status, or an error
// when no reply came. At most 4096 bytes of the body are read.
Result<int> httpGetStatus(const std::string& host, std::uint16_t port, const std::string& path,
                          std::chrono::milliseconds limit);

}  // namespace vorla::localapi
