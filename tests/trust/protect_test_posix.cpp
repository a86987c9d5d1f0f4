// What protects the records where there is no DPAPI: AES-256-GCM under the per-user
// key file, each record bound to its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"
#include "trust/secure_store.h"

using namespace vorla;
namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KeyFileStore : public ::testing::Test {
protected:
    test::TempDir temp;
    StateDir state{temp.path()};
    fs::path keyFile = SecureStore::keyFilePath(state);
    std::unique_ptr<platform::DataProtector> protector = platform::systemDataProtector(keyFile);
    SecureStore store{state, *protector};
    const Bytes secret = Bytes(32, 0xA5);
};

}  // namespace

TEST_F(KeyFileStore, KeyIsMadeOnceOutsideTheStoreFolder) {
    EXPECT_FALSE(fs::exists(keyFile));
    ASSERT_TRUE(store.secureStoreGet("a"));
    EXPECT_FALSE(fs::exists(keyFile)) << "reading makes no key";

    ASSERT_TRUE(store.secureStorePut("a", secret));
    EXPECT_EQ(keyFile.parent_path(), state.root());
    EXPECT_NE(keyFile.parent_path(), store.trustedDir());
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string key = readText(keyFile);

    ASSERT_TRUE(store.secureStorePut("b", secret));
    EXPECT_EQ(readText(keyFile), key) << "the key is never replaced";
    // Same secret, same key: still two different blobs (fresh nonce).
    EXPECT_NE(readText(store.trustedDir() / "a.bin"), readText(store.trustedDir() / "b.bin"));
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(state.root()), fs::directory_iterator()).size(), 2u)
        << "the state root holds the key file and the store folder, no temporary file";
}

TEST_F(KeyFileStore, RecordOpensOnlyUnderItsNameAndKey) {
    ASSERT_TRUE(store.secureStorePut("a", secret));
    fs::copy_file(store.trustedDir() / "a.bin", store.trustedDir() / "b.bin");
    auto renamed = store.secureStoreGet("b");
    ASSERT_FALSE(renamed) << "a record copied under another name must not open";

    // Another user's store (another key) cannot open the record either.
    test::TempDir otherHome;
    StateDir other{otherHome.path()};
    auto otherProtector = platform::systemDataProtector(SecureStore::keyFilePath(other));
    SecureStore otherStore(other, *otherProtector);
    ASSERT_TRUE(otherStore.secureStorePut("z", secret));  // makes the other key
    fs::copy_file(store.trustedDir() / "a.bin", otherStore.trustedDir() / "a.bin");
    EXPECT_FALSE(otherStore.secureStoreGet("a"));

    // Lost key: the records read as errors, not as missing, and no new key appears.
    fs::remove(keyFile);
    auto lost = store.secureStoreGet("a");
    ASSERT_FALSE(lost);
    EXPECT_NE(lost.error().message().find("key file is missing"), std::string::npos) << lost.error().message();
    EXPECT_FALSE(fs::exists(keyFile));
}

TEST_F(KeyFileStore, DamagedKeyFileIsReportedNeverReplaced) {
    fs::create_directories(state.root());
    { std::ofstream(keyFile, std::ios::binary) << "short"; }
    auto put = store.secureStorePut("a", secret);
    ASSERT_FALSE(put);
    EXPECT_NE(put.error().message().find("key file is damaged"), std::string::npos) << put.error().message();
    EXPECT_EQ(readText(keyFile), "short");
    EXPECT_FALSE(fs::exists(store.trustedDir() / "a.bin"));
}

TEST_F(KeyFileStore, EmptyPlaintextRoundTrips) {
    // The store refuses empty secrets, the protector itself handles them.
    auto sealed = protector->protect("n", {});
    ASSERT_TRUE(sealed);
    auto opened = protector->unprotect("n", *sealed);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(opened->empty());
}
