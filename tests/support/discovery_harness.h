#pragma once
// Key files in temporary folders that stand in for drives, and a key discovery
// wired to fakes: a runner that records balloons and dialogs, a silent logger, a
// change counter and a real secure store in a temporary state directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/change_counter.h"
#include "frame/logger.h"
#include "frame/notifier.h"
#include "keys/discovery.h"
#include "keys/portable_crypto.h"
#include "support/fake_runner.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "trust/secure_store.h"
#include "trust/trust_records.h"

namespace vorla::test {

inline constexpr std::string_view kKeyPin = "12345678";

// One key sealed under kKeyPin for the whole program (sealing costs a full PIN
// derivation); every key file below is this key under another key_uid.
inline const SealedPortableKey& sealedKey() {
    static const SealedPortableKey sealed = [] {
        auto key = platform::generateP256Key();
        return std::move(*encryptPortablePrivate(*key, kKeyPin));
    }();
    return sealed;
}

// Writes a key file of `keyUID` as folder/name and returns its path.
inline std::filesystem::path writeKeyFile(const std::filesystem::path& folder, const std::string& name,
                                          const std::string& keyUID) {
    PortablePayload payload = sealedKey().payload;
    payload.keyUid = keyUID;
    writeText(folder / name, serializePortablePayload(payload));
    return folder / name;
}

inline std::string utf8(const std::filesystem::path& p) { return StateDir::pathToUtf8(p); }

// This system's protector, with a hook that runs before every unprotect (the
// moment a scan looks up a key's trust, after it has read the key file).
class HookedProtector : public platform::DataProtector {
public:
    explicit HookedProtector(std::filesystem::path keyFile) : inner_(platform::systemDataProtector(std::move(keyFile))) {}
    std::function<void()> beforeUnprotect;
    Result<Bytes> protect(std::string_view name, std::span<const std::uint8_t> plain) override {
        return inner_->protect(name, plain);
    }
    Result<SecretBytes> unprotect(std::string_view name, std::span<const std::uint8_t> blob) override {
        if (beforeUnprotect) beforeUnprotect();
        return inner_->unprotect(name, blob);
    }

private:
    std::unique_ptr<platform::DataProtector> inner_;
};

struct DiscoveryHarness {
    TempDir temp;
    StateDir state{temp.path() / "state"};
    FakeRunner runner;
    Notifier notifier{runner, Notifier::Style::WindowsBalloon};
    Logger log{state, nullptr};
    ChangeCounter changes;
    HookedProtector protector{SecureStore::keyFilePath(state)};
    SecureStore store{state, protector};
    TrustRecords trust{store};
    FixedMountSource mounts;
    std::string origin = "https://vorla.example";
    KeyDiscovery discovery{state, mounts, trust, [this] { return origin; }, log, notifier, changes, runner,
                           KeyDiscovery::PickerStyle::WindowsForms};

    // A folder acting as drive `letter`, searched after the drives added before it.
    std::filesystem::path addDrive(char letter) {
        std::filesystem::path root = temp.path() / (std::string("drive-") + letter);
        std::filesystem::create_directories(root);
        mounts.mounts.push_back({std::string("letter:") + letter, utf8(root)});
        return root;
    }

    // Stores unlock material for `keyUID` under `scope`.
    void trustKey(const std::string& scope, const std::string& keyUID) {
        ASSERT_TRUE(store.secureStorePut(trustRecordName(scope, keyUID), sealedKey().unlock));
    }

    // The log messages written since the last call, without their time stamp.
    std::vector<std::string> newLogLines() {
        std::vector<std::string> out;
        auto lines = log.guiLogs().value_or(std::vector<std::string>{});
        for (std::size_t i = logSeen_; i < lines.size(); ++i) out.push_back(lines[i].substr(lines[i].find("] ") + 2));
        logSeen_ = lines.size();
        return out;
    }

    // The balloons (title, text) shown since the last call.
    std::vector<std::pair<std::string, std::string>> newBalloons() {
        std::vector<std::pair<std::string, std::string>> out;
        auto calls = runner.calls();
        for (std::size_t i = callsSeen_; i < calls.size(); ++i)
            if (calls[i].spawned) out.emplace_back(calls[i].env("VORLA_NOTIFY_TITLE"), calls[i].env("VORLA_NOTIFY_TEXT"));
        callsSeen_ = calls.size();
        return out;
    }

    // One scan, which must succeed.
    std::vector<FoundKey> scan() {
        auto keys = discovery.scanPortableKeys();
        EXPECT_TRUE(keys);
        return keys ? *keys : std::vector<FoundKey>{};
    }

private:
    std::size_t logSeen_ = 0;
    std::size_t callsSeen_ = 0;
};

}  // namespace vorla::test
