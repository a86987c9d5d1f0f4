/*
 * Resolves the per-user state folder from an environment base. It converts between UTF-8 text and
 * filesystem paths through char8_t, so text is read as UTF-8 whatever the native path encoding is.
 */
#include "frame/state_dir.h"

#include <system_error>

#include "frame/build_info.h"
#include "platform/files.h"

namespace vorla {

namespace fs = std::filesystem;

fs::path StateDir::pathFromUtf8(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string StateDir::pathToUtf8(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

fs::path StateDir::baseFromEnvironment(const platform::Environment& env) {
    auto nonEmpty = [&](std::string_view name) -> std::optional<std::string> {
        auto v = env.get(name);
        if (v && !v->empty()) return v;
        return std::nullopt;
    };
    // AppData is checked first on every build. An empty value counts as unset, and with nothing
    // set the working directory is the base.
    if (auto appData = nonEmpty("AppData")) return pathFromUtf8(*appData);
    if constexpr (!isWindowsBuild) {
        if (auto xdg = nonEmpty("XDG_CONFIG_HOME")) return pathFromUtf8(*xdg);
        if (auto home = nonEmpty("HOME")) return pathFromUtf8(*home) / ".config";
    }
    return fs::path(".");
}

fs::path StateDir::root() const {
    fs::path current = base_ / "VORLA" / "Plenmark";
    fs::path former = base_ / "VORLA" / "Holdrane";
    std::error_code ec;
    (void)fs::status(current, ec);
    // Only a definite "does not exist" triggers the move; any other status error leaves the
    // current path in use.
    bool currentMissing = ec && (ec == std::errc::no_such_file_or_directory);
    if (currentMissing) {
        std::error_code fec;
        if (fs::is_directory(former, fec)) {
            std::error_code rec;
            fs::rename(former, current, rec);
            // When the move fails, the former folder is used where it stands, so earlier state
            // stays reachable.
            if (rec) return former;
        }
    }
    return current;
}

Result<void> StateDir::ensure() const { return platform::createDirectories(root(), 0700); }

}  // namespace vorla
