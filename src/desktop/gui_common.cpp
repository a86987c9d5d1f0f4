#include "desktop/gui_common.h"

#include <fstream>
#include <sstream>

#include "frame/command.h"
#include "frame/helpers.h"
#include "platform/files.h"

namespace vorla::desktop {

namespace {

bool validToken(const std::string& t) {
    return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::string queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        // A pair with a malformed escape is left out.
        auto key = percentDecode(pair.substr(0, eq), true);
        if (!key || *key != name) continue;
        if (eq == std::string_view::npos) return {};
        if (auto value = percentDecode(pair.substr(eq + 1), true)) return *value;
    }
    return {};
}

void GuiToken::initializeGUIToken(const StateDir& stateDir) {
    if (!trimSpace(token_).empty()) return;
    if (!stateDir.ensure()) {
        token_ = randomToken();
        return;
    }
    auto path = stateDir.file("gui_token");
    std::stringstream ss;
    bool readable = false;
    {
        // Closed before the file may be replaced: Windows refuses to rename over an open file.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            ss << in.rdbuf();
            readable = true;
        }
    }
    if (readable) {
        std::string t = asciiLower(trimSpace(ss.str()));
        if (validToken(t)) {
            token_ = t;
            return;
        }
    }
    token_ = randomToken();
    // No disk flush: a token file damaged by a power loss reads as invalid and is
    // made anew at the next start.
    (void)platform::writeFileAtomic(path, token_ + "\n", 0600, platform::Durability::replaceable);
}

bool GuiToken::guiAuthorized(const localapi::HttpRequest& request) const {
    if (token_.empty()) return false;
    if (trimSpace(queryValue(request.query, "t")) == token_) return true;
    return trimSpace(request.headers.get("X-VORLA-GUI-Token")) == token_;
}

bool GuiToken::guiRequire(localapi::ResponseWriter& w, const localapi::HttpRequest& request) const {
    if (guiAuthorized(request)) return true;
    localapi::writePlainText(w, 403, "VORLA Plenmark GUI token refused");
    return false;
}

}  // namespace vorla::desktop
