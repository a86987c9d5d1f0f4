/*
 * Checks sealing a P-256 private key into the portable key payload and opening it again. A suite
 * fixture seals one generated key with a fixed PIN once, because derivation is slow, and each test
 * reads or edits copies of that payload and its unlock material. The cases pin the fixed field
 * values and encoded sizes of a sealed key. They also pin the order in which PIN derivation and
 * decryption report errors, which JWK variations still open, that signatures verify against the
 * file's own public key, the padding of short coordinates, and the edges of PBKDF2 and the SPKI
 * codec.
 */
#include <gtest/gtest.h>

#include <functional>

#include "keys/portable_crypto.h"
#include "keys/private_jwk.h"

namespace vorla {
namespace {

// Eight digits. The derivation cases show that a seven-digit PIN is refused as too short.
constexpr std::string_view kPin = "12345678";

// Copies secret bytes into ordinary Bytes or a string so expectations can compare them with plain
// values.
Bytes plain(const SecretBytes& s) { return Bytes(s.begin(), s.end()); }
std::string str(const SecretBytes& s) { return std::string(s.begin(), s.end()); }

// One key sealed with kPin, shared by the tests (sealing costs a full derivation).
class PortableCryptoTest : public ::testing::Test {
protected:
    // Runs once for the suite. The key and the sealed result live on the heap behind the static
    // pointers until TearDownTestSuite deletes them. The key UID is set on the stored payload only
    // after sealing.
    static void SetUpTestSuite() {
        key_ = new PrivateKey(*platform::generateP256Key());
        auto sealed = encryptPortablePrivate(*key_, kPin);
        ASSERT_TRUE(sealed) << sealed.error().message();
        sealed_ = new SealedPortableKey(std::move(*sealed));
        sealed_->payload.keyUid = "VORLA-K-000001";
    }
    static void TearDownTestSuite() {
        delete key_;
        delete sealed_;
    }
    static const PortablePayload& payload() { return sealed_->payload; }
    static const SecretBytes& unlock() { return sealed_->unlock; }

    // The payload with `text` sealed as its private JWK under the same unlock material.
    static PortablePayload withJwk(std::string_view text) {
        // Copies the shared payload and reseals the given text with the shared unlock material,
        // the payload's own IV and the fixed AAD. Decryption therefore gets past authentication,
        // and any failure comes from the text itself.
        PortablePayload p = payload();
        auto box = platform::aesGcmSeal(unlock(), *decodeB64u(p.crypto.iv), Bytes(kPortableAad.begin(), kPortableAad.end()),
                                        Bytes(text.begin(), text.end()));
        p.encryptedPrivateJwk = encodeB64u(*box);
        return p;
    }
    // Builds a JWK from arbitrary coordinate bytes through the real serializer. Cases can then
    // change one coordinate's length or value while keeping the compact layout.
    static std::string jwkText(const Bytes& x, const Bytes& y, const Bytes& d) {
        return str(serializeJwkPrivate(x, y, d));
    }

    // Both are created in SetUpTestSuite and deleted in TearDownTestSuite, and are shared
    // read-only by every test in the suite.
    static PrivateKey* key_;
    static SealedPortableKey* sealed_;
};
PrivateKey* PortableCryptoTest::key_ = nullptr;
SealedPortableKey* PortableCryptoTest::sealed_ = nullptr;

TEST_F(PortableCryptoTest, SealedFileHasFixedShapes) {
    const PortablePayload& p = payload();
    EXPECT_EQ(p.format, "VORLA-VLKEY");
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.keyType, "portable-p256");
    EXPECT_EQ(p.crypto.curve, "P-256");
    EXPECT_EQ(p.crypto.signature, "ECDSA-SHA-256-P1363");
    EXPECT_EQ(p.crypto.cipher, "AES-256-GCM");
    EXPECT_EQ(p.crypto.kdf, "PBKDF2-SHA-256");
    EXPECT_EQ(p.crypto.iterations, 310000);
    EXPECT_EQ(p.crypto.aad, "VORLA-VLKEY-V1");
    // The lengths are those of unpadded base64url text: 22 characters carry a 16-byte salt and 16
    // characters carry a 12-byte IV.
    EXPECT_EQ(p.crypto.salt.size(), 22u);
    EXPECT_EQ(p.crypto.iv.size(), 16u);
    // 122 characters encode the 91-byte DER checked below. 256 characters encode 192 bytes: the
    // 176-byte JWK plus a 16-byte GCM tag.
    EXPECT_EQ(p.publicKeySpki.size(), 122u);
    EXPECT_EQ(p.encryptedPrivateJwk.size(), 256u);
    EXPECT_EQ(sealed_->publicKeyDer, spkiFromPoint(key_->x, key_->y));
    EXPECT_EQ(encodeB64u(sealed_->publicKeyDer), p.publicKeySpki);
    // 32 bytes of unlock material form the AES-256 key.
    EXPECT_EQ(unlock().size(), 32u);

