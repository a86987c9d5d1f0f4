// Links on a drive are never followed; the manual list file is private.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "keys/discovery.h"
#include "support/discovery_harness.h"

using namespace vorla;
using namespace vorla::test;
namespace fs = std::filesystem;

// Two links on the drive point at real key files kept outside it: a file link named like a key and
// a folder link standing in for the drive's .vorla folder. The empty scan shows that neither link
// is followed.
TEST(DiscoveryLinks, LinksNamedLikeKeysAreNotFollowed) {
    DiscoveryHarness h;
    fs::path elsewhere = h.temp.path() / "elsewhere";
    fs::path target = writeKeyFile(elsewhere, "Ann-VORLA-K-000001.vorla", "VORLA-K-000001");
    fs::path e = h.addDrive('E');
    fs::create_symlink(target, e / "Ann-VORLA-K-000001.vorla");
    fs::create_directory_symlink(elsewhere, e / ".vorla");
    // This key is written after the folder link exists, so the .vorla link now leads to a second
    // valid key that following links would expose.
    writeKeyFile(elsewhere, "Bob-VORLA-K-000002.vorla", "VORLA-K-000002");
    EXPECT_TRUE(h.scan().empty());

    // A drive that is a folder of its own still finds a real key beside the links.
    writeKeyFile(e, "Cid-VORLA-K-000003.vorla", "VORLA-K-000003");
    // Rescanning the same drive shows that links are skipped rather than ending the scan. Only the
    // regular file's key comes back.
    auto keys = h.scan();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keyUID, "VORLA-K-000003");
}

TEST(DiscoveryLinks, MediaFolderLinksAreNotPlaces) {
    TempDir temp;
    fs::create_directories(temp.path() / "media" / "USB");
    fs::create_directories(temp.path() / "other");
    // This media entry is a link to a real directory. It must not become a place, so only the real
    // USB folder is returned, with an ID built from its folder name.
    fs::create_directory_symlink(temp.path() / "other", temp.path() / "media" / "Link");
    auto places = MediaFolderMountSource({temp.path() / "media"}).portableScanMounts();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].driveID, "mount:USB");
}

TEST(ManualKeysFile, WrittenPrivate) {
    DiscoveryHarness h;
    fs::path a = writeKeyFile(h.temp.path() / "docs", "Ann-VORLA-K-000001.vorla", "VORLA-K-000001");
    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(a)));
    struct stat st {};
    ASSERT_EQ(::stat(h.discovery.manualKeysFile().c_str(), &st), 0);
    // Only the owner's read and write bits may be set. Every group and other permission bit must
    // be clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
