// Crypto primitives on OpenSSL 3: EVP interfaces, except for PBKDF2 (see there).
#include "platform/crypto.h"

// The low-level SHA-256 interface, deprecated in OpenSSL 3 but still provided, is
// what lets PBKDF2 run without an allocation per iteration.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace vorla::platform {
namespace {

// Binds the free function as a template argument, so each handle alias below carries its matching
// release with no per-instance deleter state.
template <auto Free>
struct Deleter {
    // Templated so one deleter works for whatever pointer type Free accepts.
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
// Parameter arrays can hold a private scalar: wiped before they are freed.
void clearFreeParams(OSSL_PARAM* params) {
    // An OSSL_PARAM array ends at the entry whose key is null; each entry's data buffer is
    // cleansed before the array goes.
    for (OSSL_PARAM* p = params; p && p->key; ++p) {
        if (p->data && p->data_size) OPENSSL_cleanse(p->data, p->data_size);
    }
    OSSL_PARAM_free(params);
}
using Params = std::unique_ptr<OSSL_PARAM, Deleter<clearFreeParams>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

// The newest OpenSSL error as text (the queue is emptied).
Error openSslError(const char* what) {
    // Takes one code from the thread's error queue and clears the rest, so a later failure does
    // not report a stale entry.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = what;
    // Code 0 happens when OpenSSL queued nothing; the message is then just `what`.
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        message += ": ";
        message += buf;
    }
    return Error(message);
}

// OpenSSL takes int lengths; sizes beyond INT_MAX become -1 instead of wrapping to a smaller
// positive length.
int intSize(std::size_t n) { return n > INT_MAX ? -1 : static_cast<int>(n); }

// The uncompressed point encoding 04 || X || Y.
Bytes uncompressedPoint(ByteView x, ByteView y) {
    // For P-256 this is 1 + 32 + 32 = 65 bytes.
    Bytes point;
    point.reserve(1 + x.size() + y.size());
    point.push_back(0x04);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    return point;
}

// An EVP key on P-256 from its public point and, when given, its private scalar.
PKey p256Key(ByteView x, ByteView y, ByteView d) {
    // Builds the key from named-group parameters; an empty `d` gives a public-only key, which is
    // how verification calls it.
    Bytes point = uncompressedPoint(x, y);
    ParamBuild build(OSSL_PARAM_BLD_new());
    if (!build) return nullptr;
    BigNum scalar;
    if (!d.empty()) {
        // The scalar sits in OpenSSL's secure heap, and the BigNum deleter clear-frees it.
        scalar.reset(BN_secure_new());
        if (!scalar || !BN_bin2bn(d.data(), intSize(d.size()), scalar.get())) return nullptr;
    }
    // Any failed push returns null; callers turn that into an error through openSslError.
    if (!OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) ||
        (scalar && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()))) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
    EVP_PKEY* key = nullptr;
    // Selection must match what was pushed: the whole pair when a scalar is present, the public
    // part otherwise.
    int selection = scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0) return nullptr;
    return PKey(key);
}

// BN_bn2binpad left-pads with zeros to exactly 32 bytes, e.g. a 31-byte value gets one leading
// zero byte, and returns -1 when the number needs more than 32.
bool bigNumTo32(const BIGNUM* n, std::uint8_t* out) {
    return BN_bn2binpad(n, out, static_cast<int>(kP256FieldSize)) == static_cast<int>(kP256FieldSize);
}

}  // namespace

Result<Bytes> sha256(ByteView data) {
    // Fetched once: an implicit fetch on every call costs more than hashing a key name.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Bytes out(kSha256Size);
    unsigned int len = 0;
    // When the one-time fetch failed, `md` is null and every call reports the error.
    if (!md || !EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr)) {
        return fail(openSslError("SHA-256 failed"));
    }
    return out;
}

Result<Bytes> hmacSha256(ByteView key, ByteView data) {
    Bytes out(kSha256Size);
    unsigned int len = 0;
    // An empty span may carry a null data pointer; pointing at a dummy byte with length 0 makes an
    // empty key a zero-length key.
    static const std::uint8_t empty = 0;
    if (!HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), intSize(key.size()), data.data(), data.size(),
              out.data(), &len)) {
        return fail(openSslError("HMAC-SHA-256 failed"));
    }
    return out;
}

