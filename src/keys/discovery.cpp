/*
 * Finds portable key files on removable mounts and on manually listed paths, and reports how that
 * set changes between scans. scanPortableKeys snapshots the trust scope and the stored record
 * names into a Scan. It then lists each mount's root and its .vorla folder and adds the manual
 * paths. Every candidate goes through fileStep, which filters by name, reads facts through a parse
 * cache and checks trust. observeKeyChanges swaps the sorted list into the shared inventory and
 * logs, notifies and signals the dashboard for differences.
 */
#include "keys/discovery.h"

#include <algorithm>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>

#include "frame/helpers.h"
#include "frame/build_info.h"
#include "frame/command.h"
#include "platform/crypto.h"
#include "trust/trust_records.h"

namespace vorla {

namespace fs = std::filesystem;

namespace {

const char* const kNotPresent = "VORLAKEY not present on removable media";
const char* const kTitleLocked = "VORLA KEY · PIN requis";
const char* const kTitleReady = "VORLA KEY prête";
const char* const kDetectedLine = "VORLAKEY DETECTED key=%s file=%q volume=%q trusted=%t";
const char* const kDetectedLocked = " · clé détectée mais verrouillée. Saisissez le PIN dans VORLA Plenmark.";

// Identity includes mount and path, so a key moved to another file or drive is reported as removed
// and newly detected.
std::string identity(const FoundKey& key) { return key.keyUID + "|" + key.mount + "|" + key.path; }

// SHA-256 of the public key's bytes as 64 upper-case hexadecimal digits; a field
// that does not decode is hashed as no bytes.
std::string publicHash(std::string_view spki) {
    // An undecodable field is hashed as empty input and still gets a hash. Only a hashing failure
    // leaves the result empty, which foundKeyJSON then omits.
    auto der = decodeB64u(spki);
    Bytes bytes = der ? std::move(*der) : Bytes{};
    auto digest = platform::sha256(bytes);
    if (!digest) return {};
    return hexUpper(digest->data(), digest->size());
}

}  // namespace

std::string cleanKeyPath(std::string_view text) {
    std::string trimmed = trimSpace(text);
    if (trimmed.empty()) return {};
    fs::path p = StateDir::pathFromUtf8(trimmed).lexically_normal();
    // "dir/" comes back as "dir/": drop the separator, never the root's own.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return StateDir::pathToUtf8(p);
}

nlohmann::ordered_json foundKeyJSON(const FoundKey& key) {
    nlohmann::ordered_json j;
    j["key_uid"] = key.keyUID;
    j["filename"] = key.filename;
    j["drive_id"] = key.driveID;
    if (!key.mount.empty()) j["mount"] = key.mount;
    if (!key.path.empty()) j["path"] = key.path;
    j["trusted"] = key.trusted;
    if (!key.ownerHint.empty()) j["owner_hint"] = key.ownerHint;
    if (!key.publicHash.empty()) j["public_hash"] = key.publicHash;
    if (key.manual) j["manual"] = true;
    return j;
}

KeyDiscovery::PickerStyle KeyDiscovery::defaultPickerStyle() {
    return isWindowsBuild ? PickerStyle::WindowsForms : PickerStyle::Unavailable;
}

KeyDiscovery::KeyDiscovery(const StateDir& stateDir, MountSource& mounts, TrustRecords& trust,
                           std::function<std::string()> trustScope, Logger& log, Notifier& notifier,
                           ChangeCounter& changes, platform::ProcessRunner& runner, PickerStyle pickerStyle)
    : stateDir_(stateDir),
      mounts_(mounts),
      trust_(trust),
      trustScope_(std::move(trustScope)),
      log_(log),
      notifier_(notifier),
      changes_(changes),
      runner_(runner),
      pickerStyle_(pickerStyle) {}

// One scan's own state: its trust scope, its list and the paths it has taken.
struct KeyDiscovery::Scan {
    std::string scope;
    // The store's records when the scan began, so that keys without one are known
    // untrusted without a lookup each; none: look every key up.
    std::optional<std::unordered_set<std::string>> records;
    std::vector<FoundKey> keys;
    std::unordered_set<std::string> taken;
};

Result<std::vector<FoundKey>> KeyDiscovery::scanPortableKeys() {
    std::vector<ScanMount> places = mounts_.portableScanMounts();
    Scan scan;
    scan.scope = trustScope_ ? trustScope_() : std::string();
    // When the store cannot list its names, records stays empty and every key gets a full trust
    // lookup.
    if (auto names = trust_.store().secureStoreNames()) scan.records.emplace(names->begin(), names->end());

    for (const ScanMount& place : places) {
        fs::path root = StateDir::pathFromUtf8(place.mount);
        // Mounts are scanned before manual paths, and a path is taken only once. So a manual path
        // spelled the same as a scanned one keeps its mount's drive and is not marked manual.
        scanFolder(root, place, scan);
        scanFolder(root / ".vorla", place, scan);
    }
    for (const std::string& path : manualKeyPaths()) {
        // Manual keys get the drive ID "manual" and their parent folder as the mount.
        fileStep(path, "manual", StateDir::pathToUtf8(StateDir::pathFromUtf8(path).parent_path()), true, scan);
    }

    // Paths are unique within a scan, so ordering by UID, then path, is total, and the result does
    // not depend on listing order.
    std::sort(scan.keys.begin(), scan.keys.end(), [](const FoundKey& a, const FoundKey& b) {
        if (a.keyUID != b.keyUID) return a.keyUID < b.keyUID;
        return a.path < b.path;
    });
    observeKeyChanges(scan.keys);
    return std::move(scan.keys);
}

void KeyDiscovery::scanFolder(const fs::path& folder, const ScanMount& place, Scan& scan) {
    std::error_code ec;
    // A ".vorla" that is a link is not followed; the drive root is taken as given.
    fs::file_status folderStatus = folder.filename() == ".vorla" ? fs::symlink_status(folder, ec) : fs::status(folder, ec);
    // A missing, unreadable or non-folder location is skipped silently, and the scan goes on with
    // the next place.
    if (ec || folderStatus.type() != fs::file_type::directory) return;

    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // The order of a folder's entries does not show: the list is sorted at the end
    // and no two entries share a path.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        // The type the listing gave, when it gave one: no call per entry.
        std::error_code sec;
        // Links and subfolders are skipped, and so is an entry where asking either question fails.
        // Only the top level of each folder is read.
        if (it->is_symlink(sec) || sec || it->is_directory(sec) || sec) continue;
        if (!safeKeyFilename(StateDir::pathToUtf8(it->path().filename()))) continue;
        fileStep(StateDir::pathToUtf8(it->path()), place.driveID, place.mount, false, scan);
    }
}

