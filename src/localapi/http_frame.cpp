/*
 * Runs every request through serveHTTP. cors adds cross-origin headers and answers preflights.
 * dispatch percent-decodes the path, redirects any path that cleanPath would change, and calls the
 * handler registered for that exact path. Handlers wrapped by secured run only when authorized
 * matches the request's origin and token against the PairingState. Wrapping the writer in a
 * StatusWriter lets the access log report each reply's status and size. validOrigin is a separate
 * check on origin strings.
 */
#include "localapi/http_frame.h"

#include <chrono>
#include <vector>

#include "frame/build_info.h"
#include "frame/command.h"
#include "frame/helpers.h"
#include "frame/secret.h"
#include "localapi/json_wire.h"

namespace vorla::localapi {

namespace {

// Counts DEL (0x7f) as a control character as well as bytes below 0x20.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Characters a host name may carry in an origin (letters, digits and the URL
// sub-delimiters); anything else means the origin does not parse.
bool validHostChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos ||
           static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

bool validOrigin(std::string_view origin) {
    for (char c : origin)
        if (isControl(c)) return false;
    // scheme ":" "//" authority [path] ["?" query] ["#" fragment]
    std::size_t colon = origin.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view scheme = origin.substr(0, colon);
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // scheme is not empty here, because a colon at index 0 was already rejected.
    if (!isAlpha(scheme[0])) return false;
    for (char c : scheme)
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    std::string_view rest = origin.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The query and fragment are cut off and are only checked for control characters.
    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    if (authority.find('@') != std::string_view::npos) return false;  // user information
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host[0] == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view after = host.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            port = after.substr(1);
        }
        host = host.substr(1, close - 1);
    } else {
        std::size_t c = host.rfind(':');
        if (c != std::string_view::npos) {
            port = host.substr(c + 1);
            host = host.substr(0, c);
        }
        for (char ch : host)
            if (!validHostChar(ch)) return false;
    }
    for (char ch : port)
        if (ch < '0' || ch > '9') return false;
    std::string name = asciiLower(trimSpace(host));
    if (name.empty()) return false;
    if (!(path.empty() || path == "/")) return false;
    std::string s = asciiLower(scheme);
    if (s == "https") return true;
    if (s == "http") return name == "127.0.0.1" || name == "localhost" || name == "::1";
    return false;
}

// Examples: "/a/./b/../c//" becomes "/a/c/", "/../x" becomes "/x" because ".." at the root is
// dropped, and "a" becomes "/a".
std::string cleanPath(std::string_view p) {
    if (p.empty()) return "/";
    std::string path = p[0] == '/' ? std::string(p) : "/" + std::string(p);
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(seg);
    }
    std::string out;
    for (auto seg : parts) {
        out += '/';
        out += seg;
    }
    if (out.empty()) out = "/";
    if (path.back() == '/' && out != "/") out += '/';
    return out;
}

// A path registered twice keeps only the later handler.
void HttpFrame::route(std::string path, Handler handler) { routes_[std::move(path)] = std::move(handler); }

// Any non-empty origin may call /v1/status and /v1/pair, so a page that is not yet paired can
// pair. Every other path is open only to the paired origin, and to none while nothing is paired.
// Requests other than OPTIONS always continue; a refused origin just gets no allow headers.
bool HttpFrame::cors(ResponseWriter& w, const HttpRequest& request) {
    std::string origin = request.headers.get("Origin");
    std::string paired = pairing_.origin();
    bool allowed = ((request.path == "/v1/status" || request.path == "/v1/pair") && !origin.empty()) ||
                   (!paired.empty() && origin == paired);
    if (allowed) {
        auto& h = w.headers();
        h.set("Access-Control-Allow-Origin", origin);
        h.set("Vary", "Origin");
        h.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        h.set("Access-Control-Allow-Headers", "Content-Type, X-Vorla-Key-Token");
        h.set("Access-Control-Allow-Private-Network", "true");
    }
    if (request.method != "OPTIONS") return true;
    if (allowed) {
        w.writeHeader(204);
    } else {
        writePlainText(w, 403, "Origin refused");
    }
    return false;
}

bool HttpFrame::authorized(const HttpRequest& request) const {
    std::string origin = request.headers.get("Origin");
    std::string token = request.headers.get("X-Vorla-Key-Token");
    auto state = pairing_.read();
    // Both stored values must be non-empty. Otherwise an empty token header would match an empty
    // stored token.
    if (state.pairedOrigin.empty() || state.pairingToken.empty() || origin != state.pairedOrigin) return false;
    return constantTimeEqual(token, state.pairingToken);
}

// The wrapper captures this, so the HttpFrame must outlive every handler it returns. A refusal is
// logged and answered with 401.
Handler HttpFrame::secured(Handler handler) {
    return [this, handler = std::move(handler)](ResponseWriter& w, const HttpRequest& request) {
        if (authorized(request)) return handler(w, request);
        log_.logf("AUTH REFUSED method=%s path=%s origin=%q", request.method, request.path,
                  request.headers.get("Origin"));
        fail(w, 401, "VORLA Plenmark not paired with this VORLA origin");
    };
}

void HttpFrame::handleGUIHealth(ResponseWriter& w, const HttpRequest&) {
    writeJSON(w, 200, json{{"ok", true}, {"version", appVersion}});
}

// A request whose decoded path is not in clean form gets a 301 to the clean path, with its query
// kept. For example "/v1//status?x=1" goes to "/v1/status?x=1". Only GET and HEAD get the small
// HTML body.
void HttpFrame::dispatch(ResponseWriter& w, const HttpRequest& request) {
    auto decoded = percentDecode(request.path, false);
    if (!decoded) return writePlainText(w, 400, "400 Bad Request");
    std::string clean = cleanPath(*decoded);
    if (clean != *decoded) {
        std::string location = clean;
        if (!request.query.empty()) location += "?" + request.query;
        w.headers().set("Location", location);
        if (request.method == "GET" || request.method == "HEAD") {
            w.headers().set("Content-Type", "text/html; charset=utf-8");
            w.writeHeader(301);
            w.write("<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
        } else {
            w.writeHeader(301);
        }
        return;
    }
    auto it = routes_.find(clean);
    // Routes match the exact clean path only, with no prefix matching.
    if (it == routes_.end()) return writePlainText(w, 404, "404 page not found");
    it->second(w, request);
}

// Preflights answered by cors are logged without a byte count. Replies that never set a status are
// logged as 200.
void HttpFrame::serveHTTP(ResponseWriter& inner, const HttpRequest& request) {
    auto start = std::chrono::steady_clock::now();
    StatusWriter w(inner);
    std::string origin = request.headers.get("Origin");
    if (!cors(w, request)) {
        if (w.status == 0) w.status = 204;
        log_.logf("HTTP %s %s origin=%q status=%d duration=%s", request.method, request.path, origin, w.status,
                  std::chrono::steady_clock::now() - start);
        return;
    }
    dispatch(w, request);
    if (w.status == 0) w.status = 200;
    const std::string& p = request.path;
    // The GUI polling paths are left out of the access log.
    if (p == "/v1/gui-state" || p == "/v1/gui-logs" || p == "/v1/gui-events") return;
    log_.logf("HTTP %s %s origin=%q status=%d bytes=%d duration=%s", request.method, p, origin, w.status, w.bytes,
              std::chrono::steady_clock::now() - start);
}

}  // namespace vorla::localapi
