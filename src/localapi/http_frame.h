#pragma once
// What every request of the local HTTP server goes through: the route table, the
// cross-origin rules, the origin-token guard and the access log.
#include <map>
#include <string>
#include <string_view>

#include "frame/logger.h"
#include "localapi/http_types.h"
#include "localapi/pairing_state.h"

namespace vorla::localapi {

// Records the status and body size of one reply; only the first status counts.
class StatusWriter : public ResponseWriter {
public:
    explicit StatusWriter(ResponseWriter& inner) : inner_(inner) {}
    HeaderList& headers() override { return inner_.headers(); }
    void flush() override { inner_.flush(); }
    void write(std::string_view bytes) override {
        if (status == 0) writeHeader(200);
        inner_.write(bytes);
        this->bytes += static_cast<long long>(bytes.size());
    }
    void writeHeader(int code) override {
        if (status != 0) return;
        status = code;
        inner_.writeHeader(code);
    }

    int status = 0;
    long long bytes = 0;

private:
    ResponseWriter& inner_;
};

// https with any host, or http on a loopback host; no path beyond "/", no user
// information.
bool validOrigin(std::string_view origin);

// Path in cleaned form: no doubled slashes, no "." or ".." segments; a trailing
// slash is kept.
std::string cleanPath(std::string_view path);

class HttpFrame {
public:
    HttpFrame(Logger& log, PairingState& pairing) : log_(log), pairing_(pairing) {}

    // Adds a route (exact path).
    void route(std::string path, Handler handler);

    // The server's handler: preflights and cross-origin headers, routing, access log.
    void serveHTTP(ResponseWriter& w, const HttpRequest& request);

    // Sets the allow headers for allowed origins; answers OPTIONS itself (returns
    // false then).
    bool cors(ResponseWriter& w, const HttpRequest& request);

    // The request's Origin is the paired origin and its X-Vorla-Key-Token equals
    // the pairing token (compared in constant time).
    bool authorized(const HttpRequest& request) const;

    // The handler behind the origin-token guard.
    Handler secured(Handler handler);

    static void handleGUIHealth(ResponseWriter& w, const HttpRequest& request);

private:
    void dispatch(ResponseWriter& w, const HttpRequest& request);

    Logger& log_;
    PairingState& pairing_;
    std::map<std::string, Handler, std::less<>> routes_;
};

}  // namespace vorla::localapi