void KeyDiscovery::fileStep(std::string_view candidate, const std::string& driveID, const std::string& mount,
                            bool manual, Scan& scan) {
    std::string path = cleanKeyPath(candidate);
    if (path.empty() || scan.taken.contains(path)) return;
    fs::path file = StateDir::pathFromUtf8(path);
    // The name first: it rules out most files without touching them.
    std::string name = StateDir::pathToUtf8(file.filename());
    if (!safeKeyFilename(name)) return;
    // The reader takes regular files only: a missing path or a folder fails there.
    auto facts = keyFileFacts(path, file);
    // A file is dropped when it cannot be read or parsed, or when its name does not match the UID
    // inside it.
    if (!facts || !keyFilenameMatchesUID(name, facts->keyUID)) return;

    FoundKey key;
    key.keyUID = facts->keyUID;
    key.filename = name;
    key.driveID = driveID;
    key.mount = mount;
    key.path = path;
    key.trusted = trustedForScan(scan, key.keyUID);
    key.ownerHint = ownerHintFromFilename(name);
    key.publicHash = facts->publicHash;
    key.manual = manual;

    // Only accepted paths are marked taken; a rejected path is read again if it is met again.
    scan.taken.insert(path);
    scan.keys.push_back(std::move(key));
}

std::optional<KeyDiscovery::KeyFileFacts> KeyDiscovery::keyFileFacts(const std::string& path, const fs::path& file) {
    auto bytes = readPortableBytes(file);
    if (!bytes) return std::nullopt;
    {
        std::lock_guard lock(parseCacheLock_);
        auto it = parseCache_.find(path);
        // Earlier facts are reused only when the bytes are identical, so a rewritten file at the
        // same path is parsed anew; the file itself is still read on every scan.
        if (it != parseCache_.end() && it->second.raw == *bytes) return it->second.facts;
    }
    auto parsed = parsePortableBytes(*bytes);
    if (!parsed) return std::nullopt;
    KeyFileFacts facts{parsed->payload.keyUid, publicHash(parsed->payload.publicKeySpki)};
    std::lock_guard lock(parseCacheLock_);
    // At the limit the whole cache is dropped rather than one entry; it refills over the following
    // scans.
    if (parseCache_.size() >= parseCacheLimit) parseCache_.clear();
    // The lock is released while parsing, so two threads may parse the same path; the later write
    // wins.
    parseCache_[path] = ParsedKeyFile{std::move(*bytes), facts};
    return facts;
}

