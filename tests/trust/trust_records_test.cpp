/*
 * Tests how trust records are named and found. trustRecordName must be the lowercase SHA-256 hex
 * of the scope, a bar and the uid, all taken exactly as given. h.trust.trustedUnlock, however,
 * must find records stored under nearby spellings of the same origin, such as a trailing slash or
 * surrounding spaces. When it finds one away from the canonical name, it copies the record there
 * and keeps the original. Each case uses a fresh DiscoveryHarness whose trustKey stores the sealed
 * key's unlock material under a chosen scope.
 */
#include "trust/trust_records.h"

#include <gtest/gtest.h>

#include "frame/helpers.h"
#include "support/discovery_harness.h"

using namespace vorla;
using namespace vorla::test;

namespace {

const std::string kUID = "VORLA-K-000001";
const std::string kOrigin = "https://vorla.example";

std::string sha256Hex(const std::string& text) {
    // The sha256 result is dereferenced without a check; the digest is then hex-encoded in
    // lowercase.
    auto d = *platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return hexLower(d.data(), d.size());
}

}  // namespace

TEST(TrustRecordName, DigestOfScopeBarAndKeyTakenAsGiven) {
    EXPECT_EQ(trustRecordName(kOrigin, kUID), sha256Hex(kOrigin + "|" + kUID));
    // An empty scope still contributes the bar, so the hashed text is "|" followed by the uid.
    EXPECT_EQ(trustRecordName("", kUID), sha256Hex("|" + kUID));
    // A 32-byte digest gives 64 hex characters.
    EXPECT_EQ(trustRecordName("", kUID).size(), 64u);
    // A trailing slash or a leading space changes the name. Any normalisation of the scope is
    // therefore left to the lookup, not to the naming.
    EXPECT_NE(trustRecordName(kOrigin + "/", kUID), trustRecordName(kOrigin, kUID));
    EXPECT_NE(trustRecordName(" " + kOrigin, kUID), trustRecordName(kOrigin, kUID));
}

TEST(TrustedUnlock, FindsRecordsUnderNearbyScopesAndCopiesThemToTheCanonicalName) {
    struct Case {
        const char* name;
        std::string storedUnder;
        std::string lookup;
        bool found;
        // When non-empty, the found record must also exist under this scope's name afterwards.
        std::string copiedUnder;  // "" when no copy is expected
    };
    const Case cases[] = {
        {"bare origin", kOrigin, kOrigin, true, ""},
        {"stored with a trailing slash", kOrigin + "/", kOrigin, true, kOrigin},
        {"looked up with trailing slashes", kOrigin, kOrigin + "//", true, ""},
        {"looked up with surrounding spaces", kOrigin, "  " + kOrigin + "\t", true, ""},
        {"stored and looked up with spaces", "  " + kOrigin + "/ ", "  " + kOrigin + "/ ", true, kOrigin},
        {"stored with spaces, bare lookup", " " + kOrigin, kOrigin, false, ""},
        {"another origin", "https://other.example", kOrigin, false, ""},
        {"empty scope", "", "", true, ""},
        {"empty scope, slash lookup", "", "/", true, ""},
        {"case differs", "HTTPS://VORLA.EXAMPLE", kOrigin, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, so records from earlier cases cannot be found.
        DiscoveryHarness h;
        h.trustKey(c.storedUnder, kUID);
        auto lookup = h.trust.trustedUnlock(c.lookup, kUID);
        ASSERT_TRUE(lookup) << lookup.error().message();
        EXPECT_EQ(lookup->found, c.found);
        if (c.found) {
            EXPECT_EQ(lookup->unlock, sealedKey().unlock);
        }
        if (!c.copiedUnder.empty()) {
            auto copy = h.store.secureStoreGet(trustRecordName(c.copiedUnder, kUID));
            ASSERT_TRUE(copy && copy->found);
            EXPECT_EQ(copy->secret, sealedKey().unlock);
            auto original = h.store.secureStoreGet(trustRecordName(c.storedUnder, kUID));
            // Copying must not remove the record under its original scope.
            EXPECT_TRUE(original && original->found) << "the first record stays";
        }
    }
}

TEST(TrustedUnlock, OnlyThirtyTwoByteRecordsCount) {
    DiscoveryHarness h;
    const SecretBytes& unlock = sealedKey().unlock;
    // Stores the unlock value minus its last byte, 31 bytes in all, under the canonical name.
    ASSERT_TRUE(h.store.secureStorePut(trustRecordName(kOrigin, kUID), Bytes(unlock.begin(), unlock.end() - 1)));
    auto lookup = h.trust.trustedUnlock(kOrigin, kUID);
    ASSERT_TRUE(lookup);
    // A record of the wrong length reads as not found rather than as an error.
    EXPECT_FALSE(lookup->found);
    EXPECT_TRUE(lookup->unlock.empty());

    // A usable record under the next candidate is taken and copied over the short one.
    h.trustKey(kOrigin + "/", kUID);
    lookup = h.trust.trustedUnlock(kOrigin, kUID);
    ASSERT_TRUE(lookup);
    EXPECT_TRUE(lookup->found);
    EXPECT_EQ(h.store.secureStoreGet(trustRecordName(kOrigin, kUID))->secret, unlock);
}

TEST(TrustedUnlock, ReadErrorEndsTheLookup) {
    DiscoveryHarness h;
    h.trustKey(kOrigin + "/", kUID);
    // A damaged record under the first candidate: the usable one after it is not reached.
    writeText(h.store.trustedDir() / (trustRecordName(kOrigin, kUID) + ".bin"), "damaged record");
    auto lookup = h.trust.trustedUnlock(kOrigin, kUID);
    // The read error is returned at once; the lookup does not fall through to the usable record
    // stored under origin + "/".
    ASSERT_FALSE(lookup);
    EXPECT_FALSE(lookup.error().message().empty());
}
