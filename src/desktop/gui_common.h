#pragma once
// The GUI token: a per-installation secret that only the agent's own dashboard
// page and tray know, kept in "gui_token" so a second launch finds the same one.
#include <string>

#include "frame/state_dir.h"
#include "localapi/http_types.h"

namespace vorla::desktop {

class GuiToken {
public:
    // initializeGUIToken: loads a valid token from the file or makes and stores a
    // new one (kept in memory only when the state directory cannot be made).
    void initializeGUIToken(const StateDir& stateDir);

    const std::string& value() const { return token_; }

    // The query parameter "t" or the header "X-VORLA-GUI-Token", trimmed, equals
    // the token byte for byte.
    bool guiAuthorized(const localapi::HttpRequest& request) const;

    // guiAuthorized, or a plain-text 403 "VORLA Plenmark GUI token refused".
    bool guiRequire(localapi::ResponseWriter& w, const localapi::HttpRequest& request) const;

private:
    std::string token_;
};

// The first value of a query parameter, percent-decoded ("+" as a blank); "" when absent.
std::string queryValue(std::string_view query, std::string_view name);

}  // namespace vorla::desktop