// PBKDF2 with the HMAC's inner and outer states computed once: each iteration is
// then two SHA-256 compressions on a copied plain struct. OpenSSL's own PBKDF2
// duplicates a provider context twice per iteration and takes about twice as long,
// which a PIN check (310,000 iterations) feels.
Result<SecretBytes> pbkdf2HmacSha256(ByteView password, ByteView salt, std::uint64_t iterations,
                                     std::size_t length) {
    // PBKDF2's block index is 32 bits, so output is capped at 4294967295 blocks of 32 bytes.
    if (iterations < 1 || length < 1 || length > 0xFFFFFFFFu * kSha256Size) {
        return fail("PBKDF2 parameters out of range");
    }
    // All key material and hash contexts live in one object, so the destructor cleanses everything
    // on every return path.
    struct State {
        // Zero-initialised because HMAC pads a shorter key with zeros up to the 64-byte block.
        std::uint8_t key[SHA256_CBLOCK] = {};
        std::uint8_t pad[SHA256_CBLOCK];
        std::uint8_t u[kSha256Size];
        std::uint8_t t[kSha256Size];
        SHA256_CTX inner, outer, work;
        ~State() { OPENSSL_cleanse(this, sizeof *this); }
    } s;
    // Keys longer than a block are first hashed to 32 bytes, as HMAC requires; an empty password
    // leaves the zeroed block as it is.
    if (password.size() > SHA256_CBLOCK) {
        SHA256(password.data(), password.size(), s.key);
    } else if (!password.empty()) {
        std::copy(password.begin(), password.end(), s.key);
    }
    // The 0x36 and 0x5c pads are absorbed once into the inner and outer states, which every HMAC
    // below starts from by copying.
    for (int i = 0; i < SHA256_CBLOCK; ++i) s.pad[i] = s.key[i] ^ 0x36;
    SHA256_Init(&s.inner);
    SHA256_Update(&s.inner, s.pad, SHA256_CBLOCK);
    for (int i = 0; i < SHA256_CBLOCK; ++i) s.pad[i] = s.key[i] ^ 0x5c;
    SHA256_Init(&s.outer);
    SHA256_Update(&s.outer, s.pad, SHA256_CBLOCK);
    // u = HMAC(password, message) from the two states.
    auto hmac = [&s](const std::uint8_t* message, std::size_t size, const std::uint8_t* suffix, std::size_t suffixSize) {
        s.work = s.inner;
        SHA256_Update(&s.work, message, size);
        if (suffixSize) SHA256_Update(&s.work, suffix, suffixSize);
        SHA256_Final(s.u, &s.work);
        s.work = s.outer;
        SHA256_Update(&s.work, s.u, kSha256Size);
        SHA256_Final(s.u, &s.work);
    };

    SecretBytes out(length);
    // `done` counts bytes produced and blocks number from 1; for length 40, block 1 yields 32
    // bytes and block 2 only its first 8.
    for (std::uint32_t block = 1, done = 0; done < length; ++block) {
        // Block number as four big-endian bytes appended to the salt: U1 = HMAC(password, salt ||
        // index).
        const std::uint8_t index[4] = {static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                                       static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
        hmac(salt.data(), salt.size(), index, sizeof index);
        std::copy(s.u, s.u + kSha256Size, s.t);
        // Each further U is the HMAC of the previous one, XORed into T; with iterations 1, T is
        // just U1.
        for (std::uint64_t i = 1; i < iterations; ++i) {
            hmac(s.u, kSha256Size, nullptr, 0);
            for (std::size_t k = 0; k < kSha256Size; ++k) s.t[k] ^= s.u[k];
        }
        std::size_t take = std::min(kSha256Size, length - done);
        std::copy(s.t, s.t + take, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += take;
    }
    return out;
}

Result<Bytes> aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return fail("AES-256-GCM: bad key or nonce size");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())) {
        return fail(openSslError("AES-256-GCM setup failed"));
    }
    // Tag goes directly after the ciphertext, at offset plaintext.size().
    Bytes out(plaintext.size() + kGcmTagSize);
    int len = 0;
    int total = 0;
    // Additional data is fed with a null output buffer; zero-length updates are skipped.
    if ((!aad.empty() && !EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), intSize(aad.size()))) ||
        (!plaintext.empty() &&
         !EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), intSize(plaintext.size())))) {
        return fail(openSslError("AES-256-GCM sealing failed"));
    }
    // GCM is a stream mode, so the update has already emitted every plaintext byte; Final adds
    // nothing but must run before the tag can be read.
    total = plaintext.empty() ? 0 : len;
    if (!EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) ||
        !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                             out.data() + plaintext.size())) {
        return fail(openSslError("AES-256-GCM sealing failed"));
    }
    return out;
}