    // The box holds the compact JWK in its fixed order.
    auto opened = platform::aesGcmOpen(unlock(), *decodeB64u(p.crypto.iv), Bytes(kPortableAad.begin(), kPortableAad.end()),
                                       *decodeB64u(p.encryptedPrivateJwk));
    ASSERT_TRUE(opened && *opened);
    EXPECT_EQ(str(**opened), R"({"kty":"EC","crv":"P-256","x":")" + encodeB64u(key_->x) + R"(","y":")" +
                                 encodeB64u(key_->y) + R"(","d":")" + encodeB64u(key_->d) + R"("})");
    // Three 43-character coordinates plus 47 characters of fixed JSON make 176 bytes.
    EXPECT_EQ((*opened)->size(), 176u);
}

// Deriving again from the payload's salt and iterations with the same PIN must reproduce the
// sealed material byte for byte. A PIN differing only in its last digit is refused with the PIN
// error rather than giving other material.
TEST_F(PortableCryptoTest, PinUnlocksAndGivesTheSameMaterial) {
    auto derived = derivePortableUnlock(kPin, payload());
    ASSERT_TRUE(derived) << derived.error().message();
    EXPECT_EQ(plain(*derived), plain(unlock()));
    auto wrong = derivePortableUnlock("12345679", payload());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "PIN VORLAKEY incorrect");
}

