// The crypto primitives against published vectors: RFC 4231 (HMAC-SHA-256), RFC 7914
// section 11 (PBKDF2-HMAC-SHA-256), NIST CAVP AES-256-GCM and ECDSA P-256/SHA-256
// signature verification, including the cases that must fail.
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "keys/vector_file.h"

namespace vorla::test {
namespace {

using platform::ByteView;

// Views the string's bytes without copying, so the string must outlive the returned view.
ByteView text(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
// Copies secret bytes into plain Bytes so they compare directly with hexBytes output.
Bytes plain(const SecretBytes& s) { return Bytes(s.begin(), s.end()); }

TEST(CryptoVectors, HmacSha256Rfc4231) {
    auto records = readVectorFile("HMAC/rfc-4231-sha256.txt");
    // Requiring at least 6 records makes a missing or truncated vector file fail instead of
    // passing with no checks.
    ASSERT_GE(records.size(), 6u);
    for (const auto& r : records) {
        auto mac = platform::hmacSha256(hexBytes(r.fields.at("Key")), hexBytes(r.fields.at("Msg")));
        ASSERT_TRUE(mac);
        EXPECT_EQ(*mac, hexBytes(r.fields.at("MD"))) << r.fields.at("Msg");
    }
}

TEST(CryptoVectors, Pbkdf2Rfc7914) {
    struct Case {
        std::string_view password, salt;
        std::uint64_t iterations;
        const char* hex;
    };
    // The 64-byte output is two SHA-256 blocks, so derivation past the first block is exercised
    // too.
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        auto key = platform::pbkdf2HmacSha256(text(c.password), text(c.salt), c.iterations, 64);
        ASSERT_TRUE(key) << key.error().message();
        EXPECT_EQ(plain(*key), hexBytes(c.hex)) << c.password;
    }
}

// Only the cases the agent can meet: 256-bit keys, 96-bit nonces, 128-bit tags.
std::vector<VectorRecord> gcmCases(const std::string& file) {
    std::vector<VectorRecord> out;
    for (auto& r : readVectorFile(file)) {
        // section is read with operator[], so a record without one of these headers gets an empty
        // string and is dropped.
        if (r.section["Keylen"] == "256" && r.section["IVlen"] == "96" && r.section["Taglen"] == "128") out.push_back(r);
    }
    return out;
}

TEST(CryptoVectors, AesGcmEncryptCavp) {
    auto cases = gcmCases("ciphers/AES/GCM/gcmEncryptExtIV256.rsp");
    // The minimum count guards against the filter silently removing every record.
    ASSERT_GE(cases.size(), 100u);
    for (const auto& r : cases) {
        auto sealed = platform::aesGcmSeal(hexBytes(r.fields.at("Key")), hexBytes(r.fields.at("IV")),
                                           hexBytes(r.fields.at("AAD")), hexBytes(r.fields.at("PT")));
        ASSERT_TRUE(sealed) << sealed.error().message();
        Bytes expected = hexBytes(r.fields.at("CT"));
        Bytes tag = hexBytes(r.fields.at("Tag"));
        // aesGcmSeal returns the ciphertext followed by the 16-byte tag, so the expected value is
        // CT then Tag.
        expected.insert(expected.end(), tag.begin(), tag.end());
        EXPECT_EQ(*sealed, expected) << "Key " << r.fields.at("Key");
    }
}

TEST(CryptoVectors, AesGcmDecryptCavpIncludingForgeries) {
    auto cases = gcmCases("ciphers/AES/GCM/gcmDecrypt256.rsp");
    ASSERT_GE(cases.size(), 100u);
    int refused = 0;
    for (const auto& r : cases) {
        Bytes sealed = hexBytes(r.fields.at("CT"));
        Bytes tag = hexBytes(r.fields.at("Tag"));
        // aesGcmOpen takes the same layout: ciphertext with the tag appended.
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        auto opened = platform::aesGcmOpen(hexBytes(r.fields.at("Key")), hexBytes(r.fields.at("IV")),
                                           hexBytes(r.fields.at("AAD")), sealed);
        // The outer result reports whether the operation could run; the inner one is empty when
        // authentication fails. A forgery must therefore give a successful call with an empty
        // inner value, not an error.
        ASSERT_TRUE(opened) << opened.error().message();
        if (r.fail) {
            EXPECT_FALSE(*opened) << "forgery opened, Key " << r.fields.at("Key");
            ++refused;
        } else {
            ASSERT_TRUE(*opened) << "Key " << r.fields.at("Key");
            EXPECT_EQ(plain(**opened), hexBytes(r.fields.at("PT")));
        }
    }
    // Ensures the filtered file really contained forgery cases, so the refusal branch was taken at
    // least once.
    EXPECT_GT(refused, 0);
}

TEST(CryptoVectors, EcdsaP256Sha256SigVerCavp) {
    int checked = 0, invalid = 0;
    for (const auto& r : readVectorFile("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp")) {
        if (r.section.at("name") != "P-256,SHA-256") continue;
        // The vectors give the message, so it is hashed here, because verifyP256Digest takes the
        // digest.
        auto digest = platform::sha256(hexBytes(r.fields.at("Msg")));
        ASSERT_TRUE(digest);
        // hexFixed pads to 32 bytes, so an R or S with leading zero bytes still gives a fixed
        // 64-byte R followed by S.
        Bytes signature = hexFixed(r.fields.at("R"), 32);
        Bytes s = hexFixed(r.fields.at("S"), 32);
        signature.insert(signature.end(), s.begin(), s.end());
        // The Result field starts with P for a valid signature and F for an invalid one.
        bool expected = r.fields.at("Result").starts_with("P");
        EXPECT_EQ(platform::verifyP256Digest(hexFixed(r.fields.at("Qx"), 32), hexFixed(r.fields.at("Qy"), 32), *digest,
                                             signature),
                  expected)
            << r.fields.at("Msg");
        ++checked;
        invalid += !expected;
    }
    // Exactly 15 records belong to the P-256,SHA-256 section; any other count means the file or
    // the filter changed.
    EXPECT_EQ(checked, 15);
    EXPECT_GT(invalid, 0);
}

TEST(Crypto, SignatureRoundTripAndTamperedInputs) {
    auto key = platform::generateP256Key();
    ASSERT_TRUE(key);
    ASSERT_EQ(key->x.size(), 32u);
    ASSERT_EQ(key->d.size(), 32u);
    auto digest = platform::sha256(text("challenge"));
    auto signature = platform::signP256Digest(*key, *digest);
    ASSERT_TRUE(signature) << signature.error().message();
    // Signatures are raw 64-byte R followed by S, not DER.
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_TRUE(platform::verifyP256Digest(key->x, key->y, *digest, *signature));
    Bytes flipped = *signature;
    // Flipping one bit inside R must make verification fail.
    flipped[10] ^= 1;
    EXPECT_FALSE(platform::verifyP256Digest(key->x, key->y, *digest, flipped));
    auto other = platform::sha256(text("challenge!"));
    EXPECT_FALSE(platform::verifyP256Digest(key->x, key->y, *other, *signature));
    // A 63-byte signature must be refused.
    EXPECT_FALSE(platform::verifyP256Digest(key->x, key->y, *digest, Bytes(signature->begin(), signature->end() - 1)));
}

// The portable curve check and the library's must agree, on and off the curve.
TEST(Crypto, OnCurveCheck) {
    // The P-256 field prime p, big-endian.
    const Bytes prime = hexBytes("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    auto key = platform::generateP256Key();
    ASSERT_TRUE(key);
    Bytes yPlusOne = key->y;
    // Adds one to the big-endian y, carrying leftward while a byte wraps to zero: ...12 ff becomes
    // ...13 00.
    for (int i = 31; i >= 0 && ++yPlusOne[i] == 0; --i) {
    }
    // The generator point of P-256.
    const Bytes gx = hexBytes("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
    const Bytes gy = hexBytes("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
    Bytes negGy = prime;  // p - gy: the generator's negation, also on the curve
    // Big-endian subtraction p minus gy with borrow: a p byte of 00 against a gy byte of 01 gives
    // v = -1, borrow 1, stored ff.
    for (int i = 31, borrow = 0; i >= 0; --i) {
        int v = negGy[i] - gy[i] - borrow;
        borrow = v < 0;
        negGy[i] = static_cast<std::uint8_t>(v + (borrow ? 256 : 0));
    }
    struct Case {
        const char* name;
        Bytes x, y;
        bool onCurve;
    };
    // x = p is out of the field range, and a short x has only 31 bytes; both must be rejected by
    // both checks.
    const Case cases[] = {
        {"generated", key->x, key->y, true},
        {"generator", gx, gy, true},
        {"negated generator", gx, negGy, true},
        {"y + 1", key->x, yPlusOne, false},
        {"zero", Bytes(32, 0), Bytes(32, 0), false},
        {"x = p", prime, key->y, false},
        {"all ones", Bytes(32, 0xff), Bytes(32, 0xff), false},
        {"short x", Bytes(key->x.begin() + 1, key->x.end()), key->y, false},
    };
    for (const auto& c : cases) {
        // Both implementations are checked against the same expectation, so they must agree case
        // by case.
        EXPECT_EQ(platform::p256PointOnCurve(c.x, c.y), c.onCurve) << c.name;
        EXPECT_EQ(platform::p256PointOnCurvePortable(c.x, c.y), c.onCurve) << c.name;
    }
    // 50 more fresh keys are checked with the portable test only, to cover varied coordinates.
    for (int i = 0; i < 50; ++i) {
        auto k = platform::generateP256Key();
        ASSERT_TRUE(platform::p256PointOnCurvePortable(k->x, k->y));
    }
}

}  // namespace
}  // namespace vorla::test
