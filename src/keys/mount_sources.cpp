// The places a scan searches: drive letters on Windows, removable-media mount
// points on Linux.
#include <algorithm>
#include <set>
#include <system_error>

#include "frame/build_info.h"
#include "keys/discovery.h"

namespace vorla {

namespace fs = std::filesystem;

// An error from the file system counts as "not a directory", so that letter is skipped.
DriveLetterMountSource::DriveLetterMountSource()
    : isDirectory([](const std::string& root) {
          std::error_code ec;
          return fs::is_directory(StateDir::pathFromUtf8(root), ec);
      }) {}

// The letters are tried from D to M in order, so there are at most ten places; with only E: and G:
// present the result is letter:E and then letter:G.
std::vector<ScanMount> DriveLetterMountSource::portableScanMounts() {
    std::vector<ScanMount> places;
    std::set<std::string> roots;
    for (char letter = 'D'; letter <= 'M'; ++letter) {
        std::string root = std::string(1, letter) + ":\\";
        if (!isDirectory(root) || !roots.insert(root).second) continue;
        places.push_back({"letter:" + std::string(1, letter), root});
    }
    return places;
}

// A missing or unreadable base gives no folders, and the next base is tried. symlink_status
// excludes links to folders. Folders are sorted within each base, and a root already seen under an
// earlier base is dropped after lexical normalisation. The driveID uses only the folder name, so
// the same name under both bases gives one driveID with two mounts.
std::vector<ScanMount> MediaFolderMountSource::portableScanMounts() {
    std::vector<ScanMount> places;
    std::set<std::string> roots;
    for (const fs::path& base : bases_) {
        std::vector<fs::path> folders;
        std::error_code ec;
        fs::directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
        for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->symlink_status(sec).type() == fs::file_type::directory && !sec) folders.push_back(it->path());
        }
        std::sort(folders.begin(), folders.end());
        for (const fs::path& folder : folders) {
            std::string root = StateDir::pathToUtf8(folder.lexically_normal());
            if (!roots.insert(root).second) continue;
            places.push_back({"mount:" + StateDir::pathToUtf8(folder.filename()), root});
        }
    }
    return places;
}

// With USER set to <user>, the bases are /media/<user> and then /run/media/<user>. With no user
// name at all, the source has no bases and finds no places.
std::unique_ptr<MountSource> systemMountSource(const platform::Environment& env) {
    if constexpr (isWindowsBuild) {
        return std::make_unique<DriveLetterMountSource>();
    } else {
        std::string user = env.get("USER").value_or("");
        if (user.empty()) user = platform::currentUserName();
        if (user.empty()) return std::make_unique<MediaFolderMountSource>(std::vector<fs::path>{});
        fs::path name = StateDir::pathFromUtf8(user);
        return std::make_unique<MediaFolderMountSource>(std::vector<fs::path>{fs::path("/media") / name, fs::path("/run/media") / name});
    }
}

}  // namespace vorla
