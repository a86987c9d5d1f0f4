#pragma once
// Which VORLA KEYs are present right now: key files at the root and in the ".vorla"
// folder of every removable drive, and the key files the user added by hand. Every
// scan compares its list with the previous one and logs and announces what came,
// went or changed trust. Also keeps the list of manually added key files and offers
// the file picker that adds one.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "frame/change_counter.h"
#include "frame/error.h"
#include "frame/logger.h"
#include "frame/notifier.h"
#include "frame/state_dir.h"
#include "keys/portable_format.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace vorla {

// scanMount: a place to search.
struct ScanMount {
    std::string driveID;  // "letter:E" (Windows), "mount:<folder name>" (Linux)
    std::string mount;    // the drive's root: "E:\", or the mount point's folder
};

// foundKey: one key that is present.
struct FoundKey {
    std::string keyUID, filename, driveID, mount, path;
    bool trusted = false;
    std::string ownerHint, publicHash;
    bool manual = false;
};

// The key's JSON record (key_uid, filename, drive_id, mount, path, trusted,
// owner_hint, public_hash, manual, in that order); mount, path, owner_hint and
// public_hash are left out when empty, manual when false.
nlohmann::ordered_json foundKeyJSON(const FoundKey& key);

// Where to look for keys.
class MountSource {
public:
    virtual ~MountSource() = default;
    // portableScanMounts: the places to search, in search order.
    virtual std::vector<ScanMount> portableScanMounts() = 0;
};

// Windows: the drive letters D: to M:, each root that is a directory ("letter:E",
// "E:\"); the drive type is not examined. Linux: every folder directly under
// /media/<user> and /run/media/<user> ("mount:<folder name>", the folder's path),
// the user being $USER or else the account's login name.
std::unique_ptr<MountSource> systemMountSource(const platform::Environment& env);

// The drive letters D: to M:. `isDirectory` answers for a root such as "E:\".
class DriveLetterMountSource : public MountSource {
public:
    std::function<bool(const std::string& root)> isDirectory;
    DriveLetterMountSource();
    std::vector<ScanMount> portableScanMounts() override;
};

// Every folder directly under each of `bases` (links to folders are not places),
// by name, base after base.
class MediaFolderMountSource : public MountSource {
public:
    explicit MediaFolderMountSource(std::vector<std::filesystem::path> bases) : bases_(std::move(bases)) {}
    std::vector<ScanMount> portableScanMounts() override;

private:
    std::vector<std::filesystem::path> bases_;
};

// A fixed list (tests and tools).
class FixedMountSource : public MountSource {
public:
    std::vector<ScanMount> mounts;
    std::vector<ScanMount> portableScanMounts() override { return mounts; }
};

// A candidate path as the scan compares it: surrounding white space trimmed,
// repeated separators and "." and ".." elements removed, no trailing separator.
std::string cleanKeyPath(std::string_view text);

class TrustRecords;

class KeyDiscovery {
public:
    enum class PickerStyle {
        WindowsForms,  // powershell.exe with assets/pick_key.ps1
        Unavailable,   // no picker on this system yet: every pick is cancelled
    };
    static PickerStyle defaultPickerStyle();

    // `trustScope` gives the paired origin; it is read once when a scan starts.
    // `runner` starts the file picker.
    KeyDiscovery(const StateDir& stateDir, MountSource& mounts, TrustRecords& trust,
                 std::function<std::string()> trustScope, Logger& log, Notifier& notifier, ChangeCounter& changes,
                 platform::ProcessRunner& runner, PickerStyle pickerStyle = defaultPickerStyle());

    // scanPortableKeys: the keys present now, sorted by key_uid then path (byte
    // order). Runs change detection. Unreadable places and files that are not key
    // files are skipped: the scan itself does not fail.
    Result<std::vector<FoundKey>> scanPortableKeys();

    struct Located {
        PortablePayload payload;
        FoundKey key;
    };
    // findPortableKey: scans, takes the first key with exactly this key_uid and reads
    // its file again. "VORLAKEY not present on removable media" when there is none
    // (or when the file no longer holds that key); the file's parse error otherwise.
    Result<Located> findPortableKey(std::string_view keyUID);
    // The payload of a key a scan just found, read again from its file; "VORLAKEY not
    // present on removable media" when the file now holds another key.
    Result<Located> readFoundKey(FoundKey key) const;

    // observeKeyChanges: records `keys` as the inventory and logs, announces and
    // counts what differs from the inventory recorded before.
    void observeKeyChanges(const std::vector<FoundKey>& keys);

    // The manual key list, "manual_keys.json" in the state directory.
    std::filesystem::path manualKeysFile() const;
    // manualKeyPaths: the list's entries, trimmed and cleaned, without blanks,
    // repeats and paths that do not exist now, in the file's order.
    std::vector<std::string> manualKeyPaths() const;
    // addManualKeyPath: adds a key file to the list (an entry equal to it ignoring
    // letter case counts as already there). "fichier VORLA KEY vide", the key file's
    // parse error, "VORLA KEY invalide", or the file system's error.
    Result<void> addManualKeyPath(std::string_view path);

    // manualPickKey: the file picker; the chosen file's path, or "sélection annulée".
    Result<std::string> manualPickKey();

private:
    struct Scan;
    void scanFolder(const std::filesystem::path& folder, const ScanMount& place, Scan& scan);
    void fileStep(std::string_view candidate, const std::string& driveID, const std::string& mount, bool manual,
                  Scan& scan);
    bool trustedForScan(const Scan& scan, const std::string& keyUID);
    // What a scan needs of a key file: its key_uid and public hash. Taken from the
    // last parse of the same path when the file's bytes are exactly the same.
    struct KeyFileFacts {
        std::string keyUID;
        std::string publicHash;
    };
    std::optional<KeyFileFacts> keyFileFacts(const std::string& path, const std::filesystem::path& file);

    const StateDir& stateDir_;
    MountSource& mounts_;
    TrustRecords& trust_;
    std::function<std::string()> trustScope_;
    Logger& log_;
    Notifier& notifier_;
    ChangeCounter& changes_;
    platform::ProcessRunner& runner_;
    PickerStyle pickerStyle_;

    // keyInventory: the previous scan's keys by identity, and whether any scan has
    // recorded one since start.
    std::mutex inventoryLock_;
    std::map<std::string, FoundKey> inventory_;
    bool inventoryRecorded_ = false;

    // Parses of key files by path, with the bytes they came from (a parse is most of
    // a scan's time, and the same files are scanned again and again).
    struct ParsedKeyFile {
        std::string raw;
        KeyFileFacts facts;
    };
    static constexpr std::size_t parseCacheLimit = 4096;
    std::mutex parseCacheLock_;
    std::unordered_map<std::string, ParsedKeyFile> parseCache_;

    // Additions read, extend and rewrite the list: one at a time.
    std::mutex manualListLock_;
};

}  // namespace vorla
