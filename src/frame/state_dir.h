#pragma once
// The per-user state directory: every persistent file of the agent lives there.
// Base: $AppData (on Linux also $XDG_CONFIG_HOME or ~/.config when AppData is
// unset), then VORLA/Plenmark. A folder of the program's former name
// (VORLA/Holdrane) is moved into place once.
#include <filesystem>
#include <string_view>

#include "frame/error.h"
#include "platform/environment.h"

namespace vorla {

class StateDir {
public:
    explicit StateDir(std::filesystem::path base) : base_(std::move(base)) {}

    // The base folder this system uses for per-user state.
    static std::filesystem::path baseFromEnvironment(const platform::Environment& env);

    // stateRootDir: the current folder, evaluated afresh at every call; moves the
    // former folder into place when only that one exists. Creates nothing.
    std::filesystem::path root() const;

    // ensureStateRoot: creates the folder and its parents (0700) when missing.
    Result<void> ensure() const;

    // A file directly inside the folder.
    std::filesystem::path file(std::string_view name) const { return root() / std::filesystem::path(pathFromUtf8(name)); }

    static std::filesystem::path pathFromUtf8(std::string_view text);
    static std::string pathToUtf8(const std::filesystem::path& path);

private:
    std::filesystem::path base_;
};

}  // namespace vorla
