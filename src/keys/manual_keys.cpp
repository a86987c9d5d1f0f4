// The manual key list ("manual_keys.json") and the file picker that extends it.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "frame/helpers.h"
#include "frame/assets.h"
#include "frame/command.h"
#include "keys/discovery.h"
#include "platform/files.h"

namespace vorla {

namespace fs = std::filesystem;

namespace {

// This is returned for every pick that ends without a path: no picker, a missing asset, or a
// process that did not start, timed out, failed or printed nothing.
const char* const kPickCancelled = "sélection annulée";


// Because an error code is passed, an unreadable location counts as absent instead of throwing.
bool pathExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(StateDir::pathFromUtf8(path), ec);
}

}  // namespace

fs::path KeyDiscovery::manualKeysFile() const { return stateDir_.file("manual_keys.json"); }

// A missing file, text that is not JSON (the parse then gives a discarded value, which is not an
// array) and an array with any non-string entry all give an empty list. Repeats are detected after
// cleaning, by exact comparison.
std::vector<std::string> KeyDiscovery::manualKeyPaths() const {
    std::ifstream in(manualKeysFile(), std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_array()) return {};
    for (const auto& entry : doc)
        if (!entry.is_string()) return {};  // not a list of texts: no list at all

    std::vector<std::string> paths;
    for (const auto& entry : doc) {
        std::string path = cleanKeyPath(entry.get_ref<const std::string&>());
        if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end() || !pathExists(path)) continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

// The key file is parsed before the lock is taken. Under the lock, the list is read again, checked
// ignoring letter case, extended, sorted in byte order and written atomically with mode 0600.
// Because the list is read through manualKeyPaths, entries whose files are absent at that moment
// are not written back. A path already present returns success without writing.
Result<void> KeyDiscovery::addManualKeyPath(std::string_view rawPath) {
    std::string path = cleanKeyPath(rawPath);
    if (path.empty()) return fail("fichier VORLA KEY vide");
    auto parsed = parsePortableFile(StateDir::pathFromUtf8(path));
    if (!parsed) return fail(parsed.error());
    if (parsed->payload.keyUid.empty()) return fail("VORLA KEY invalide");

    std::lock_guard lock(manualListLock_);
    std::vector<std::string> paths = manualKeyPaths();
    for (const std::string& entry : paths)
        if (equalFold(entry, path)) return {};
    paths.push_back(std::move(path));
    std::sort(paths.begin(), paths.end());

    if (auto made = stateDir_.ensure(); !made) return made;
    std::string text = nlohmann::json(paths).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return platform::writeFileAtomic(manualKeysFile(), text, 0600);
}

// The two scripts are joined into a single -Command argument. Because stderr is merged into the
// output, the whole trimmed output is taken as the chosen path.
Result<std::string> KeyDiscovery::manualPickKey() {
    if (pickerStyle_ == PickerStyle::Unavailable) return fail(kPickCancelled);
    auto common = assets::find("dialog_common.ps1");
    auto script = assets::find("pick_key.ps1");
    if (!common || !script) return fail(kPickCancelled);

    platform::ChildSpec spec;
    spec.program = "powershell.exe";
    spec.args = {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command",
                 std::string(*common) + "\n" + std::string(*script)};
    spec.timeout = std::nullopt;  // the user takes the time they need
    spec.mergeStderr = true;

    platform::ChildResult result = runner_.run(spec);
    std::string path = trimSpace(result.output);
    if (!result.started || result.timedOut || result.exitCode != 0 || path.empty()) return fail(kPickCancelled);
    return path;
}

}  // namespace vorla