TEST_F(PortableCryptoTest, DerivationChecksComeBeforeThePin) {
    const char* kdf = "parametres KDF VORLAKEY invalides";
    const char* salt = "sel VORLAKEY invalide";
    const char* shortPin = "PIN VORLAKEY trop court";
    // A bad salt or a short PIN after the parameters shows they passed, without a derivation.
    struct Case {
        const char* name;
        std::function<void(PortableCrypto&)> change;
        std::string_view pin;
        const char* error;
    };
    // Accepted iterations run from 200000 to 1000000 inclusive, and the salt must decode to
    // exactly 16 bytes. Pairing a bad parameter with the seven-digit PIN shows which check runs
    // first: 199999 iterations with "1234567" reports the KDF error, and a 15-byte salt with the
    // same PIN reports the salt error.
    const Case cases[] = {
        {"199999 iterations", [](PortableCrypto& c) { c.iterations = 199999; }, "1234567", kdf},
        {"1000001 iterations", [](PortableCrypto& c) { c.iterations = 1000001; }, kPin, kdf},
        {"other kdf", [](PortableCrypto& c) { c.kdf = "PBKDF2-SHA-512"; }, kPin, kdf},
        {"no kdf", [](PortableCrypto& c) { c.kdf.clear(); }, kPin, kdf},
        {"200000 iterations", [](PortableCrypto& c) { c.iterations = 200000; c.salt = "AAAA"; }, kPin, salt},
        {"1000000 iterations", [](PortableCrypto& c) { c.iterations = 1000000; c.salt = "AAAA"; }, kPin, salt},
        {"15-byte salt", [](PortableCrypto& c) { c.salt = encodeB64u(Bytes(15)); }, "1234567", salt},
        {"17-byte salt", [](PortableCrypto& c) { c.salt = encodeB64u(Bytes(17)); }, kPin, salt},
        {"undecodable salt", [](PortableCrypto& c) { c.salt = "!!!!"; }, kPin, salt},
        {"7-byte PIN", [](PortableCrypto&) {}, "1234567", shortPin},
        {"empty PIN", [](PortableCrypto&) {}, "", shortPin},
    };
    // Each case edits a fresh copy of the shared crypto block, so no case affects the next.
    for (const auto& c : cases) {
        PortablePayload p = payload();
        c.change(p.crypto);
        auto got = derivePortableUnlock(c.pin, p);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
}

TEST_F(PortableCryptoTest, DecryptionErrorsInOrder) {
    auto other = *platform::generateP256Key();
    const Bytes x = key_->x, y = key_->y, d = plain(key_->d);
    Bytes yOff = y;
    yOff[31] ^= 1;
    SecretBytes wrongUnlock = unlock();
    // Flipping one bit keeps the material at 32 bytes, so the failure comes only from GCM
    // authentication.
    wrongUnlock[0] ^= 1;
    struct Case {
        const char* name;
        PortablePayload payload;
        SecretBytes unlock;
        const char* error;
    };
    // Returns an edited copy of the shared payload. Inside the lambda, payload() is the fixture's
    // static accessor.
    auto with = [&](std::function<void(PortablePayload&)> change) {
        PortablePayload p = payload();
        change(p);
        return p;
    };
    // The list follows the check order. Material length comes first, even before a bad curve. Then
    // come curve and cipher, a 12-byte IV, a decodable box, authentication, JWK parsing,
    // coordinate lengths, curve membership, and last the match with the file's SPKI. An aad
    // changed to another text is refused at authentication. An SPKI that does not decode or is
    // shortened also reports the mismatch error.
    const Case cases[] = {
        {"31-byte material", payload(), SecretBytes(31, 1), "invalid unlock material"},
        {"33-byte material", payload(), SecretBytes(33, 1), "invalid unlock material"},
        {"short material, bad curve", with([](auto& p) { p.crypto.curve = "P-384"; }), SecretBytes(31), "invalid unlock material"},
        {"other curve", with([](auto& p) { p.crypto.curve = "P-384"; }), unlock(), "unsupported portable key crypto"},
        {"other cipher", with([](auto& p) { p.crypto.cipher = "AES-128-GCM"; }), unlock(), "unsupported portable key crypto"},
        {"11-byte IV", with([](auto& p) { p.crypto.iv = encodeB64u(Bytes(11)); }), unlock(), "invalid key IV"},
        {"undecodable IV", with([](auto& p) { p.crypto.iv = "A"; }), unlock(), "invalid key IV"},
        {"undecodable box", with([](auto& p) { p.encryptedPrivateJwk += "A"; }), unlock(), "invalid encrypted private key"},
        {"wrong material", payload(), wrongUnlock, "unlock material refused"},
        {"tampered aad", with([](auto& p) { p.crypto.aad = "VORLA-VLKEY-V2"; }), unlock(), "unlock material refused"},
        {"other IV", with([](auto& p) { p.crypto.iv = encodeB64u(Bytes(12)); }), unlock(), "unlock material refused"},
        {"truncated box", with([](auto& p) { p.encryptedPrivateJwk = "AAAA"; }), unlock(), "unlock material refused"},
        {"flipped box", with([](auto& p) { p.encryptedPrivateJwk[5] = p.encryptedPrivateJwk[5] == 'A' ? 'B' : 'A'; }), unlock(), "unlock material refused"},
        {"not JSON", withJwk("kty=EC"), unlock(), "private JWK invalid"},
        {"JSON array", withJwk(R"(["EC"])"), unlock(), "private JWK invalid"},
        {"kty RSA", withJwk(R"({"kty":"RSA","crv":"P-256"})"), unlock(), "private JWK invalid"},
        {"crv P-384", withJwk(R"({"kty":"EC","crv":"P-384"})"), unlock(), "private JWK invalid"},
        {"kty number", withJwk(R"({"kty":1,"crv":"P-256"})"), unlock(), "private JWK invalid"},
        {"trailing text", withJwk(jwkText(x, y, d) + "x"), unlock(), "private JWK invalid"},
        {"no coordinates", withJwk(R"({"kty":"EC","crv":"P-256"})"), unlock(), "private JWK coordinates invalid"},
        {"31-byte x", withJwk(jwkText(Bytes(x.begin() + 1, x.end()), y, d)), unlock(), "private JWK coordinates invalid"},
        {"33-byte d", withJwk(jwkText(x, y, Bytes(33, 1))), unlock(), "private JWK coordinates invalid"},
        {"zero d", withJwk(jwkText(x, y, Bytes(32, 0))), unlock(), "private JWK curve invalid"},
        {"off-curve point", withJwk(jwkText(x, yOff, d)), unlock(), "private JWK curve invalid"},
        {"another key's SPKI", with([&](auto& p) { p.publicKeySpki = encodeB64u(spkiFromPoint(other.x, other.y)); }), unlock(), "portable key public/private mismatch"},
        {"undecodable SPKI", with([](auto& p) { p.publicKeySpki = "A"; }), unlock(), "portable key public/private mismatch"},
        {"shortened SPKI", with([](auto& p) { p.publicKeySpki.pop_back(); p.publicKeySpki.pop_back(); }), unlock(), "portable key public/private mismatch"},
        {"another key's JWK", withJwk(jwkText(other.x, other.y, plain(other.d))), unlock(), "portable key public/private mismatch"},
    };
    // Each case must fail with exactly its message, which proves that earlier checks let it
    // through.
    for (const auto& c : cases) {
        auto got = decryptPrivateKey(c.unlock, c.payload);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
}

TEST_F(PortableCryptoTest, OpensWhatTheBrowserMayWrite) {
    const std::string x = encodeB64u(key_->x), y = encodeB64u(key_->y), d = encodeB64u(key_->d);
    const std::string emptiedAadOk;
    struct Case {
        const char* name;
        PortablePayload payload;
    };
    PortablePayload emptied = payload();
    emptied.crypto.aad.clear();
    const Case cases[] = {
        {"emptied aad", emptied},
        {"blanks and another order", withJwk(" {\n \"d\" : \"" + d + "\", \"y\":\"" + y + "\",\"x\":\"" + x +
                                             "\",\"crv\":\"P-256\",\"kty\":\"EC\"}\n")},
        {"extra members", withJwk(R"({"kty":"EC","crv":"P-256","ext":true,"key_ops":["sign"],"n":null,"v":-1.5e3,"x":")" +
                                  x + R"(","y":")" + y + R"(","d":")" + d + R"("})")},
        {"escaped text", withJwk(R"({"kty":"\u0045C","crv":"P\u002d256","x":")" + x + R"(","y":")" + y +
                                 R"(","d":")" + d + R"("})")},
        {"repeated member", withJwk(R"({"kty":"RSA","kty":"EC","crv":"P-256","x":")" + x + R"(","y":")" + y +
                                    R"(","d":")" + d + R"("})")},
        {"padded coordinates", withJwk(R"({"kty":"EC","crv":"P-256","x":")" + x + R"(=","y":")" + y + R"(=","d":")" +
                                       d + R"(="})")},
    };
    // Each variant must give back the original x and d, not just succeed.
    for (const auto& c : cases) {
        auto got = decryptPrivateKey(unlock(), c.payload);
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_EQ(got->x, key_->x) << c.name;
        EXPECT_EQ(plain(got->d), plain(key_->d)) << c.name;
    }
}

