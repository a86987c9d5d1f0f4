/*
 * Tests key discovery through DiscoveryHarness, which supplies fake mounts, trust store,
 * protector, log, notifier, change counter and process runner. A scan looks at the root and the
 * .vorla folder of each mount, then at manually added paths. It keeps only files whose name
 * carries a matching key_uid, that parse, meet the size rule and use a supported version. Each
 * scan is compared with the previous one to log DETECTED, REMOVED and TRUST CHANGED lines, raise
 * balloons and bump the GUI inventory sequence. Manual paths are kept in a sorted JSON list, and
 * the file picker is run through PowerShell.
 */
#include "support/files.h"
#include "frame/helpers.h"
#include "keys/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frame/build_info.h"
#include "frame/log_format.h"
#include "support/discovery_harness.h"

using namespace vorla;
using namespace vorla::test;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

namespace {

const std::string kUID1 = "VORLA-K-000001";
const std::string kUID2 = "VORLA-K-000002";
const std::string kUID3 = "VORLA-K-000003";
// Balloon text appended to the UID when a key is first seen without trust.
const std::string kLockedText = " · clé détectée mais verrouillée. Saisissez le PIN dans VORLA Plenmark.";

// Expected publicHash form: SHA-256 of the DER public key, in uppercase hex.
std::string upperHexSha256(const Bytes& bytes) {
    auto digest = *platform::sha256(bytes);
    return hexUpper(digest.data(), digest.size());
}

// Reduces scan results to their paths so that order can be checked in one assertion.
std::vector<std::string> paths(const std::vector<FoundKey>& keys) {
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.path);
    return out;
}

// Each test gets a fresh harness, with no earlier scan to compare against.
class Discovery : public ::testing::Test {
protected:
    DiscoveryHarness h;
};

}  // namespace

TEST(FoundKeyJSON, MembersInOrderEmptyOnesLeftOut) {
    // Aggregate order is keyUID, filename, driveID, mount, path, trusted, ownerHint, publicHash,
    // manual.
    FoundKey full{"VORLA-K-000001", "Ann-VORLA-K-000001.vorla", "manual", "/m", "/m/Ann-VORLA-K-000001.vorla", true,
                  "Ann", "AB", true};
    EXPECT_EQ(foundKeyJSON(full).dump(),
              R"({"key_uid":"VORLA-K-000001","filename":"Ann-VORLA-K-000001.vorla","drive_id":"manual","mount":"/m",)"
              R"("path":"/m/Ann-VORLA-K-000001.vorla","trusted":true,"owner_hint":"Ann","public_hash":"AB","manual":true})");
    // With only the first three members set, empty strings and a false manual are left out of the
    // JSON, but trusted always appears.
    FoundKey bare{"VORLA-K-000001", "VORLA-K-000001.vlkey", "letter:E"};
    EXPECT_EQ(foundKeyJSON(bare).dump(),
              R"({"key_uid":"VORLA-K-000001","filename":"VORLA-K-000001.vlkey","drive_id":"letter:E","trusted":false})");
}

TEST(CleanKeyPath, TrimsAndNormalises) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {" /a//b/./c/../k.vorla \n", "/a/b/k.vorla"},
        {"/a/b/", "/a/b"},
        {"/", "/"},
    };
    // The expected value goes through make_preferred, so the same cases hold with native
    // separators on Windows; the root "/" keeps its slash while other trailing slashes go.
    for (const auto& [in, want] : cases) EXPECT_EQ(cleanKeyPath(in), utf8(StateDir::pathFromUtf8(want).make_preferred())) << in;
}

TEST(DriveLetters, OnlyDToMThatExist) {
    DriveLetterMountSource source;
    std::vector<std::string> asked;
    // Replaces the directory probe; every letter except F is reported present.
    source.isDirectory = [&](const std::string& root) {
        asked.push_back(root);
        return root != "F:\\";
    };
    auto places = source.portableScanMounts();
    // Letters D to M are probed in order, ten in all, and the missing F leaves nine places.
    ASSERT_EQ(asked.size(), 10u);
    EXPECT_EQ(asked.front(), "D:\\");
    EXPECT_EQ(asked.back(), "M:\\");
    ASSERT_EQ(places.size(), 9u);
    EXPECT_EQ(places[0].driveID, "letter:D");
    EXPECT_EQ(places[0].mount, "D:\\");
    EXPECT_EQ(places[1].driveID, "letter:E");
    EXPECT_EQ(places[8].driveID, "letter:M");
}

