#pragma once
// A small blocking HTTP client over real sockets, for the server's tests: it sends
// exactly the bytes given, so malformed and slow requests can be made too.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorla::test {

struct RawResponse {
    int status = 0;  // 0: no reply (closed, timed out)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;
    bool closed = false;  // the server closed the connection after this reply
};

// One connection to 127.0.0.1:port.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    bool connected() const;
    void send(const std::string& bytes);
    // Reads one reply (Content-Length framed) within `limit`.
    RawResponse receive(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // True when the server closes the connection within `limit` without replying.
    bool closedByServer(std::chrono::milliseconds limit);
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One request on a fresh connection.
RawResponse request(std::uint16_t port, const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = "");

}  // namespace vorla::test
