#pragma once
// The VORLA KEY file: its records, the base64url codec used for every binary value
// the agent exchanges, the file names a key is recognised under, the read-me written
// beside a key, and the reader and writer of the file itself. The file's bytes are
// shared with the web application, so every member and encoding here is fixed.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "frame/error.h"
#include "frame/secret.h"

namespace vorla {

inline constexpr std::string_view kPortableFormat = "VORLA-VLKEY";
inline constexpr std::int64_t kPortableVersion = 1;
inline constexpr std::string_view kPortableKeyType = "portable-p256";
inline constexpr std::string_view kPortableCurve = "P-256";
inline constexpr std::string_view kPortableSignature = "ECDSA-SHA-256-P1363";
inline constexpr std::string_view kPortableCipher = "AES-256-GCM";
inline constexpr std::string_view kPortableKdf = "PBKDF2-SHA-256";
inline constexpr std::int64_t kPortableIterations = 310000;
inline constexpr std::string_view kPortableAad = "VORLA-VLKEY-V1";

// A key file is between these sizes, inclusive.
inline constexpr std::size_t kPortableMinSize = 100;
inline constexpr std::size_t kPortableMaxSize = 262144;

inline constexpr std::string_view kKeyReadmeName = "VORLA-KEY-README.txt";
inline constexpr std::string_view kKeyReadmeText =
    "VORLAKEY - VORLA Hardware Security\r\nNe supprimez pas le fichier .vorla. La cle privee est chiffree.\r\n";

// The protection parameters of a key file ("crypto").
struct PortableCrypto {
    std::string curve;
    std::string signature;
    std::string cipher;
    std::string kdf;
    std::int64_t iterations = 0;
    std::string salt;
    std::string iv;
    std::string aad;
};

// The key file's top-level object. Members missing from a file read as empty or zero.
struct PortablePayload {
    std::string format;
    std::int64_t version = 0;
    std::string keyUid;
    std::string keyType;
    std::string publicKeySpki;
    PortableCrypto crypto;
    std::string encryptedPrivateJwk;
};

// A key file as read: its exact bytes (handed on unchanged) and its record.
struct PortableFile {
    std::string raw;
    PortablePayload payload;
};

// Base64url without padding.
std::string encodeB64u(std::span<const std::uint8_t> bytes);
// The same text as encodeB64u, in wiping memory, for secrets.
SecretBytes encodeB64uSecret(std::span<const std::uint8_t> bytes);
// Also accepts standard base64, padding and surrounding white space.
Result<Bytes> decodeB64u(std::string_view text);
// The same, into wiping memory, for secrets.
Result<SecretBytes> decodeB64uSecret(std::string_view text);

// Reads and checks a key file: size window, JSON, format, version and identifier.
// The bytes of a file that may be a key file: the file system's error, or "invalid
// VORLA key size" outside the size window. parsePortableFile is this followed by
// parsePortableBytes.
Result<std::string> readPortableBytes(const std::filesystem::path& path);
Result<PortableFile> parsePortableFile(const std::filesystem::path& path);
// The same checks on bytes already in memory.
Result<PortableFile> parsePortableBytes(std::string_view bytes);

// The file's text: two-space indentation, fixed member order, no final line feed.
std::string serializePortablePayload(const PortablePayload& payload);

// True when `name` is a key file name, current or legacy form.
bool safeKeyFilename(std::string_view name);
// True when the key file name `name` belongs to the key identifier `keyUid`.
bool keyFilenameMatchesUID(std::string_view name, std::string_view keyUid);
// The owner's name carried by a current-form file name, "-" shown as spaces.
std::string ownerHintFromFilename(std::string_view name);

}  // namespace vorla