TEST(MediaFolders, EverySubfolderIsAPlace) {
    TempDir temp;
    fs::create_directories(temp.path() / "media" / "USB B");
    fs::create_directories(temp.path() / "media" / "A");
    writeText(temp.path() / "media" / "not-a-folder", "x");
    fs::create_directories(temp.path() / "run" / "C");
    // Missing roots and plain files are skipped. Roots keep their given order, and within a root
    // subfolders come out by name (A before USB B), each with driveID mount: plus the folder name.
    MediaFolderMountSource source({temp.path() / "media", temp.path() / "missing", temp.path() / "run"});
    auto places = source.portableScanMounts();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].driveID, "mount:A");
    EXPECT_EQ(places[0].mount, utf8(temp.path() / "media" / "A"));
    EXPECT_EQ(places[1].driveID, "mount:USB B");
    EXPECT_EQ(places[2].driveID, "mount:C");
}

TEST_F(Discovery, EmptyScanCountsOnlyTheFirstTime) {
    EXPECT_TRUE(h.scan().empty());
    // The first scan counts as a change even when empty, because there is no earlier inventory; an
    // identical second scan does not.
    EXPECT_EQ(h.changes.guiInventorySeq(), 1u);
    EXPECT_TRUE(h.scan().empty());
    EXPECT_EQ(h.changes.guiInventorySeq(), 1u);
    EXPECT_TRUE(h.newLogLines().empty());
    EXPECT_TRUE(h.newBalloons().empty());
}

TEST_F(Discovery, ListsRootAndVorlaFolderCopiesAndFindsTheVorlaOne) {
    fs::path e = h.addDrive('E');
    fs::path f = h.addDrive('F');
    fs::path rootCopy = writeKeyFile(e, "Jean-Dupont-VORLA-K-000001.vorla", kUID1);
    fs::path folderCopy = writeKeyFile(e / ".vorla", "Jean-Dupont-VORLA-K-000001.vorla", kUID1);
    fs::path legacy = writeKeyFile(f, "VORLA-K-000002.vlkey", kUID2);
    // Trust is recorded per origin and UID, so only VORLA-K-000002 is trusted here.
    h.trustKey(h.origin, kUID2);

    auto keys = h.scan();
    ASSERT_EQ(keys.size(), 3u);
    // Within a drive, the .vorla folder copy comes before the root copy, and drives follow mount
    // order. Both copies of one UID are listed.
    EXPECT_THAT(paths(keys), ElementsAre(utf8(folderCopy), utf8(rootCopy), utf8(legacy)));

    const FoundKey& k = keys[0];
    EXPECT_EQ(k.keyUID, kUID1);
    EXPECT_EQ(k.filename, "Jean-Dupont-VORLA-K-000001.vorla");
    EXPECT_EQ(k.driveID, "letter:E");
    EXPECT_EQ(k.mount, utf8(e));
    // The owner hint is the file name part before the UID, with hyphens turned into spaces; a bare
    // .vlkey name gives an empty hint.
    EXPECT_EQ(k.ownerHint, "Jean Dupont");
    EXPECT_FALSE(k.trusted);
    EXPECT_FALSE(k.manual);
    EXPECT_EQ(k.publicHash, upperHexSha256(sealedKey().publicKeyDer));
    EXPECT_EQ(keys[2].driveID, "letter:F");
    EXPECT_EQ(keys[2].ownerHint, "");
    EXPECT_TRUE(keys[2].trusted);

    auto found = h.discovery.findPortableKey(kUID1);
    ASSERT_TRUE(found) << found.error().message();
    // findPortableKey hands out the first listed copy, the one in the .vorla folder.
    EXPECT_EQ(found->key.path, utf8(folderCopy));
    EXPECT_EQ(found->payload.keyUid, kUID1);
    EXPECT_EQ(found->payload.encryptedPrivateJwk, sealedKey().payload.encryptedPrivateJwk);

    // The UID match is exact and case-sensitive; lowercase and empty UIDs fail with the same
    // message as an unknown UID.
    for (const char* uid : {"VORLA-K-000009", "vorla-k-000001", ""}) {
        auto missing = h.discovery.findPortableKey(uid);
        ASSERT_FALSE(missing) << uid;
        EXPECT_EQ(missing.error().message(), "VORLAKEY not present on removable media");
    }
}

