#pragma once
// The secure store: a few secrets kept between runs (unlock material of trusted
// keys, the server bridge's credentials), one protected file per record in the
// "trusted" folder of the state directory. The store does not interpret names; a
// record is replaced as a whole, through a temporary file renamed over it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/error.h"
#include "frame/secret.h"
#include "frame/state_dir.h"
#include "platform/protect.h"

namespace vorla {

struct StoredSecret {
    bool found = false;
    SecretBytes secret;  // empty when not found
};

class SecureStore {
public:
    // The protector seals every record (DPAPI on Windows, the key file elsewhere).
    SecureStore(const StateDir& state, platform::DataProtector& protector) : state_(state), protector_(protector) {}

    // Where this system keeps the per-user key of the protector, when it needs one:
    // beside the store folder, never inside it.
    static std::filesystem::path keyFilePath(const StateDir& state);

    // trustedDir: the store folder, "trusted" in the state directory.
    std::filesystem::path trustedDir() const;

    // Protects `secret` and writes it as record `name`. "invalid secure-store data"
    // for an empty name or secret, or a name that is not a plain file name. The
    // folder is made (0700) here, the record written 0600. A failure before the
    // write leaves an earlier record untouched.
    Result<void> secureStorePut(std::string_view name, std::span<const std::uint8_t> secret);

    // Reads and unprotects record `name`. A missing record is not an error (found =
    // false); a record that cannot be read or opened is.
    Result<StoredSecret> secureStoreGet(std::string_view name) const;

    // The names of the records present now (none when the folder does not exist);
    // an error when the folder cannot be listed.
    Result<std::vector<std::string>> secureStoreNames() const;

    // Removes record `name`; a missing record counts as removed.
    Result<void> secureStoreDelete(std::string_view name);

private:
    std::filesystem::path recordPath(std::string_view name) const;

    const StateDir& state_;
    platform::DataProtector& protector_;
};

}  // namespace vorla
