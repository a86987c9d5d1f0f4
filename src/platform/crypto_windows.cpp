// Crypto primitives on CNG (bcrypt).
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace vorla::platform {
namespace {

#ifndef STATUS_AUTH_TAG_MISMATCH
#define STATUS_AUTH_TAG_MISMATCH static_cast<NTSTATUS>(0xC000A002L)
#endif

// NTSTATUS success and informational codes are non-negative; warnings and errors have the high bit
// set.
bool ok(NTSTATUS status) { return status >= 0; }

// Appends the status as eight hex digits, so messages read like "what: NTSTATUS 0x0000ABCD".
Error cngError(const char* what, NTSTATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return Error(std::string(what) + ": NTSTATUS " + code);
}

// CNG takes mutable pointers even for input it only reads.
PUCHAR mutableBytes(ByteView bytes) { return const_cast<PUCHAR>(bytes.data()); }
// CNG lengths are 32-bit ULONG; this is a plain narrowing cast.
ULONG ulongSize(std::size_t n) { return static_cast<ULONG>(n); }

// Owns a provider handle. Construction can fail, so callers check status() before get(); the
// destructor closes only a non-null handle.
class Algorithm {
public:
    Algorithm(LPCWSTR name, ULONG flags) { status_ = BCryptOpenAlgorithmProvider(&handle_, name, nullptr, flags); }
    ~Algorithm() {
        if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    // Copying is deleted so one handle is never closed twice.
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    NTSTATUS status() const { return status_; }
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    NTSTATUS status_;
};

// Owner of a CNG key or hash handle.
template <class Handle, NTSTATUS(WINAPI* Destroy)(Handle)>
class Owned {
public:
    Owned() = default;
    ~Owned() {
        if (handle_) Destroy(handle_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // Hands CNG the slot to fill; Destroy runs only if it was filled.
    Handle* out() { return &handle_; }
    Handle get() const { return handle_; }

private:
    Handle handle_ = nullptr;
};
using Key = Owned<BCRYPT_KEY_HANDLE, BCryptDestroyKey>;
using Hash = Owned<BCRYPT_HASH_HANDLE, BCryptDestroyHash>;

// Flags 0 give plain SHA-256 and the HMAC flag makes `key` the secret; a new provider is opened
// for every call. Empty data skips BCryptHashData.
Result<Bytes> digest(ULONG flags, ByteView key, ByteView data, const char* what) {
    Algorithm alg(BCRYPT_SHA256_ALGORITHM, flags);
    if (!ok(alg.status())) return fail(cngError(what, alg.status()));
    Hash hash;
    Bytes out(kSha256Size);
    // For a plain hash, `key` is empty: null pointer, length 0.
    NTSTATUS st = BCryptCreateHash(alg.get(), hash.out(), nullptr, 0, mutableBytes(key), ulongSize(key.size()), 0);
    if (ok(st) && !data.empty()) st = BCryptHashData(hash.get(), mutableBytes(data), ulongSize(data.size()), 0);
    if (ok(st)) st = BCryptFinishHash(hash.get(), out.data(), ulongSize(out.size()), 0);
    if (!ok(st)) return fail(cngError(what, st));
    return out;
}

// A key blob: the BCRYPT_ECCKEY_BLOB header followed by X, Y and, for a private
// blob, D. Private blobs live in wiping memory.
SecretBytes eccBlob(ULONG magic, ByteView x, ByteView y, ByteView d) {
    BCRYPT_ECCKEY_BLOB header{magic, ulongSize(kP256FieldSize)};
    SecretBytes blob(sizeof header);
    std::memcpy(blob.data(), &header, sizeof header);
    blob.insert(blob.end(), x.begin(), x.end());
    blob.insert(blob.end(), y.begin(), y.end());
    // An empty `d` (public blob) adds nothing.
    blob.insert(blob.end(), d.begin(), d.end());
    return blob;
}

NTSTATUS importEcc(const Algorithm& alg, Key& key, LPCWSTR blobType, SecretBytes& blob) {
    return BCryptImportKeyPair(alg.get(), nullptr, blobType, key.out(), blob.data(), ulongSize(blob.size()), 0);
}

Result<void> aesKey(const Algorithm& alg, Key& key, ByteView secret) {
    if (!ok(alg.status())) return fail(cngError("AES-256-GCM setup failed", alg.status()));
    // Chaining mode is set on the provider before the key is made, so the key runs in GCM; sizeof
    // counts the wide literal's terminating null.
    NTSTATUS st = BCryptSetProperty(alg.get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                    ulongSize(sizeof(BCRYPT_CHAIN_MODE_GCM)), 0);
    if (ok(st)) st = BCryptGenerateSymmetricKey(alg.get(), key.out(), nullptr, 0, mutableBytes(secret), ulongSize(secret.size()), 0);
    if (!ok(st)) return fail(cngError("AES-256-GCM setup failed", st));
    return {};
}

// On encryption CNG writes the tag to `tag`; on decryption it reads the expected tag from there.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcmInfo(ByteView nonce, ByteView aad, PUCHAR tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = mutableBytes(nonce);
    info.cbNonce = ulongSize(nonce.size());
    info.pbAuthData = aad.empty() ? nullptr : mutableBytes(aad);
    info.cbAuthData = ulongSize(aad.size());
    info.pbTag = tag;
    info.cbTag = ulongSize(kGcmTagSize);
    return info;
}

}  // namespace

Result<Bytes> sha256(ByteView data) { return digest(0, {}, data, "SHA-256 failed"); }

Result<Bytes> hmacSha256(ByteView key, ByteView data) {
    return digest(BCRYPT_ALG_HANDLE_HMAC_FLAG, key, data, "HMAC-SHA-256 failed");
}

Result<SecretBytes> pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint64_t iterations,
                                     std::size_t length) {
    if (iterations < 1 || length < 1 || length > 0xFFFFFFFFu) return fail("PBKDF2 parameters out of range");
    Algorithm alg(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (!ok(alg.status())) return fail(cngError("PBKDF2 failed", alg.status()));
    SecretBytes out(length);
    NTSTATUS st = BCryptDeriveKeyPBKDF2(alg.get(), mutableBytes(password), ulongSize(password.size()), mutableBytes(salt),
                                        ulongSize(salt.size()), iterations, out.data(), ulongSize(out.size()), 0);
    if (!ok(st)) return fail(cngError("PBKDF2 failed", st));
    return out;
}

Result<Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return fail("AES-256-GCM: bad key or nonce size");
    Algorithm alg(BCRYPT_AES_ALGORITHM, 0);
    Key aes;
    if (auto r = aesKey(alg, aes, key); !r) return fail(r.error());
    Bytes out(plaintext.size() + kGcmTagSize);
    auto info = gcmInfo(nonce, aad, out.data() + plaintext.size());
    ULONG written = 0;
    // With empty plaintext both buffers are null, so CNG only computes the tag.
    NTSTATUS st = BCryptEncrypt(aes.get(), plaintext.empty() ? nullptr : mutableBytes(plaintext), ulongSize(plaintext.size()),
                                &info, nullptr, 0, plaintext.empty() ? nullptr : out.data(), ulongSize(plaintext.size()),
                                &written, 0);
    if (!ok(st)) return fail(cngError("AES-256-GCM sealing failed", st));
    return out;
}

Result<std::optional<SecretBytes>> aesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return fail("AES-256-GCM: bad key or nonce size");
    Algorithm alg(BCRYPT_AES_ALGORITHM, 0);
    Key aes;
    if (auto r = aesKey(alg, aes, key); !r) return fail(r.error());
    // Checked after setup, so a setup error wins; input shorter than a tag does not open.
    if (sealed.size() < kGcmTagSize) return std::optional<SecretBytes>();
    std::size_t textSize = sealed.size() - kGcmTagSize;
    if (textSize == 0) {
        // Some CNG implementations skip the tag check when there is nothing to decrypt:
        // compute the tag of the empty message and compare it instead.
        auto expected = aesGcmSeal(key, nonce, aad, {});
        // Failing to compute the expected tag is a real error, unlike a tag that does not match.
        if (!expected) return fail(expected.error());
        // With no ciphertext, `sealed` is just the 16-byte tag and is compared whole with the
        // freshly computed one.
        if (!constantTimeEqual(expected->data(), expected->size(), sealed.data(), sealed.size())) {
            return std::optional<SecretBytes>();
        }
        return std::optional<SecretBytes>(SecretBytes());
    }
    std::uint8_t tag[kGcmTagSize];
    std::memcpy(tag, sealed.data() + textSize, kGcmTagSize);
    SecretBytes out(textSize);
    auto info = gcmInfo(nonce, aad, tag);
    ULONG written = 0;
    NTSTATUS st = BCryptDecrypt(aes.get(), mutableBytes(sealed), ulongSize(textSize), &info, nullptr, 0, out.data(),
                                ulongSize(textSize), &written, 0);
    // Any decryption failure, tag mismatch or not, yields an empty optional rather than an error.
    if (!ok(st)) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(std::move(out));
}

Result<P256Key> generateP256Key() {
    Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM, 0);
    if (!ok(alg.status())) return fail(cngError("P-256 key generation failed", alg.status()));
    Key key;
    NTSTATUS st = BCryptGenerateKeyPair(alg.get(), key.out(), 256, 0);
    if (ok(st)) st = BCryptFinalizeKeyPair(key.get(), 0);
    // Sized for the private export: header plus X, Y and D.
    SecretBytes blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kP256FieldSize);
    ULONG size = 0;
    if (ok(st)) {
        st = BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), ulongSize(blob.size()), &size, 0);
    }
    if (!ok(st)) return fail(cngError("P-256 key generation failed", st));
    BCRYPT_ECCKEY_BLOB header;
    std::memcpy(&header, blob.data(), sizeof header);
    // Size and cbKey are checked so the slices below read exactly X, Y and D.
    if (size != blob.size() || header.cbKey != kP256FieldSize) return fail("P-256 key generation failed: unexpected blob");
    const std::uint8_t* p = blob.data() + sizeof header;
    P256Key out;
    out.x.assign(p, p + kP256FieldSize);
    out.y.assign(p + kP256FieldSize, p + 2 * kP256FieldSize);
    out.d.assign(p + 2 * kP256FieldSize, p + 3 * kP256FieldSize);
    return out;
}