TEST_F(Discovery, SkipsWhatIsNotAUsableKeyFile) {
    fs::path e = h.addDrive('E');
    writeKeyFile(e, "Ann-VORLA-K-000001.vorla", kUID1);
    fs::create_directories(e / "Dir-VORLA-K-000002.vorla");                 // a folder named like a key
    writeKeyFile(e / "Dir-VORLA-K-000002.vorla", "Ann-VORLA-K-000002.vorla", kUID2);  // not searched
    writeKeyFile(e, "Ann-VORLA-K-000003.vorla", kUID2);                      // name and key_uid disagree
    writeKeyFile(e, "notes.vorla", kUID3);                                   // not a key file name
    writeKeyFile(e, "Ann-VORLA-K-000008.VORLA", "VORLA-K-000008");           // extension in capitals
    writeText(e / "Bad-VORLA-K-000004.vorla", std::string(150, '{'));         // damaged
    writeText(e / "Tiny-VORLA-K-000005.vorla", "{}");                         // too small
    writeKeyFile(e / "sub", "Ann-VORLA-K-000006.vorla", "VORLA-K-000006");   // deeper than .vorla
    // Only the version differs from a valid sealed key, so the version check alone excludes this
    // file.
    PortablePayload v2 = sealedKey().payload;
    v2.keyUid = "VORLA-K-000007";
    v2.version = 2;
    writeText(e / "Ann-VORLA-K-000007.vorla", serializePortablePayload(v2));  // unsupported version

    auto keys = h.scan();
    // Only the first file passes every filter.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keyUID, kUID1);
}

TEST_F(Discovery, UnreachablePlacesAreSkipped) {
    // A mount whose folder does not exist must not stop the scan.
    h.mounts.mounts.push_back({"letter:D", utf8(h.temp.path() / "no-such-drive")});
    fs::path e = h.addDrive('E');
    // A .vorla that is a file, not a folder, is skipped while the drive root is still searched.
    writeText(e / ".vorla", "a file, not a folder");
    writeKeyFile(e, "Ann-VORLA-K-000001.vorla", kUID1);
    EXPECT_EQ(h.scan().size(), 1u);
}

TEST_F(Discovery, FirstScanAnnouncesLockedKeysOnly) {
    fs::path e = h.addDrive('E');
    writeKeyFile(e, "Ann-VORLA-K-000001.vorla", kUID1);
    writeKeyFile(e, "VORLA-K-000002.vlkey", kUID2);
    h.trustKey(h.origin, kUID2);
    h.scan();
    // Volumes appear quoted the same way %q quotes them in log lines.
    const std::string vol = quoteText(utf8(e));
    EXPECT_THAT(h.newLogLines(),
                UnorderedElementsAre(
                    "VORLAKEY DETECTED key=VORLA-K-000001 file=\"Ann-VORLA-K-000001.vorla\" volume=" + vol + " trusted=false",
                    "VORLAKEY DETECTED key=VORLA-K-000002 file=\"VORLA-K-000002.vlkey\" volume=" + vol + " trusted=true"));
    // Both keys are logged in any order, but on the first scan only the untrusted key raises a
    // balloon.
    EXPECT_THAT(h.newBalloons(), ElementsAre(Pair("VORLA KEY · PIN requis", kUID1 + kLockedText)));
    EXPECT_EQ(h.changes.guiInventorySeq(), 1u);

    h.scan();  // nothing changed
    EXPECT_TRUE(h.newLogLines().empty());
    EXPECT_TRUE(h.newBalloons().empty());
    EXPECT_EQ(h.changes.guiInventorySeq(), 1u);
}

