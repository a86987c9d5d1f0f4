/*
 * Tests LocalTrust's trustPortableLocal and promptPinLocal against a DiscoveryHarness that holds
 * one key file on a fake removable drive, with a FakeRunner answering the PIN dialog from queued
 * replies. Each test queues what the dialog returns, calls LocalTrust, and then checks several
 * things: the secure-store record under trustRecordName(scope, uid), the dialogs started, the log
 * lines and balloons, and the GUI inventory sequence. The fixture's LocalTrust reads h.origin and
 * serverOrigin through lambdas at call time, so a test can change either value before trusting.
 * The last test builds its own harness for each owner text.
 */
#include "trust/local_trust.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame/build_info.h"
#include "support/discovery_harness.h"

using namespace vorla;
using namespace vorla::test;
using ::testing::ElementsAre;
using ::testing::Pair;
namespace fs = std::filesystem;

namespace {

// Matches the uid written into the key file in SetUp. The "key not plugged in" case uses a
// different uid, so no key on the drives matches it.
const std::string kUID = "VORLA-K-000001";
// kPinTitle and kPinBody are the exact environment values the dialog must receive. The owner text
// inside the body also appears, quoted, in the PIN PROMPT log line.
const std::string kPinTitle = "VORLA Plenmark — PIN requis";
const std::string kPinBody =
    "Saisissez le PIN de votre VORLAKEY - Jean Dupont · VORLA-K-000001. Il ne sera demandé qu’une seule fois sur ce PC.";

// A key plugged in as drive E:, and the dashboard's trust command with the PIN
// dialog answered by the fake runner.
class LocalTrustTest : public ::testing::Test {
protected:
    // Runs before each test, so every LocalTrust call finds this key on drive E: unless the test
    // asks for another uid.
    void SetUp() override { writeKeyFile(h.addDrive('E'), "Jean-Dupont-VORLA-K-000001.vorla", kUID); }

    // The dialogs started so far (run, not spawned).
    std::vector<FakeRunner::Call> dialogs() const {
        // The runner records every call. Calls it spawned are left out, so only the dialogs that
        // were run and waited on are counted.
        std::vector<FakeRunner::Call> out;
        for (auto& c : h.runner.calls())
            if (!c.spawned) out.push_back(c);
        return out;
    }
    // A read error counts as "not stored" here, just like a missing record.
    bool recordStored(const std::string& scope) {
        auto r = h.store.secureStoreGet(trustRecordName(scope, kUID));
        return r && r->found;
    }
    // Passes both when the store folder was never created and when it exists but is empty.
    bool nothingStored() { return !fs::exists(h.store.trustedDir()) || fs::is_empty(h.store.trustedDir()); }

    DiscoveryHarness h;
    // Routes the PIN dialog through h.runner, so the queued replies are what the dialog returns.
    DialogPrompts prompts{h.runner, DialogPrompts::Style::WindowsForms};
    std::string serverOrigin = "https://server.example";
    // Both lambdas capture this and read the field on each call. Reassigning h.origin later in a
    // test, as the blank-origin test does, therefore takes effect.
    LocalTrust local{h.discovery, h.trust, prompts, h.notifier, h.log, h.changes,
                     [this] { return h.origin; }, [this] { return serverOrigin; }};
};

}  // namespace

TEST_F(LocalTrustTest, ProvenPinIsStoredAndReported) {
    h.scan();
    h.newLogLines();
    h.newBalloons();
    // The sequence is read after the scan, so the later +1 can only come from the trust call
    // itself.
    const auto seq = h.changes.guiInventorySeq();

    // Both the reply and the uid carry surrounding whitespace. Both are trimmed: the stored record
    // and the reported keyUID use the bare kUID.
    h.runner.queue("  12345678 \r\n");
    auto trusted = local.trustPortableLocal("  " + kUID + " ");
    ASSERT_TRUE(trusted) << trusted.error().message();
    EXPECT_EQ(trusted->keyUID, kUID);
    EXPECT_FALSE(trusted->alreadyTrusted);

    // The record is stored under the paired origin and holds the key's unlock material. A correct
    // PIN therefore yields exactly the unlock value the key was sealed with.
    auto record = h.store.secureStoreGet(trustRecordName(h.origin, kUID));
    ASSERT_TRUE(record && record->found);
    EXPECT_EQ(record->secret, sealedKey().unlock);

    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].env("VORLA_PROMPT_TITLE"), kPinTitle);
    EXPECT_EQ(shown[0].env("VORLA_PROMPT_TEXT"), kPinBody);
    EXPECT_THAT(h.newLogLines(), ElementsAre("PIN PROMPT OPEN mode=unlock owner=\"Jean Dupont · VORLA-K-000001\"",
                                             "VORLAKEY TRUSTED key=VORLA-K-000001 store=" + std::string(secureStoreLabel)));
    EXPECT_THAT(h.newBalloons(),
                ElementsAre(Pair("VORLA Plenmark", "Action requise : saisissez le PIN de votre VORLA KEY.")));
    EXPECT_EQ(h.changes.guiInventorySeq(), seq + 1);

    // The next scan sees the key as trusted; trusting again asks nothing.
    EXPECT_TRUE(h.scan()[0].trusted);
    // The record is now found, so no second dialog opens and the dialog count stays at one.
    auto again = local.trustPortableLocal(kUID);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->alreadyTrusted);
    EXPECT_EQ(dialogs().size(), 1u);
}