Result<std::optional<SecretBytes>> aesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
    if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return fail("AES-256-GCM: bad key or nonce size");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data())) {
        return fail(openSslError("AES-256-GCM setup failed"));
    }
    // Checked after setup, so a setup error wins; input too short to hold a tag is "does not
    // open", not an error.
    if (sealed.size() < kGcmTagSize) return std::optional<SecretBytes>();
    std::size_t textSize = sealed.size() - kGcmTagSize;
    SecretBytes out(textSize);
    std::uint8_t tag[kGcmTagSize];
    // The tag is copied to a local array because the control call takes a non-const pointer.
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(textSize), sealed.end(), tag);
    int len = 0;
    // The tag must be set before Final, which checks it and returns 0 or less on a mismatch; the
    // plaintext already decrypted into `out` is then dropped.
    bool ok = (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), intSize(aad.size()))) &&
              (textSize == 0 || EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), intSize(textSize))) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) &&
              EVP_DecryptFinal_ex(ctx.get(), out.data() + textSize, &len) > 0;
    // A mismatch leaves entries on the error queue; clearing them keeps later openSslError
    // messages accurate.
    ERR_clear_error();
    if (!ok) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(std::move(out));
}

Result<P256Key> generateP256Key() {
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1));
    if (!key) return fail(openSslError("P-256 key generation failed"));
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    BIGNUM* d = nullptr;
    // A failed fetch leaves its pointer null, which the combined check below catches.
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x);
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d);
    // Wrapped at once so every path frees them; BN_clear_free also wipes the private scalar.
    BigNum bx(x), by(y), bd(d);
    P256Key out{Bytes(kP256FieldSize), Bytes(kP256FieldSize), SecretBytes(kP256FieldSize)};
    if (!bx || !by || !bd || !bigNumTo32(bx.get(), out.x.data()) || !bigNumTo32(by.get(), out.y.data()) ||
        !bigNumTo32(bd.get(), out.d.data())) {
        return fail(openSslError("P-256 key export failed"));
    }
    return out;
}

Result<Bytes> signP256Digest(const P256Key& key, ByteView digest) {
    if (key.x.size() != kP256FieldSize || key.y.size() != kP256FieldSize || key.d.size() != kP256FieldSize) {
        return fail("invalid P-256 key");
    }
    PKey pkey = p256Key(key.x, key.y, key.d);
    if (!pkey) return fail(openSslError("P-256 key import failed"));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0) return fail(openSslError("ECDSA setup failed"));
    // A DER ECDSA signature on P-256 is at most 72 bytes (sequence header plus two integers of up
    // to 33 bytes with their headers), so 80 is enough.
    std::uint8_t der[80];
    std::size_t derLen = sizeof der;
    if (EVP_PKEY_sign(ctx.get(), der, &derLen, digest.data(), digest.size()) <= 0) {
        return fail(openSslError("ECDSA signing failed"));
    }
    const std::uint8_t* p = der;
    // The DER signature is parsed back and r and s padded to 32 bytes each, giving the fixed
    // 64-byte r || s.
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    Bytes out(kP256SignatureSize);
    if (!sig || !bigNumTo32(ECDSA_SIG_get0_r(sig.get()), out.data()) ||
        !bigNumTo32(ECDSA_SIG_get0_s(sig.get()), out.data() + kP256FieldSize)) {
        return fail(openSslError("ECDSA signature encoding failed"));
    }
    return out;
}

bool verifyP256Digest(ByteView x, ByteView y, ByteView digest, ByteView signature) {
    if (x.size() != kP256FieldSize || y.size() != kP256FieldSize || signature.size() != kP256SignatureSize) {
        return false;
    }
    // A failed import is not returned at once; it is checked after the signature objects are
    // built, so every path runs the cleanup below.
    PKey pkey = p256Key(x, y, {});
    EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(kP256FieldSize), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + kP256FieldSize, static_cast<int>(kP256FieldSize), nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed by hand
    // here; BN_free ignores null.
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        ERR_clear_error();
        return false;
    }
    std::uint8_t* der = nullptr;
    // With a null target, i2d allocates the DER buffer itself; it is released with OPENSSL_free.
    int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    bool ok = false;
    if (pkey && derLen > 0) {
        PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
        ok = ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
             EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(derLen), digest.data(), digest.size()) == 1;
    }
    OPENSSL_free(der);
    ERR_clear_error();
    return ok;
}

bool p256PointOnCurve(ByteView x, ByteView y) {
    if (x.size() != kP256FieldSize || y.size() != kP256FieldSize) return false;
    // A fresh group per call; decoding into it does the field and curve checks.
    EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group) return false;
    EcPoint point(EC_POINT_new(group.get()));
    Bytes encoded = uncompressedPoint(x, y);
    // Decoding refuses coordinates at or above the prime and points off the curve.
    bool ok = point && EC_POINT_oct2point(group.get(), point.get(), encoded.data(), encoded.size(), nullptr) == 1 &&
              EC_POINT_is_on_curve(group.get(), point.get(), nullptr) == 1;
    ERR_clear_error();
    return ok;
}

}  // namespace vorla::platform