TEST_F(Discovery, ReportsArrivalsRemovalsAndTrustChanges) {
    fs::path e = h.addDrive('E');
    fs::path key1 = writeKeyFile(e, "Ann-VORLA-K-000001.vorla", kUID1);
    h.scan();
    h.newLogLines();
    h.newBalloons();
    const std::string vol = quoteText(utf8(e));

    // Renamed so that the name no longer matches its key_uid: gone.
    fs::rename(key1, e / "Ann-VORLA-K-000009.vorla");
    EXPECT_TRUE(h.scan().empty());
    // The renamed file no longer matches its key_uid, so it drops out and counts as a removal.
    EXPECT_THAT(h.newLogLines(), ElementsAre("VORLAKEY REMOVED key=VORLA-K-000001 volume=" + vol));
    EXPECT_THAT(h.newBalloons(), ElementsAre(Pair("VORLA KEY déconnectée", kUID1)));
    EXPECT_EQ(h.changes.guiInventorySeq(), 2u);

    // A trusted key plugged in.
    fs::path f = h.addDrive('F');
    writeKeyFile(f, "VORLA-K-000002.vlkey", kUID2);
    h.trustKey(h.origin, kUID2);
    h.scan();
    EXPECT_THAT(h.newLogLines(), ElementsAre("VORLAKEY DETECTED key=VORLA-K-000002 file=\"VORLA-K-000002.vlkey\" volume=" +
                                             quoteText(utf8(f)) + " trusted=true"));
    // A key that arrives already trusted on a later scan gets the ready balloon, unlike a trusted
    // key on the first scan.
    EXPECT_THAT(h.newBalloons(), ElementsAre(Pair("VORLA KEY prête", kUID2 + " · clé détectée et déverrouillée")));
    EXPECT_EQ(h.changes.guiInventorySeq(), 3u);

    // Trust given, then withdrawn.
    writeKeyFile(e, "Ann-VORLA-K-000001.vorla", kUID1);
    // The key comes back untrusted; its output is drained so that only the trust change is checked
    // next.
    h.scan();
    h.newLogLines();
    h.newBalloons();
    h.trustKey(h.origin, kUID1);
    h.scan();
    EXPECT_THAT(h.newLogLines(), ElementsAre("VORLAKEY TRUST CHANGED key=VORLA-K-000001 volume=" + vol + " trusted=true"));
    EXPECT_THAT(h.newBalloons(),
                ElementsAre(Pair("VORLA KEY prête", kUID1 + " · PIN validé, clé prête pour l'authentification")));
    // Deleting the trust record straight from the store withdraws trust, and the next scan reports
    // it.
    ASSERT_TRUE(h.store.secureStoreDelete(trustRecordName(h.origin, kUID1)));
    h.scan();
    EXPECT_THAT(h.newLogLines(), ElementsAre("VORLAKEY TRUST CHANGED key=VORLA-K-000001 volume=" + vol + " trusted=false"));
    EXPECT_THAT(h.newBalloons(),
                ElementsAre(Pair("VORLA KEY · PIN requis", kUID1 + " · la clé doit être déverrouillée avant utilisation")));
    // Sequence trace: 3 after F's key arrived, 4 when E's key returned, 5 when trust was given and
    // 6 when it was withdrawn.
    EXPECT_EQ(h.changes.guiInventorySeq(), 6u);

    // Trust follows the paired origin read at the start of each scan.
    h.origin = "https://other.example";
    h.trustKey(h.origin, kUID1);
    auto keys = h.scan();
    EXPECT_TRUE(keys[0].trusted);
    // keys[1] is the F drive key, because drive E is listed before F.
    EXPECT_FALSE(keys[1].trusted) << "VORLA-K-000002 is trusted for the first origin only";

    // The drive unplugged, then plugged back in.
    h.newLogLines();
    h.newBalloons();
    // Removing F's folder makes the mount unreachable, so its key is reported removed.
    fs::remove_all(f);
    h.scan();
    EXPECT_THAT(h.newLogLines(), ElementsAre("VORLAKEY REMOVED key=VORLA-K-000002 volume=" + quoteText(utf8(f))));
    EXPECT_THAT(h.newBalloons(), ElementsAre(Pair("VORLA KEY déconnectée", kUID2)));
    writeKeyFile(f, "VORLA-K-000002.vlkey", kUID2);
    // Trust for VORLA-K-000002 belongs to the first origin only, so under the new origin it
    // returns locked and gets the PIN balloon.
    h.scan();
    EXPECT_THAT(h.newLogLines(), ElementsAre("VORLAKEY DETECTED key=VORLA-K-000002 file=\"VORLA-K-000002.vlkey\" volume=" +
                                             quoteText(utf8(f)) + " trusted=false"));
    EXPECT_THAT(h.newBalloons(), ElementsAre(Pair("VORLA KEY · PIN requis", kUID2 + kLockedText)));
}

