/*
 * Protects a P-256 private key with a PIN. PBKDF2-HMAC-SHA-256 over a random 16-byte salt turns
 * the PIN into 32 bytes of unlock material, which is the AES-GCM key for the private key's JWK
 * text. The salt, nonce, parameters and DER public key go into the payload as base64url text.
 * Opening runs the other way: derivePortableUnlock checks the stored parameters and the PIN,
 * derives the material and proves it with decryptPrivateKey, which decrypts the JWK and checks
 * that it rebuilds exactly the stored public key.
 */
#include "keys/portable_crypto.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "keys/private_jwk.h"
#include "platform/random.h"

namespace vorla {
namespace {

using ByteView = std::span<const std::uint8_t>;

// DER header of a P-256 SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { id-ecPublicKey,
// prime256v1 }, BIT STRING (no unused bits) }, followed by the uncompressed point.
constexpr std::array<std::uint8_t, 26> kSpkiPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
    0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00,
};

ByteView textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lengths are compared first, so memcmp never reads past either side; this checks JWK members
// that are held as secret bytes.
bool sameText(const SecretBytes& bytes, std::string_view text) {
    return bytes.size() == text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// The value as 32 big-endian bytes, left-padded with zeros.
Result<SecretBytes> leftPad32(ByteView value) {
    // A 31-byte coordinate gets one leading zero and an empty one becomes 32 zeros; anything
    // longer than 32 bytes is refused.
    if (value.size() > platform::kP256FieldSize) return fail("invalid P-256 key");
    SecretBytes out(platform::kP256FieldSize - value.size(), 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// OR-ing every byte visits the whole value rather than stopping at the first nonzero byte; this is
// used to refuse a zero private scalar.
bool allZero(ByteView bytes) {
    std::uint8_t acc = 0;
    for (std::uint8_t b : bytes) acc |= b;
    return acc == 0;
}

}  // namespace

// A count below 1 and a failure inside the platform routine both give an empty result, so callers
// check for the length they asked for.
SecretBytes pbkdf2SHA256(ByteView password, ByteView salt, std::int64_t iterations, std::int64_t keyLength) {
    if (iterations < 1 || keyLength < 1) return {};
    auto key = platform::pbkdf2HmacSha256(password, salt, static_cast<std::uint64_t>(iterations),
                                          static_cast<std::size_t>(keyLength));
    if (!key) return {};
    return std::move(*key);
}

// The coordinate lengths are not checked here: with 32-byte coordinates the result is 26 + 1 + 32
// + 32 = 91 bytes, which is kSpkiSize.
Bytes spkiFromPoint(ByteView x, ByteView y) {
    Bytes der(kSpkiPrefix.begin(), kSpkiPrefix.end());
    der.push_back(0x04);
    der.insert(der.end(), x.begin(), x.end());
    der.insert(der.end(), y.begin(), y.end());
    return der;
}

// Only the exact 91-byte form is accepted: the fixed header, the 0x04 uncompressed marker, X as
// the next 32 bytes and Y as the last 32.
std::optional<P256Point> pointFromSpki(ByteView der) {
    if (der.size() != kSpkiSize || !std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), der.begin()) ||
        der[kSpkiPrefix.size()] != 0x04) {
        return std::nullopt;
    }
    auto x = der.begin() + kSpkiPrefix.size() + 1;
    auto y = x + platform::kP256FieldSize;
    return P256Point{Bytes(x, y), Bytes(y, der.end())};
}

// Each call draws a fresh salt and nonce, so sealing the same key with the same PIN twice gives
// different files. The iteration count recorded in the payload is the one used here, and later
// derivations read it back from the payload.
Result<SealedPortableKey> encryptPortablePrivate(const PrivateKey& key, std::string_view pin) {
    std::array<std::uint8_t, kSaltSize> salt{};
    std::array<std::uint8_t, platform::kGcmNonceSize> nonce{};
    platform::secureRandom(salt);
    platform::secureRandom(nonce);

    SealedPortableKey sealed;
    sealed.unlock = pbkdf2SHA256(textBytes(pin), salt, kPortableIterations, kUnlockSize);
    if (sealed.unlock.size() != kUnlockSize) return fail("PBKDF2 failed");

    auto x = leftPad32(key.x);
    auto y = leftPad32(key.y);
    auto d = leftPad32(key.d);
    if (!x || !y || !d) return fail("invalid P-256 key");
    SecretBytes jwk = serializeJwkPrivate(*x, *y, *d);
    auto box = platform::aesGcmSeal(sealed.unlock, nonce, textBytes(kPortableAad), jwk);
    if (!box) return fail(box.error());

    sealed.publicKeyDer = spkiFromPoint(*x, *y);
    PortablePayload& p = sealed.payload;
    p.format = kPortableFormat;
    p.version = kPortableVersion;
    p.keyType = kPortableKeyType;
    p.publicKeySpki = encodeB64u(sealed.publicKeyDer);
    p.crypto.curve = kPortableCurve;
    p.crypto.signature = kPortableSignature;
    p.crypto.cipher = kPortableCipher;
    p.crypto.kdf = kPortableKdf;
    p.crypto.iterations = kPortableIterations;
    p.crypto.salt = encodeB64u(salt);
    p.crypto.iv = encodeB64u(nonce);
    p.crypto.aad = kPortableAad;
    p.encryptedPrivateJwk = encodeB64u(*box);
    return sealed;
}

// The checks run in this order: the KDF name and the iteration range (200000 to 1000000), then a
// 16-byte salt, then a PIN of at least 8 bytes. Any failure to open the key with the derived
// material is reported as a wrong PIN, and the decrypted key is dropped.
Result<SecretBytes> derivePortableUnlock(std::string_view pin, const PortablePayload& payload) {
    const PortableCrypto& c = payload.crypto;
    if (c.kdf != kPortableKdf || c.iterations < kMinIterations || c.iterations > kMaxIterations) {
        return fail("parametres KDF VORLAKEY invalides");
    }
    auto salt = decodeB64u(c.salt);
    if (!salt || salt->size() != kSaltSize) return fail("sel VORLAKEY invalide");
    if (pin.size() < kMinPinSize) return fail("PIN VORLAKEY trop court");
    SecretBytes unlock = pbkdf2SHA256(textBytes(pin), *salt, c.iterations, kUnlockSize);
    if (!decryptPrivateKey(unlock, payload)) return fail("PIN VORLAKEY incorrect");
    return unlock;
}

// Only curve and cipher are checked here. An empty stored AAD falls back to kPortableAad. The JWK
// must be EC on that curve, with 32-byte X, Y and D, a nonzero D and a point on the curve.
// Rebuilding the SPKI from X and Y and comparing it with the stored public key ties the private
// part to the key the file announces; an undecodable stored key compares as empty and fails.
Result<PrivateKey> decryptPrivateKey(ByteView unlock, const PortablePayload& payload) {
    const PortableCrypto& c = payload.crypto;
    if (unlock.size() != kUnlockSize) return fail("invalid unlock material");
    if (c.curve != kPortableCurve || c.cipher != kPortableCipher) return fail("unsupported portable key crypto");
    auto nonce = decodeB64u(c.iv);
    if (!nonce || nonce->size() != platform::kGcmNonceSize) return fail("invalid key IV");
    auto box = decodeB64u(payload.encryptedPrivateJwk);
    if (!box) return fail("invalid encrypted private key");

    std::string_view aad = c.aad.empty() ? kPortableAad : std::string_view(c.aad);
    auto opened = platform::aesGcmOpen(unlock, *nonce, textBytes(aad), *box);
    if (!opened) return fail(opened.error());
    if (!*opened) return fail("unlock material refused");

    auto jwk = readJwkPrivate(**opened);
    if (!jwk || !sameText(jwk->kty, "EC") || !sameText(jwk->crv, kPortableCurve)) return fail("private JWK invalid");
    auto asText = [](const SecretBytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
    auto x = decodeB64u(asText(jwk->x));
    auto y = decodeB64u(asText(jwk->y));
    auto d = decodeB64uSecret(asText(jwk->d));
    if (!x || !y || !d || x->size() != platform::kP256FieldSize || y->size() != platform::kP256FieldSize ||
        d->size() != platform::kP256FieldSize) {
        return fail("private JWK coordinates invalid");
    }
    if (allZero(*d) || !platform::p256PointOnCurve(*x, *y)) return fail("private JWK curve invalid");

    Bytes expected = spkiFromPoint(*x, *y);
    Bytes stored = decodeB64u(payload.publicKeySpki).value_or(Bytes{});
    if (!constantTimeEqual(expected.data(), expected.size(), stored.data(), stored.size())) {
        return fail("portable key public/private mismatch");
    }
    return PrivateKey{std::move(*x), std::move(*y), std::move(*d)};
}

// The bytes of the message text are hashed with SHA-256, and only the digest reaches the signer.
Result<Bytes> signRaw(const PrivateKey& key, std::string_view message) {
    auto digest = platform::sha256(textBytes(message));
    if (!digest) return fail(digest.error());
    return platform::signP256Digest(key, *digest);
}

}  // namespace vorla
