#pragma once
// Data protection for the secure store: sealing small secrets so that only this
// user on this PC can open them again.
//   Windows: the current user's DPAPI (crypt32), called without description or
//   entropy, so records stay readable across versions of the agent.
//   Other systems: AES-256-GCM under a 32-byte per-user key kept in a 0600 key
//   file, each blob bound to the record name it was sealed for.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "frame/error.h"
#include "frame/secret.h"

namespace vorla::platform {

class DataProtector {
public:
    virtual ~DataProtector() = default;
    // Seals `plain` for the record `name`.
    virtual Result<Bytes> protect(std::string_view name, std::span<const std::uint8_t> plain) = 0;
    // Opens a blob sealed for the record `name`; a damaged blob, or one sealed for
    // another user, key or name, is an error.
    virtual Result<SecretBytes> unprotect(std::string_view name, std::span<const std::uint8_t> blob) = 0;
};

// This system's protector. `keyFile` is where the per-user key lives on systems
// without DPAPI: made from the secure random source on the first protect, never
// replaced afterwards. Windows ignores it (and the record name: DPAPI binds a blob
// to the user, not to a name).
std::unique_ptr<DataProtector> systemDataProtector(std::filesystem::path keyFile);

#ifdef _WIN32
// CryptProtectData / CryptUnprotectData in the current-user scope: no description,
// no entropy, no prompt, CRYPTPROTECT_UI_FORBIDDEN. Errors are the system's text.
Result<Bytes> dpapiProtect(std::span<const std::uint8_t> data);
Result<SecretBytes> dpapiUnprotect(std::span<const std::uint8_t> data);
#endif

}  // namespace vorla::platform