TEST_F(Discovery, AFileReplacedAfterTheScanIsNotHandedOut) {
    // findPortableKey reads the chosen file again; if it has meanwhile become
    // another key, that key must not come back under the identifier asked for.
    fs::path path = writeKeyFile(h.addDrive('E'), "Ann-VORLA-K-000001.vorla", kUID1);
    h.trustKey(h.origin, kUID1);
    // The trust lookup runs after the scan has read the file: swap it there.
    h.protector.beforeUnprotect = [&] {
        PortablePayload other = sealedKey().payload;
        other.keyUid = kUID2;
        writeText(path, serializePortablePayload(other));
    };
    auto found = h.discovery.findPortableKey(kUID1);
    ASSERT_FALSE(found);
    // The reread finds kUID2 inside a file named for kUID1 and reports it as absent, not as
    // another key.
    EXPECT_EQ(found.error().message(), "VORLAKEY not present on removable media");
}

namespace {

}  // namespace

TEST_F(Discovery, ManualKeysAreListedAfterDrives) {
    fs::path e = h.addDrive('E');
    fs::path onDrive = writeKeyFile(e, "Ann-VORLA-K-000001.vorla", kUID1);
    fs::path elsewhere = writeKeyFile(h.temp.path() / "docs", "Bob-VORLA-K-000002.vorla", kUID2);
    fs::path misnamed = writeKeyFile(h.temp.path() / "docs", "key.vorla", kUID3);
    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(elsewhere)));
    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(onDrive)));
    // The name is checked only during a scan, so the misnamed file is stored but never listed.
    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(misnamed))) << "the name is not examined when adding";

    auto keys = h.scan();
    // The manual path to the drive copy duplicates it, so it is listed once, as a drive key.
    ASSERT_EQ(keys.size(), 2u) << "the drive copy once; the misnamed file never";
    EXPECT_EQ(keys[0].driveID, "letter:E");
    EXPECT_FALSE(keys[0].manual);
    EXPECT_EQ(keys[1].keyUID, kUID2);
    EXPECT_EQ(keys[1].driveID, "manual");
    // A manual key's mount is its parent folder and its driveID is manual, and manual keys come
    // after every drive key.
    EXPECT_EQ(keys[1].mount, utf8(h.temp.path() / "docs"));
    EXPECT_EQ(keys[1].path, utf8(elsewhere));
    EXPECT_EQ(keys[1].ownerHint, "Bob");
    EXPECT_TRUE(keys[1].manual);
}

TEST_F(Discovery, AddingTheSameFileAgainChangesNothing) {
    fs::path docs = h.temp.path() / "Docs";
    fs::path a = writeKeyFile(docs, "Ann-VORLA-K-000001.vorla", kUID1);
    fs::path b = writeKeyFile(docs, "Bob-VORLA-K-000002.vorla", kUID2);
    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(b)));
    // Surrounding spaces are trimmed before storing.
    ASSERT_TRUE(h.discovery.addManualKeyPath("  " + utf8(a) + "  "));
    const std::string written = test::readFile(h.discovery.manualKeysFile());
    // b was added first but a is written first, since the list is kept sorted.
    EXPECT_EQ(written, nlohmann::json({utf8(a), utf8(b)}).dump(2)) << "sorted, two-space indentation";

    std::string upper = utf8(a);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Dot segments normalise back to a, so adding it again changes nothing.
    fs::path dotted = docs / "." / ".." / "Docs" / "Ann-VORLA-K-000001.vorla";
    std::vector<std::string> agains{utf8(a), utf8(dotted)};
    // Letter case only differs on systems whose file names ignore it (Windows).
    if (fs::exists(StateDir::pathFromUtf8(upper))) agains.push_back(upper);
    for (const std::string& again : agains) {
        EXPECT_TRUE(h.discovery.addManualKeyPath(again)) << again;
        // Each repeat succeeds and leaves the written file byte for byte unchanged.
        EXPECT_EQ(test::readFile(h.discovery.manualKeysFile()), written) << again;
    }
}

