// The secure store with this system's protector: DPAPI on Windows (under Wine in
// CI), the per-user key file elsewhere.
#include "trust/secure_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace vorla;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened reads as empty.
Bytes readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const Bytes& data) {
    // Truncates first, so shorter content fully replaces what the file held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Passes through to the real protector until told to refuse.
class SwitchableProtector : public platform::DataProtector {
public:
    // Keeps a reference to the real protector only, so the real protector must outlive this
    // wrapper.
    explicit SwitchableProtector(platform::DataProtector& real) : real_(real) {}
    // Only protect checks this flag. unprotect always passes through, so records written earlier
    // still open while writes are refused.
    bool refuse = false;
    Result<Bytes> protect(std::string_view name, std::span<const std::uint8_t> plain) override {
        // This message must reach the caller unchanged, as the failed-protection test expects.
        if (refuse) return fail("protection refused");
        return real_.protect(name, plain);
    }
    Result<SecretBytes> unprotect(std::string_view name, std::span<const std::uint8_t> blob) override {
        return real_.unprotect(name, blob);
    }

private:
    platform::DataProtector& real_;
};

// Members are initialised in declaration order: the state directory, then the real protector made
// from the key-file path inside it, then the wrapper, then the store that uses the wrapper.
class SecureStoreTest : public ::testing::Test {
protected:
    test::TempDir temp;
    StateDir state{temp.path()};
    std::unique_ptr<platform::DataProtector> real = platform::systemDataProtector(SecureStore::keyFilePath(state));
    SwitchableProtector protector{*real};
    SecureStore store{state, protector};
    const std::string name = "5f0c8d6f3a0e4b8f9d2c1b0a99887766554433221100ffeeddccbbaa00112233";
    const Bytes secret = bytesOf("unlock material: 32 bytes long!!");

    // Each record is stored as its name plus ".bin" directly inside the store folder.
    fs::path recordFile(const std::string& n) const { return store.trustedDir() / (n + ".bin"); }
    // directory_iterator throws when the folder is missing, so this is only called after a
    // successful write.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(store.trustedDir())) names.push_back(e.path().filename().string());
        return names;
    }
};

}  // namespace

TEST_F(SecureStoreTest, WritesReadsReplacesAndDeletes) {
    EXPECT_EQ(store.trustedDir(), state.root() / "trusted");
    ASSERT_TRUE(store.secureStorePut(name, secret));
    Bytes onDisk = readAll(recordFile(name));
    EXPECT_FALSE(onDisk.empty());
    // Searches the file for the secret's bytes as one contiguous run. Finding them would mean the
    // record was written unprotected.
    EXPECT_EQ(std::search(onDisk.begin(), onDisk.end(), secret.begin(), secret.end()), onDisk.end())
        << "the secret shows in the record file";

    auto got = store.secureStoreGet(name);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->found);
    EXPECT_EQ(Bytes(got->secret.begin(), got->secret.end()), secret);

    // Written again: replaced as a whole, and no temporary file stays behind.
    const Bytes shorter = bytesOf("x");
    // Writing a 1-byte secret over a 32-byte one must replace the record as a whole, not leave the
    // tail of the old one.
    ASSERT_TRUE(store.secureStorePut(name, shorter));
    got = store.secureStoreGet(name);
    ASSERT_TRUE(got && got->found);
    EXPECT_EQ(Bytes(got->secret.begin(), got->secret.end()), shorter);
    // Only the record itself may remain, with no leftover temporary file next to it.
    EXPECT_EQ(folderEntries(), std::vector<std::string>{name + ".bin"});

    ASSERT_TRUE(store.secureStoreDelete(name));
    got = store.secureStoreGet(name);
    ASSERT_TRUE(got);
    // A missing record is a success with found false and an empty secret, not an error.
    EXPECT_FALSE(got->found);
    EXPECT_TRUE(got->secret.empty());
    // Deleting is idempotent: a second delete of the same name still succeeds.
    EXPECT_TRUE(store.secureStoreDelete(name)) << "deleting a missing record succeeds";
}

