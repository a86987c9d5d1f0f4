/*
 * Seals records with the current user's DPAPI. DpapiProtector ignores record names and forwards to
 * dpapiProtect and dpapiUnprotect. These wrap their input with describe and move the
 * system-allocated output into the agent's own buffer with takeOutput.
 */
#include "platform/protect.h"

#include <windows.h>
#include <dpapi.h>

#include "platform/utf16_windows.h"

namespace vorla::platform {
namespace {

// An empty input is described with a null pointer.
DATA_BLOB describe(std::span<const std::uint8_t> data) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(data.size());
    // DATA_BLOB holds a non-const pointer, hence the cast.
    blob.pbData = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
    return blob;
}

// Copies the system's output buffer into memory of ours and releases it (wiped
// first: after unprotection it holds the secret).
template <class Out>
Out takeOutput(DATA_BLOB& out) {
    Out copy;
    // A null output gives an empty result. LocalFree releases the buffer the system allocated.
    if (out.pbData) {
        copy.assign(out.pbData, out.pbData + out.cbData);
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
    }
    return copy;
}

class DpapiProtector : public DataProtector {
public:
    Result<Bytes> protect(std::string_view, std::span<const std::uint8_t> plain) override { return dpapiProtect(plain); }
    Result<SecretBytes> unprotect(std::string_view, std::span<const std::uint8_t> blob) override {
        return dpapiUnprotect(blob);
    }
};

}  // namespace

Result<Bytes> dpapiProtect(std::span<const std::uint8_t> data) {
    DATA_BLOB in = describe(data);
    DATA_BLOB out{};
    // The null arguments are description, entropy, reserved and prompt. The error text is taken
    // right after the failing call.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail(systemErrorText(GetLastError()));
    return takeOutput<Bytes>(out);
}

Result<SecretBytes> dpapiUnprotect(std::span<const std::uint8_t> data) {
    DATA_BLOB in = describe(data);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail(systemErrorText(GetLastError()));
    return takeOutput<SecretBytes>(out);
}

std::unique_ptr<DataProtector> systemDataProtector(std::filesystem::path) { return std::make_unique<DpapiProtector>(); }

}  // namespace vorla::platform