TEST_F(Discovery, DeletedManualEntryIsIgnoredThenDropped) {
    fs::path docs = h.temp.path() / "docs";
    fs::path a = writeKeyFile(docs, "Ann-VORLA-K-000001.vorla", kUID1);
    fs::path b = writeKeyFile(docs, "Bob-VORLA-K-000002.vorla", kUID2);
    fs::path c = writeKeyFile(docs, "Cid-VORLA-K-000003.vorla", kUID3);
    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(a)));
    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(b)));
    fs::remove(a);
    // Reading filters out the deleted file without rewriting the list.
    EXPECT_THAT(h.discovery.manualKeyPaths(), ElementsAre(utf8(b)));
    auto keys = h.scan();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keyUID, kUID2);
    // A scan ignores the missing entry but writes nothing, so the stale path is still on disk.
    EXPECT_NE(test::readFile(h.discovery.manualKeysFile()).find("Ann-"), std::string::npos) << "a scan writes nothing";

    ASSERT_TRUE(h.discovery.addManualKeyPath(utf8(c)));
    // The next add rewrites the list with only the surviving and new entries, dropping the deleted
    // one.
    EXPECT_EQ(test::readFile(h.discovery.manualKeysFile()), nlohmann::json({utf8(b), utf8(c)}).dump(2));
}

TEST_F(Discovery, ManualListIsReadTolerantly) {
    fs::path a = writeKeyFile(h.temp.path() / "docs", "Ann-VORLA-K-000001.vorla", kUID1);
    const std::string p = nlohmann::json(utf8(a)).dump();
    const std::string spaced = nlohmann::json("  " + utf8(a) + " ").dump();
    // Anything that is not a JSON array made only of strings yields nothing: one number discards
    // the whole list. Entries are trimmed, blanks and missing files dropped, and duplicates
    // merged.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"not json", {}},
        {"{\"a\": 1}", {}},
        {"[" + p + ", 3]", {}},
        {"[" + p + ", " + spaced + ", \"\", \"   \", " + p + "]", {utf8(a)}},
        {"[\"/no/such/file.vorla\", " + p + "]", {utf8(a)}},
    };
    EXPECT_TRUE(h.discovery.manualKeyPaths().empty()) << "no file";
    for (const auto& [text, want] : cases) {
        writeText(h.discovery.manualKeysFile(), text);
        EXPECT_EQ(h.discovery.manualKeyPaths(), want) << text;
    }
}

TEST_F(Discovery, AddingRefusesWhatIsNotAKeyFile) {
    fs::path docs = h.temp.path() / "docs";
    writeText(docs / "small.vorla", "{}");
    writeText(docs / "text.vorla", std::string(120, 'x'));
    const std::pair<std::string, std::string> cases[] = {
        {"", "fichier VORLA KEY vide"},
        {" \t ", "fichier VORLA KEY vide"},
        {utf8(docs / "small.vorla"), "invalid VORLA key size"},
        {utf8(docs / "text.vorla"), "key content is not JSON"},
    };
    for (const auto& [path, message] : cases) {
        auto added = h.discovery.addManualKeyPath(path);
        ASSERT_FALSE(added) << path;
        EXPECT_EQ(added.error().message(), message);
    }
    auto missing = h.discovery.addManualKeyPath(utf8(docs / "missing.vorla"));
    EXPECT_FALSE(missing);
    // No refused add, including a missing file, creates the manual list file.
    EXPECT_FALSE(fs::exists(h.discovery.manualKeysFile()));
}

