/*
 * Checks the text layer of the portable key format. It covers unpadded base64url encoding and
 * lenient decoding, byte-exact JSON serialization and parsing with a size window and content
 * rules, key file name patterns with UID matching and owner hints, and the fixed readme text.
 * File-based tests write into a temporary directory named from the run's random seed and the test
 * name, and it is removed after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "keys/portable_format.h"

namespace vorla {
namespace {

namespace fs = std::filesystem;

// Each 3 bytes become 4 characters with no "=": 1 byte gives 2 characters and 2 bytes give 3. 0xfb
// 0xff 0xbf splits into the 6-bit values 62, 63, 62, 63, which map to "-" and "_".
TEST(B64u, EncodesUrlAlphabetWithoutPadding) {
    EXPECT_EQ(encodeB64u(Bytes{}), "");
    EXPECT_EQ(encodeB64u(Bytes{0x01}), "AQ");
    EXPECT_EQ(encodeB64u(Bytes{0x01, 0x02}), "AQI");
    EXPECT_EQ(encodeB64u(Bytes{0x01, 0x02, 0x03}), "AQID");
    EXPECT_EQ(encodeB64u(Bytes{0xfb, 0xff, 0xbf}), "-_-_");
    SecretBytes secret = encodeB64uSecret(Bytes{0xfb, 0xff});
    EXPECT_EQ(std::string(secret.begin(), secret.end()), "-_8");
}

// Decoding trims surrounding whitespace, accepts the standard "+" and "/" too, and allows "=" only
// at the end and only to complete a 4-character group. A length leaving one spare character, inner
// blanks or padding, and characters outside the alphabet, including UTF-8 bytes, are refused.
TEST(B64u, DecodeTolerance) {
    struct Case {
        std::string_view text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"AQI", Bytes{1, 2}},
        {"  AQI \n", Bytes{1, 2}},
        {"AQI=", Bytes{1, 2}},
        {"AQ==", Bytes{1}},
        {"AQ", Bytes{1}},
        {"", Bytes{}},
        {"-_-_", Bytes{0xfb, 0xff, 0xbf}},
        {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
        {"AQIDB", std::nullopt},   // length leaving a remainder of 1
        {"A", std::nullopt},
        {"AQ=I", std::nullopt},    // padding inside
        {"AQI==", std::nullopt},   // too much padding
        {"A===", std::nullopt},
        {"AQ I", std::nullopt},    // blank inside
        {"AQ.I", std::nullopt},
        {"AQ\xc3\xa9I", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = decodeB64u(c.text);
        if (c.bytes) {
            ASSERT_TRUE(got) << "'" << c.text << "': " << got.error().message();
            EXPECT_EQ(*got, *c.bytes) << c.text;
        } else {
            EXPECT_FALSE(got) << "'" << c.text << "' decoded";
        }
    }
}

TEST(B64u, RoundTripsEveryLength) {
    // A fixed seed keeps the bytes the same on every run.
    std::mt19937 rng(7);
    // Lengths 0 to 69 hit each remainder of 3 many times, covering every padding case.
    for (std::size_t n = 0; n < 70; ++n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        std::string text = encodeB64u(b);
        EXPECT_EQ(text.find('='), std::string::npos);
        EXPECT_EQ(decodeB64u(text).value_or(Bytes{9}), b);
        auto secret = decodeB64uSecret(text);
        ASSERT_TRUE(secret);
        EXPECT_EQ(Bytes(secret->begin(), secret->end()), b);
    }
}

// Serialization writes field texts as given, so short markers such as "SPKI" show exactly where
// each field lands.
PortablePayload samplePayload() {
    PortablePayload p;
    p.format = "VORLA-VLKEY";
    p.version = 1;
    p.keyUid = "VORLA-K-004211";
    p.keyType = "portable-p256";
    p.publicKeySpki = "SPKI";
    // Values in serialized order: curve, signature, cipher, kdf, iterations, salt, iv, aad.
    p.crypto = {"P-256", "ECDSA-SHA-256-P1363", "AES-256-GCM", "PBKDF2-SHA-256", 310000, "SALT", "IV", "VORLA-VLKEY-V1"};
    p.encryptedPrivateJwk = "BOX";
    return p;
}

TEST(PortableFormat, SerializationIsByteExact) {
    // Two-space indent, fixed member order, a space after each colon, and no final newline.
    const std::string expected =
        "{\n"
        "  \"format\": \"VORLA-VLKEY\",\n"
        "  \"version\": 1,\n"
        "  \"key_uid\": \"VORLA-K-004211\",\n"
        "  \"key_type\": \"portable-p256\",\n"
        "  \"public_key_spki\": \"SPKI\",\n"
        "  \"crypto\": {\n"
        "    \"curve\": \"P-256\",\n"
        "    \"signature\": \"ECDSA-SHA-256-P1363\",\n"
        "    \"cipher\": \"AES-256-GCM\",\n"
        "    \"kdf\": \"PBKDF2-SHA-256\",\n"
        "    \"iterations\": 310000,\n"
        "    \"salt\": \"SALT\",\n"
        "    \"iv\": \"IV\",\n"
        "    \"aad\": \"VORLA-VLKEY-V1\"\n"
        "  },\n"
        "  \"encrypted_private_jwk\": \"BOX\"\n"
        "}";
    EXPECT_EQ(serializePortablePayload(samplePayload()), expected);
}

TEST(PortableFormat, ParsesWhatItWrites) {
    std::string text = serializePortablePayload(samplePayload());
    auto parsed = parsePortableBytes(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    // raw keeps the exact input text, and writing the parsed payload again reproduces it.
    EXPECT_EQ(parsed->raw, text);
    EXPECT_EQ(serializePortablePayload(parsed->payload), text);
    EXPECT_EQ(parsed->payload.crypto.iterations, 310000);
}

// A minimal accepted document, padded with blanks to `size` bytes.
std::string paddedDocument(std::size_t size, std::string_view members = R"("format":"VORLA-VLKEY","version":1,"key_uid":"VORLA-K-000001")") {
    // A text already longer than size is returned unchanged. The default members are the three
    // that the content checks require.
    std::string text = "{" + std::string(members) + "}";
    if (text.size() < size) text.append(size - text.size(), ' ');
    return text;
}

class KeyFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed and test name make the folder unique per test, so tests never share files.
        dir_ = fs::temp_directory_path() /
               ("vorla-format-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& content) {
        fs::path path = dir_ / name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is parsed.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path dir_;
};

TEST_F(KeyFileTest, SizeWindow) {
    struct Case {
        std::size_t size;
        bool accepted;
    };
    // Accepted sizes run from 100 to 262144 bytes inclusive. The file and byte paths give the same
    // message at both edges.
    const Case cases[] = {{99, false}, {100, true}, {262144, true}, {262145, false}};
    for (const auto& c : cases) {
        std::string content = paddedDocument(c.size);
        ASSERT_EQ(content.size(), c.size);
        auto fromFile = parsePortableFile(write("k.vorla", content));
        auto fromBytes = parsePortableBytes(content);
        if (c.accepted) {
            ASSERT_TRUE(fromFile) << c.size << ": " << fromFile.error().message();
            EXPECT_EQ(fromFile->raw, content);
            EXPECT_TRUE(fromBytes);
        } else {
            EXPECT_EQ(fromFile.error().message(), "invalid VORLA key size") << c.size;
            EXPECT_EQ(fromBytes.error().message(), "invalid VORLA key size") << c.size;
        }
    }
}

TEST_F(KeyFileTest, MissingFileGivesTheFileSystemError) {
    auto parsed = parsePortableFile(dir_ / "absent.vorla");
    ASSERT_FALSE(parsed);
    // The file system error is passed on and names the missing file. A directory path is refused
    // too.
    EXPECT_NE(parsed.error().message().find("absent.vorla"), std::string::npos) << parsed.error().message();
    auto directory = parsePortableFile(dir_);
    EXPECT_FALSE(directory);
}

TEST(PortableFormat, ContentChecks) {
    const char* notJson = "key content is not JSON";
    const char* unsupported = "unsupported VORLA key";
    struct Case {
        std::string members;  // inside the braces, or a whole text when it starts with '!'
        const char* error;    // nullptr: accepted
    };
    // format must be exactly "VORLA-VLKEY", version must be 1, and key_uid must be present and
    // non-empty; otherwise the key is unsupported. A wrong JSON type, including 1.0 for version,
    // an out-of-range iterations value or malformed JSON, reads as not JSON. Unknown members of
    // any type are accepted.
    const Case cases[] = {
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":"VORLA-K-000001","future":[1,{}])", nullptr},
        {R"("format":"VORLA-VLKEY","version":2,"key_uid":"VORLA-K-000001")", unsupported},
        {R"("format":"vorla-vlkey","version":1,"key_uid":"VORLA-K-000001")", unsupported},
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":"")", unsupported},
        {R"("format":"VORLA-VLKEY","version":1)", unsupported},
        {R"("format":"VORLA-VLKEY","version":"1","key_uid":"VORLA-K-000001")", notJson},
        {R"("format":"VORLA-VLKEY","version":1.0,"key_uid":"VORLA-K-000001")", notJson},
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":7)", notJson},
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":"VORLA-K-000001","crypto":"x")", notJson},
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":"VORLA-K-000001","crypto":{"iterations":"310000"})", notJson},
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":"VORLA-K-000001","crypto":{"salt":[]})", notJson},
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":"VORLA-K-000001","crypto":{"iterations":99999999999999999999})", notJson},
        {R"("format":"VORLA-VLKEY","version":1,"key_uid":"VORLA-K-000001",)", notJson},
        {"!" + paddedDocument(120, "") + "x", notJson},
        {"![" + std::string(110, ' ') + "]", notJson},
        {"!" + std::string(120, 'a'), notJson},
    };
    for (const auto& c : cases) {
        // Member cases are padded to 120 bytes so they clear the 100-byte minimum and reach the
        // content checks.
        std::string text = c.members.starts_with("!") ? c.members.substr(1) : paddedDocument(120, c.members);
        auto parsed = parsePortableBytes(text);
        if (c.error) {
            ASSERT_FALSE(parsed) << c.members;
            EXPECT_EQ(parsed.error().message(), c.error) << c.members;
        } else {
            EXPECT_TRUE(parsed) << c.members << ": " << parsed.error().message();
        }
    }
}

TEST(KeyFileNames, Patterns) {
    const std::string label81(81, 'a');
    const std::string label82(82, 'a');
    struct Case {
        std::string name;
        bool key;
    };
    // .vorla needs a label before the UID and .vlkey must have none. The label may hold letters,
    // dots, underscores and dashes, but no spaces and no leading dash, and is at most 81
    // characters. The extension is lowercase and the number has six digits.
    const Case cases[] = {
        {"Jean-Dupont-VORLA-K-004211.vorla", true},
        {"VORLA-K-004211.vlkey", true},
        {"a-VORLA-K-000001.vorla", true},
        {"A.b_c-VORLA-K-000001.vorla", true},
        {label81 + "-VORLA-K-000001.vorla", true},
        {label82 + "-VORLA-K-000001.vorla", false},
        {"Jean-VORLA-K-00421.vorla", false},
        {"Jean-VORLA-K-004211.VORLA", false},
        {"-Jean-VORLA-K-004211.vorla", false},
        {"VORLA-K-004211.vorla", false},
        {"VORLA-K-004211.VLKEY", false},
        {"x-VORLA-K-004211.vlkey", false},
        {"Jean Dupont-VORLA-K-004211.vorla", false},
        {"Jean-VORLA-K-004211.vorla.txt", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(safeKeyFilename(c.name), c.key) << c.name;
}

TEST(KeyFileNames, MatchesIdentifier) {
    struct Case {
        std::string_view name, uid;
        bool match;
    };
    // Matching is not plain equality of the identifier: a UID that also takes in the end of the
    // label matches. A shorter tail, an empty UID and the bare .vorla name do not.
    const Case cases[] = {
        {"A-B-VORLA-K-000001.vorla", "VORLA-K-000001", true},
        {"A-B-VORLA-K-000001.vorla", "B-VORLA-K-000001", true},
        {"A-B-VORLA-K-000001.vorla", "VORLA-K-000002", false},
        {"VORLA-K-000001.vlkey", "VORLA-K-000001", true},
        {"VORLA-K-000001.vlkey", "K-000001", false},
        {"VORLA-K-000001.vlkey", "VORLA-K-000002", false},
        {"Jean-Dupont-VORLA-K-004211.vorla", "VORLA-K-004211", true},
        {"VORLA-K-004211.vorla", "VORLA-K-004211", false},
        {"A-B-VORLA-K-000001.vorla", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(keyFilenameMatchesUID(c.name, c.uid), c.match) << c.name << " / " << c.uid;
}

TEST(KeyFileNames, OwnerHint) {
    // The hint is the text before the last UID, with dashes turned into spaces. Outer spaces are
    // trimmed but inner ones are kept, so "a--b" gives "a  b". Names without a UID give an empty
    // hint.
    EXPECT_EQ(ownerHintFromFilename("Jean-Dupont-VORLA-K-004211.vorla"), "Jean Dupont");
    EXPECT_EQ(ownerHintFromFilename("a--b-VORLA-K-000001.vorla"), "a  b");
    EXPECT_EQ(ownerHintFromFilename("VORLA-K-000001.vlkey"), "");
    EXPECT_EQ(ownerHintFromFilename("-x-VORLA-K-000001.vorla"), "x");
    EXPECT_EQ(ownerHintFromFilename("a-VORLA-K-1-VORLA-K-000001.vorla"), "a VORLA K 1");
    EXPECT_EQ(ownerHintFromFilename("nothing.txt"), "");
}

TEST(KeyReadme, ExactText) {
    EXPECT_EQ(kKeyReadmeText.size(), 101u);
    // The text ends in CRLF line breaks.
    EXPECT_EQ(kKeyReadmeText.substr(kKeyReadmeText.size() - 2), "\r\n");
    EXPECT_EQ(kKeyReadmeName, "VORLA-KEY-README.txt");
}

}  // namespace
}  // namespace vorla