TEST_F(SecureStoreTest, FolderIsCreatedByTheFirstWriteOnly) {
    auto missing = store.secureStoreGet(name);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->found);
    EXPECT_TRUE(store.secureStoreDelete(name));
    EXPECT_FALSE(fs::exists(store.trustedDir()));
    // Neither the store folder nor the state root may exist until a write happens.
    EXPECT_FALSE(fs::exists(state.root())) << "reading or deleting creates nothing";

    ASSERT_TRUE(store.secureStorePut(name, secret));
    EXPECT_TRUE(fs::is_directory(store.trustedDir()));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(store.trustedDir().c_str(), &st), 0);
    // On POSIX the folder must be owner-only (0700) and each record file owner-read/write only
    // (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(recordFile(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(SecureStoreTest, InvalidInputWritesNothing) {
    struct Case {
        std::string name;
        Bytes secret;
    } cases[] = {{"", secret}, {name, {}}, {"../gui_token", secret}, {"a/b", secret}, {"a\\b", secret},
                 {"..", secret}, {"c:x", secret}};
    // The cases cover an empty name, an empty secret, names containing separators or "..", and a
    // name with a drive-style colon. All of them get the same generic message.
    for (const auto& c : cases) {
        auto put = store.secureStorePut(c.name, c.secret);
        ASSERT_FALSE(put) << c.name;
        EXPECT_EQ(put.error().message(), "invalid secure-store data") << c.name;
    }
    EXPECT_FALSE(fs::exists(store.trustedDir()));
    // Also checks that the escaping name did not land beside the folder at the state root.
    EXPECT_FALSE(fs::exists(state.file("gui_token.bin")));
    // Names that would leave the folder are refused by every operation.
    EXPECT_FALSE(store.secureStoreGet("../gui_token"));
    // Read and delete refuse escaping names too, not only writes.
    EXPECT_FALSE(store.secureStoreDelete("../gui_token"));
}

TEST_F(SecureStoreTest, DamagedRecordReadsAsErrorNotAsMissing) {
    ASSERT_TRUE(store.secureStorePut(name, secret));
    // Each damaged case is built from this valid blob, so each failure comes from the damage
    // alone.
    const Bytes good = readAll(recordFile(name));
    struct Case {
        const char* what;
        Bytes content;
    } cases[] = {
#ifndef _WIN32
        // Wine's DPAPI leaves parts of its blob unchecked: this one is left to the
        // key-file protector (Windows' own DPAPI signs the whole blob).
        {"byte flipped in the middle", [&] { Bytes b = good; b[b.size() / 2] ^= 0x41; return b; }()},
#endif
        {"last byte flipped", [&] { Bytes b = good; b.back() ^= 0x01; return b; }()},
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"empty file", {}},
        {"not a record at all", bytesOf("hello, world: certainly no protected blob here")},
    };
    for (const auto& c : cases) {
        writeAll(recordFile(name), c.content);
        auto got = store.secureStoreGet(name);
        // EXPECT rather than ASSERT, so every damaged case runs even after one of them fails.
        EXPECT_FALSE(got) << c.what;
        // error() may only be read on a failed result, hence the guard.
        if (!got) {
            EXPECT_FALSE(got.error().message().empty()) << c.what;
        }
    }
}

TEST_F(SecureStoreTest, FailedProtectionLeavesTheEarlierRecord) {
    ASSERT_TRUE(store.secureStorePut(name, secret));
    // Refusal starts only after a good record exists, so the test can show the old record
    // survives.
    protector.refuse = true;
    auto put = store.secureStorePut(name, bytesOf("replacement"));
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().message(), "protection refused");
    auto got = store.secureStoreGet(name);
    ASSERT_TRUE(got && got->found);
    // The earlier secret must still read back: a write whose protection fails must leave the
    // existing record file untouched.
    EXPECT_EQ(Bytes(got->secret.begin(), got->secret.end()), secret);
}

TEST_F(SecureStoreTest, FileSystemFailuresAreReported) {
    // A folder where the record should be: it can be neither read nor removed.
    fs::create_directories(recordFile(name) / "inside");
    auto got = store.secureStoreGet(name);
    ASSERT_FALSE(got);
    // The error text must name the record file that could not be read.
    EXPECT_NE(got.error().message().find(name + ".bin"), std::string::npos) << got.error().message();
    EXPECT_FALSE(store.secureStoreDelete(name));

    // A file where the store folder should be: the write fails.
    test::TempDir other;
    StateDir blocked{other.path()};
    fs::create_directories(blocked.root());
    // A plain file named "trusted" occupies the path of the store folder, so the folder cannot be
    // created and the write fails.
    writeAll(blocked.file("trusted"), bytesOf("not a folder"));
    SecureStore blockedStore(blocked, protector);
    EXPECT_FALSE(blockedStore.secureStorePut(name, secret));
}