TEST(ManualPick, RunsThePickerAndReturnsItsAnswer) {
    DiscoveryHarness h;
    // The picker's answer arrives with padding and CRLF, which are trimmed from the result.
    h.runner.queue("  C:\\Clés\\Ann-VORLA-K-000001.vorla \r\n");
    auto picked = h.discovery.manualPickKey();
    ASSERT_TRUE(picked) << picked.error().message();
    EXPECT_EQ(*picked, "C:\\Clés\\Ann-VORLA-K-000001.vorla");

    auto calls = h.runner.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& spec = calls[0].spec;
    EXPECT_FALSE(calls[0].spawned);
    EXPECT_EQ(spec.program, "powershell.exe");
    // Five fixed options, with the script as the sixth and last argument.
    ASSERT_EQ(spec.args.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(spec.args.begin(), spec.args.end() - 1),
              (std::vector<std::string>{"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command"}));
    const std::string& script = spec.args[5];
    // These fragments fix the dialog title, file filter, single existing-file selection and an
    // invisible 1x1 topmost form.
    for (const char* part : {"'Ajouter une VORLA KEY'",
                             "'VORLA KEY (*.vorla;*.vlkey)|*.vorla;*.vlkey|Tous les fichiers (*.*)|*.*'",
                             "Multiselect = $false", "CheckFileExists = $true", "RestoreDirectory = $true",
                             "ShowInTaskbar = $false", "Opacity = 0", "TopMost = $true", "Size(1, 1)",
                             "function Write-Answer"}) {
        EXPECT_NE(script.find(part), std::string::npos) << part;
    }
    EXPECT_TRUE(spec.extraEnv.empty());
    EXPECT_TRUE(spec.mergeStderr);
    // No extra environment, stderr merged into the output and no timeout, so the dialog waits as
    // long as the user needs.
    EXPECT_FALSE(spec.timeout);
}

TEST(ManualPick, CancelledOrFailedPicksAreCancelled) {
    // Empty output, blank output, a nonzero exit and a process that never started all end as the
    // same cancellation.
    const std::function<void(FakeRunner&)> outcomes[] = {
        [](FakeRunner& r) { r.queue(""); },
        [](FakeRunner& r) { r.queue(" \r\n"); },
        [](FakeRunner& r) { r.queue("Exception: boom", 1); },
        [](FakeRunner& r) { r.queueNotStarted("powershell.exe not found"); },
    };
    for (const auto& outcome : outcomes) {
        DiscoveryHarness h;
        outcome(h.runner);
        auto picked = h.discovery.manualPickKey();
        ASSERT_FALSE(picked);
        EXPECT_EQ(picked.error().message(), "sélection annulée");
    }
    // Without a picker on this system nothing is started.
    DiscoveryHarness h;
    // With PickerStyle::Unavailable the call refuses at once, and the runner is never called.
    KeyDiscovery noPicker(h.state, h.mounts, h.trust, [] { return std::string(); }, h.log, h.notifier, h.changes,
                          h.runner, KeyDiscovery::PickerStyle::Unavailable);
    auto picked = noPicker.manualPickKey();
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().message(), "sélection annulée");
    EXPECT_TRUE(h.runner.calls().empty());
}

TEST_F(Discovery, AFileRewrittenInPlaceIsReadAgain) {
    auto e = h.addDrive('E');
    auto path = writeKeyFile(e, "Ann-VORLA-K-000301.vorla", "VORLA-K-000301");
    ASSERT_EQ(h.scan().size(), 1u);
    // Same path, other content: another key_uid (the name no longer agrees), then damage.
    writeKeyFile(e, "Ann-VORLA-K-000301.vorla", "VORLA-K-000302");
    // The path is unchanged but its content now names another UID, so the scan must read the file
    // again rather than reuse the earlier result.
    EXPECT_TRUE(h.scan().empty());
    writeKeyFile(e, "Ann-VORLA-K-000301.vorla", "VORLA-K-000301");
    ASSERT_EQ(h.scan().size(), 1u);
    std::string text = test::readFile(path);
    text[0] = '[';
    writeText(path, text);
    // Replacing the opening brace leaves invalid JSON, so the same path drops out again.
    EXPECT_TRUE(h.scan().empty());
}