TEST_F(LocalTrustTest, AlreadyTrustedAsksNothing) {
    // The key is stored under the origin with a trailing slash. The lookup still finds it, so no
    // PIN dialog opens.
    h.trustKey(h.origin + "/", kUID);
    auto trusted = local.trustPortableLocal(kUID);
    ASSERT_TRUE(trusted) << trusted.error().message();
    EXPECT_TRUE(trusted->alreadyTrusted);
    EXPECT_TRUE(dialogs().empty());
    for (const auto& line : h.newLogLines()) EXPECT_EQ(line.find("PIN PROMPT"), std::string::npos) << line;
}

TEST_F(LocalTrustTest, FailuresStoreNothing) {
    struct Case {
        const char* name;
        std::string keyUID;
        std::function<void(FakeRunner&)> dialog;  // nullptr: no dialog may open
        std::string error;
    };
    // Every case shares one fixture and one store. A case with a null dialog must fail before any
    // dialog is started.
    const Case cases[] = {
        {"wrong PIN", kUID, [](FakeRunner& r) { r.queue("87654321"); }, "PIN VORLAKEY incorrect"},
        {"cancelled", kUID, [](FakeRunner& r) { r.queue(""); }, "approbation PIN annulee"},
        {"blank answer", kUID, [](FakeRunner& r) { r.queue(" \t\r\n"); }, "approbation PIN annulee"},
        {"dialog fails", kUID, [](FakeRunner& r) { r.queue("", 1); }, "approbation PIN annulee"},
        {"no PowerShell", kUID, [](FakeRunner& r) { r.queueNotStarted("not found"); }, "approbation PIN annulee"},
        {"key not plugged in", "VORLA-K-000002", nullptr, "VORLAKEY not present on removable media"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The runner's calls pile up across cases, so each case counts only the dialogs added
        // after this point.
        const std::size_t before = dialogs().size();
        if (c.dialog) c.dialog(h.runner);
        auto trusted = local.trustPortableLocal(c.keyUID);
        ASSERT_FALSE(trusted);
        EXPECT_EQ(trusted.error().message(), c.error);
        EXPECT_EQ(dialogs().size(), before + (c.dialog ? 1 : 0));
        // Checked after every case, so a failing case can never leave a partial record behind.
        EXPECT_TRUE(nothingStored());
    }
}

TEST_F(LocalTrustTest, BlankPairedOriginFallsBackToTheServerOrigin) {
    // An origin made only of spaces counts as missing, so the record goes under serverOrigin and
    // nothing goes under the blank scope.
    h.origin = "  ";
    h.runner.queue("12345678");
    ASSERT_TRUE(local.trustPortableLocal(kUID));
    EXPECT_TRUE(recordStored(serverOrigin));
    EXPECT_FALSE(recordStored("  "));
}

TEST_F(LocalTrustTest, StoreFailureIsWrapped) {
    // A file where the store folder should be: lookups fail (so the PIN is asked)
    // and so does the write.
    writeText(h.store.trustedDir(), "not a folder");
    h.runner.queue("12345678");
    auto trusted = local.trustPortableLocal(kUID);
    ASSERT_FALSE(trusted);
    const std::string& message = trusted.error().message();
    // Checks the prefix first, then the full text: the message must be the prefix plus the wrapped
    // cause's own message.
    EXPECT_EQ(message.rfind("impossible de memoriser ce poste: ", 0), 0u) << message;
    ASSERT_NE(trusted.error().cause(), nullptr);
    EXPECT_EQ(message, "impossible de memoriser ce poste: " + trusted.error().cause()->message());
    for (const auto& line : h.newLogLines()) EXPECT_EQ(line.find("TRUSTED"), std::string::npos) << line;
}

// An owner text that is empty or only spaces drops the " - owner" part from the body; any other
// owner text is inserted as given.
TEST(PromptPinLocal, LabelFollowsTheOwnerText) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ann", "Saisissez le PIN de votre VORLAKEY - Ann. Il ne sera demandé qu’une seule fois sur ce PC."},
        {"  ", "Saisissez le PIN de votre VORLAKEY. Il ne sera demandé qu’une seule fois sur ce PC."},
        {"", "Saisissez le PIN de votre VORLAKEY. Il ne sera demandé qu’une seule fois sur ce PC."},
    };
    for (const auto& [owner, body] : cases) {
        // A fresh harness for each case keeps the runner's call list at exactly the balloon
        // followed by the dialog.
        DiscoveryHarness h;
        DialogPrompts prompts{h.runner, DialogPrompts::Style::WindowsForms};
        LocalTrust local{h.discovery, h.trust, prompts, h.notifier, h.log, h.changes,
                         [] { return std::string(); }, [] { return std::string(); }};
        // Only the outer spaces are trimmed from the PIN; the spaces inside it are kept.
        h.runner.queue(" pin with spaces inside ");
        auto pin = local.promptPinLocal(owner);
        ASSERT_TRUE(pin);
        EXPECT_EQ(*pin, "pin with spaces inside");
        auto calls = h.runner.calls();
        ASSERT_EQ(calls.size(), 2u);  // the balloon, then the dialog
        EXPECT_EQ(calls[1].env("VORLA_PROMPT_TEXT"), body) << owner;
        EXPECT_THAT(h.newLogLines(), ElementsAre("PIN PROMPT OPEN mode=unlock owner=\"" + owner + "\""));
    }
}