Result<Bytes> signP256Digest(const P256Key& key, ByteView digestBytes) {
    if (key.x.size() != kP256FieldSize || key.y.size() != kP256FieldSize || key.d.size() != kP256FieldSize) {
        return fail("invalid P-256 key");
    }
    Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM, 0);
    if (!ok(alg.status())) return fail(cngError("ECDSA setup failed", alg.status()));
    Key handle;
    SecretBytes blob = eccBlob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, key.x, key.y, key.d);
    NTSTATUS st = importEcc(alg, handle, BCRYPT_ECCPRIVATE_BLOB, blob);
    if (!ok(st)) return fail(cngError("P-256 key import failed", st));
    // Always 64 bytes: some implementations answer a size query with less.
    Bytes out(kP256SignatureSize);
    ULONG written = 0;
    // No padding info is passed; CNG ECDSA signs the bytes given as a digest and writes r || s.
    st = BCryptSignHash(handle.get(), nullptr, mutableBytes(digestBytes), ulongSize(digestBytes.size()), out.data(),
                        ulongSize(out.size()), &written, 0);
    if (!ok(st)) return fail(cngError("ECDSA signing failed", st));
    if (written != kP256SignatureSize) return fail("ECDSA signing failed: unexpected signature size");
    return out;
}

bool verifyP256Digest(ByteView x, ByteView y, ByteView digestBytes, ByteView signature) {
    if (x.size() != kP256FieldSize || y.size() != kP256FieldSize || signature.size() != kP256SignatureSize) {
        return false;
    }
    // Importing an off-curve point does not fail everywhere: check it first.
    if (!p256PointOnCurvePortable(x, y)) return false;
    Algorithm alg(BCRYPT_ECDSA_P256_ALGORITHM, 0);
    if (!ok(alg.status())) return false;
    Key handle;
    SecretBytes blob = eccBlob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, x, y, {});
    // A failed import means the point is not accepted, hence false rather than an error.
    if (!ok(importEcc(alg, handle, BCRYPT_ECCPUBLIC_BLOB, blob))) return false;
    return ok(BCryptVerifySignature(handle.get(), nullptr, mutableBytes(digestBytes), ulongSize(digestBytes.size()),
                                    mutableBytes(signature), ulongSize(signature.size()), 0));
}

// Both Windows checks use the same portable arithmetic.
bool p256PointOnCurve(ByteView x, ByteView y) { return p256PointOnCurvePortable(x, y); }

}  // namespace vorla::platform