// The key comes from the sealed box and the point from the payload's SPKI text, so this ties both
// halves of the file together.
TEST_F(PortableCryptoTest, SignaturesVerifyWithTheFilesPublicKey) {
    auto key = decryptPrivateKey(unlock(), payload());
    ASSERT_TRUE(key) << key.error().message();
    auto point = pointFromSpki(*decodeB64u(payload().publicKeySpki));
    ASSERT_TRUE(point);
    // Signatures are random: sign until r or s starts with a zero byte (about 1 in 128).
    bool sawLeadingZero = false;
    for (int i = 0; i < 3000 && !sawLeadingZero; ++i) {
        std::string challenge = "challenge-" + std::to_string(i);
        auto signature = signRaw(*key, challenge);
        ASSERT_TRUE(signature) << signature.error().message();
        // 64 bytes means r and s are each padded to 32 bytes, even when a leading byte is zero.
        ASSERT_EQ(signature->size(), 64u);
        sawLeadingZero = (*signature)[0] == 0 || (*signature)[32] == 0;
        // Verifies the first five signatures and the one with a leading zero against the SHA-256
        // digest of the challenge.
        if (i < 5 || sawLeadingZero) {
            auto digest = platform::sha256(Bytes(challenge.begin(), challenge.end()));
            EXPECT_TRUE(platform::verifyP256Digest(point->x, point->y, *digest, *signature)) << challenge;
        }
    }
    EXPECT_TRUE(sawLeadingZero);
}