bool KeyDiscovery::trustedForScan(const Scan& scan, const std::string& keyUID) {
    if (scan.records) {
        auto names = TrustRecords::candidateNames(scan.scope, keyUID);
        // With a snapshot, a key none of whose candidate names is listed is untrusted without
        // calling the store; a listed name still needs the lookup to confirm.
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return scan.records->contains(n); }))
            return false;
    }
    auto lookup = trust_.trustedUnlock(scan.scope, keyUID);
    return lookup && lookup->found;  // a lookup error counts as not trusted
}

Result<KeyDiscovery::Located> KeyDiscovery::findPortableKey(std::string_view keyUID) {
    auto keys = scanPortableKeys();
    if (!keys) return fail(keys.error());
    for (FoundKey& key : *keys)
        if (key.keyUID == keyUID) return readFoundKey(std::move(key));
    return fail(kNotPresent);
}

Result<KeyDiscovery::Located> KeyDiscovery::readFoundKey(FoundKey key) const {
    auto parsed = parsePortableFile(StateDir::pathFromUtf8(key.path));
    if (!parsed) return fail(parsed.error());
    // The file may have been replaced since the scan read it.
    if (parsed->payload.keyUid != key.keyUID) return fail(kNotPresent);
    return Located{std::move(parsed->payload), std::move(key)};
}

void KeyDiscovery::observeKeyChanges(const std::vector<FoundKey>& keys) {
    std::map<std::string, FoundKey> current;
    for (const FoundKey& key : keys) current.emplace(identity(key), key);

    std::map<std::string, FoundKey> previous;
    bool recorded;
    {
        std::lock_guard lock(inventoryLock_);
        // Only the swap is locked; the comparison runs on local copies, each scan against whatever
        // inventory the previous scan left.
        previous = std::move(inventory_);
        recorded = inventoryRecorded_;
        inventory_ = current;
        inventoryRecorded_ = true;
    }

    auto detected = [&](const FoundKey& key) {
        log_.logf(kDetectedLine, key.keyUID, key.filename, key.mount, key.trusted);
    };
    // On the first scan every key counts as new. Each is logged, untrusted ones notify, and the
    // dashboard is signalled even when no key was found.
    if (!recorded) {
        for (const auto& [id, key] : current) {
            detected(key);
            if (!key.trusted)
                notifier_.notifyKeyEvent(kTitleLocked, key.keyUID + kDetectedLocked);
        }
        changes_.notifyGUIInventoryChange();
        return;
    }

    bool changed = false;
    for (const auto& [id, key] : current) {
        auto before = previous.find(id);
        if (before != previous.end()) {
            // A key seen before is reported only when its trusted flag flipped; other changes,
            // such as a new public hash, go unreported.
            if (before->second.trusted == key.trusted) continue;
            log_.logf("VORLAKEY TRUST CHANGED key=%s volume=%q trusted=%t", key.keyUID, key.mount, key.trusted);
            if (key.trusted)
                notifier_.notifyKeyEvent(kTitleReady, key.keyUID + " · PIN validé, clé prête pour l'authentification");
            else
                notifier_.notifyKeyEvent(kTitleLocked, key.keyUID + " · la clé doit être déverrouillée avant utilisation");
        } else {
            detected(key);
            if (key.trusted)
                notifier_.notifyKeyEvent(kTitleReady, key.keyUID + " · clé détectée et déverrouillée");
            else
                notifier_.notifyKeyEvent(kTitleLocked, key.keyUID + kDetectedLocked);
        }
        changed = true;
    }
    for (const auto& [id, key] : previous) {
        if (current.contains(id)) continue;
        log_.logf("VORLAKEY REMOVED key=%s volume=%q", key.keyUID, key.mount);
        notifier_.notifyKeyEvent("VORLA KEY déconnectée", key.keyUID);
        changed = true;
    }
    // The dashboard is signalled only when something was logged, so a quiet rescan causes no
    // refresh.
    if (changed) changes_.notifyGUIInventoryChange();
}

}  // namespace vorla
