#pragma once
// The crypto primitives the agent is built from: SHA-256, HMAC-SHA-256, PBKDF2,
// AES-256-GCM and ECDSA on NIST P-256. OpenSSL serves them on Linux, CNG (bcrypt)
// on Windows; nothing else in the agent includes either library.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "frame/error.h"
#include "frame/secret.h"

namespace vorla::platform {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kP256FieldSize = 32;
inline constexpr std::size_t kP256SignatureSize = 64;

Result<Bytes> sha256(ByteView data);
Result<Bytes> hmacSha256(ByteView key, ByteView data);

// PBKDF2 with HMAC-SHA-256. `iterations` and `length` must be at least 1.
Result<SecretBytes> pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint64_t iterations,
                                     std::size_t length);

// AES-256-GCM with a 12-byte nonce: returns the ciphertext followed by the 16-byte tag.
Result<Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);

// Opens what aesGcmSeal produced. The error is the cipher library's, when the cipher
// cannot be set up with this key; an empty optional means the box does not open
// (another key, altered data or additional data, or input shorter than a tag).
Result<std::optional<SecretBytes>> aesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

// A P-256 key: the public point's coordinates and the private scalar, each 32 bytes
// big-endian.
struct P256Key {
    Bytes x;
    Bytes y;
    SecretBytes d;
};

Result<P256Key> generateP256Key();

// Signs a 32-byte digest with randomised ECDSA; returns r then s, 32 bytes each.
Result<Bytes> signP256Digest(const P256Key& key, ByteView digest);

// True when `signature` (r then s, 32 bytes each) is a valid ECDSA signature of
// `digest` under the public point (x, y). Any malformed input is simply not valid.
bool verifyP256Digest(ByteView x, ByteView y, ByteView digest, ByteView signature);

// True when x and y are 32-byte coordinates below the field prime and (x, y) lies on P-256.
bool p256PointOnCurve(ByteView x, ByteView y);

// The same check in plain arithmetic, independent of any library (the Windows
// backend uses it, as not every CNG implementation rejects an off-curve import).
bool p256PointOnCurvePortable(ByteView x, ByteView y);

}  // namespace vorla::platform