TEST(PortableCrypto, SealsKeysWithShortCoordinates) {
    // Find a key with a leading zero byte in X, Y or D, then hand it over unpadded.
    PrivateKey key;
    // Each key has roughly a 3 in 256 chance of a zero leading byte in one of x, y or d, so 5000
    // tries are enough.
    for (int i = 0; i < 5000; ++i) {
        key = *platform::generateP256Key();
        if (key.x[0] == 0 || key.y[0] == 0 || key.d[0] == 0) break;
    }
    ASSERT_TRUE(key.x[0] == 0 || key.y[0] == 0 || key.d[0] == 0);
    // The stripped copy is what gets sealed. The unstripped key is kept to check that opening pads
    // every value back to 32 bytes.
    PrivateKey shortened = key;
    for (Bytes* b : {&shortened.x, &shortened.y}) {
        while ((*b)[0] == 0) b->erase(b->begin());
    }
    while (shortened.d[0] == 0) shortened.d.erase(shortened.d.begin());
    auto sealed = encryptPortablePrivate(shortened, "long enough pin");
    ASSERT_TRUE(sealed) << sealed.error().message();
    // The same 256-character box and 91-byte DER as a full-length key show that sealing padded the
    // coordinates before writing them.
    EXPECT_EQ(sealed->payload.encryptedPrivateJwk.size(), 256u);
    EXPECT_EQ(sealed->publicKeyDer.size(), 91u);
    auto opened = decryptPrivateKey(sealed->unlock, sealed->payload);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->x, key.x);
    EXPECT_EQ(opened->y, key.y);
    EXPECT_EQ(plain(opened->d), plain(key.d));
}

// Zero or negative iterations and a zero output length each give empty output.
TEST(PortableCrypto, Pbkdf2Edges) {
    const Bytes password = {'p', 'w'}, salt = {'s', 'a', 'l', 't'};
    EXPECT_TRUE(pbkdf2SHA256(password, salt, 0, 32).empty());
    EXPECT_TRUE(pbkdf2SHA256(password, salt, 1, 0).empty());
    EXPECT_TRUE(pbkdf2SHA256(password, salt, -5, 32).empty());
    // One iteration is the first HMAC block: HMAC(password, salt || 00000001).
    Bytes block = salt;
    block.insert(block.end(), {0, 0, 0, 1});
    // For 32 bytes, one iteration is a single HMAC of the salt followed by a 4-byte big-endian
    // block counter of 1.
    EXPECT_EQ(plain(pbkdf2SHA256(password, salt, 1, 32)), *platform::hmacSha256(password, block));
    // 45 bytes needs a second 32-byte block, cut to 13 bytes.
    EXPECT_EQ(pbkdf2SHA256(password, salt, 2, 45).size(), 45u);
}

TEST(PortableCrypto, SpkiCodec) {
    auto key = *platform::generateP256Key();
    Bytes der = spkiFromPoint(key.x, key.y);
    // 91 bytes are a 26-byte header, a format byte and two 32-byte coordinates.
    ASSERT_EQ(der.size(), 91u);
    // The first 27 bytes, the header plus the format byte, must equal a fixed prefix.
    EXPECT_EQ(encodeB64u(Bytes(der.begin(), der.begin() + 27)), "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE");
    auto point = pointFromSpki(der);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->x, key.x);
    EXPECT_EQ(point->y, key.y);
    Bytes compressed = der;
    // Byte 26 is the point format byte. Any value other than the uncompressed form is refused.
    compressed[26] = 0x02;
    EXPECT_FALSE(pointFromSpki(compressed));
    EXPECT_FALSE(pointFromSpki(Bytes(der.begin(), der.end() - 1)));
    Bytes otherCurve = der;
    // Changing a byte inside the curve identifier must make decoding fail.
    otherCurve[22] = 0x22;
    EXPECT_FALSE(pointFromSpki(otherCurve));
}

}  // namespace
}  // namespace vorla
