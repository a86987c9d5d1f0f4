/*
 * Trusts a plugged-in key on this PC. It finds the key and picks the trust scope, and returns
 * early when a record of the right size exists. Otherwise it asks for the PIN, derives the unlock
 * material and stores it in the secure store.
 */
#include "trust/local_trust.h"

#include "frame/build_info.h"
#include "frame/command.h"
#include "frame/secret.h"
#include "keys/portable_crypto.h"

namespace vorla {

Result<std::string> LocalTrust::promptPinLocal(std::string_view owner) {
    std::string label = "VORLAKEY";
    if (!trimSpace(owner).empty()) label.append(" - ").append(owner);
    log_.logf("PIN PROMPT OPEN mode=unlock owner=%q", owner);
    notifier_.notifyKeyEvent("VORLA Plenmark", "Action requise : saisissez le PIN de votre VORLA KEY.");

    auto answer = dialogs_.windowsSecretPrompt(
        "VORLA Plenmark — PIN requis",
        "Saisissez le PIN de votre " + label + ". Il ne sera demandé qu’une seule fois sur ce PC.");
    if (!answer) return fail("approbation PIN annulee");
    std::string pin = trimSpace(*answer);
    // The raw answer is wiped once its trimmed copy is taken. An all-space answer counts as
    // cancelled.
    secureWipe(*answer);
    if (pin.empty()) return fail("approbation PIN annulee");
    return pin;
}

Result<LocalTrust::Trusted> LocalTrust::trustPortableLocal(std::string_view rawKeyUID) {
    const std::string keyUID = trimSpace(rawKeyUID);
    auto located = discovery_.findPortableKey(keyUID);
    if (!located) return fail(located.error());

    std::string scope = pairedOrigin_ ? pairedOrigin_() : std::string();
    // Falls back to the configured server origin, and stays empty when both are blank.
    if (trimSpace(scope).empty()) scope = configuredServerOrigin_ ? configuredServerOrigin_() : std::string();

    auto lookup = trust_.trustedUnlock(scope, keyUID);
    // A lookup error or a wrong-size record does not count as trusted: the PIN is asked again and
    // the record rewritten.
    if (lookup && lookup->found && lookup->unlock.size() == kUnlockSize) return Trusted{keyUID, true};

    auto pin = promptPinLocal(trimSpace(located->key.ownerHint + " · " + keyUID));
    if (!pin) return fail(pin.error());
    auto unlock = derivePortableUnlock(*pin, located->payload);
    // Wiped before the result is checked, so a failed derivation wipes it too.
    secureWipe(*pin);
    if (!unlock) return fail(unlock.error());

    if (auto stored = trust_.store().secureStorePut(trustRecordName(scope, keyUID), *unlock); !stored) {
        return fail(Error::wrap("impossible de memoriser ce poste: ", stored.error()));
    }
    log_.logf("VORLAKEY TRUSTED key=%s store=%s", keyUID, secureStoreLabel);
    changes_.notifyGUIInventoryChange();
    return Trusted{keyUID, false};
}

}  // namespace vorla
