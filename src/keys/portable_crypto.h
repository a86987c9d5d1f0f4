#pragma once
// The protection of a VORLA KEY: turning a PIN into the key's unlock material (the
// 32-byte PBKDF2 output that is the AES-256-GCM key of the file), sealing a new
// private key into a key file's records, recovering it with the unlock material,
// and signing challenges.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "frame/error.h"
#include "frame/secret.h"
#include "keys/portable_format.h"
#include "platform/crypto.h"

namespace vorla {

// An ECDSA P-256 key: X, Y and D, 32 bytes each, big-endian. D is wiped when freed.
using PrivateKey = platform::P256Key;

inline constexpr std::size_t kUnlockSize = 32;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kMinPinSize = 8;
inline constexpr std::int64_t kMinIterations = 200000;
inline constexpr std::int64_t kMaxIterations = 1000000;
inline constexpr std::size_t kSpkiSize = 91;
inline constexpr std::size_t kJwkSize = 176;

// PBKDF2 with HMAC-SHA-256; empty when `iterations` or `keyLength` is below 1.
SecretBytes pbkdf2SHA256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                         std::int64_t iterations, std::int64_t keyLength);

// A freshly sealed key: the public key's DER SubjectPublicKeyInfo, the unlock
// material, and the key file's record with an empty identifier.
struct SealedPortableKey {
    Bytes publicKeyDer;
    SecretBytes unlock;
    PortablePayload payload;
};

Result<SealedPortableKey> encryptPortablePrivate(const PrivateKey& key, std::string_view pin);

// Checks the file's parameters, derives the unlock material from the PIN and proves
// it by opening the key.
Result<SecretBytes> derivePortableUnlock(std::string_view pin, const PortablePayload& payload);

// Checks the unlock material against the key file and returns the private key.
Result<PrivateKey> decryptPrivateKey(std::span<const std::uint8_t> unlock, const PortablePayload& payload);

// Signs the bytes of `message` (SHA-256, then ECDSA): r then s, 32 bytes each.
Result<Bytes> signRaw(const PrivateKey& key, std::string_view message);

// The 91-byte DER SubjectPublicKeyInfo of a P-256 public point (id-ecPublicKey,
// prime256v1, uncompressed point).
Bytes spkiFromPoint(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y);

struct P256Point {
    Bytes x;
    Bytes y;
};
// The point of a SubjectPublicKeyInfo in exactly the form spkiFromPoint writes;
// anything else is not a key of this format.
std::optional<P256Point> pointFromSpki(std::span<const std::uint8_t> der);

}  // namespace vorla
