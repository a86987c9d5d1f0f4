#pragma once
// Trusting a key on this PC from the dashboard: the PIN is asked once in the PIN
// dialog, proven against the key file, and its unlock material kept as the key's
// trust record, so the key signs without a PIN from then on.
#include <functional>
#include <string>
#include <string_view>

#include "desktop/dialogs.h"
#include "frame/change_counter.h"
#include "frame/error.h"
#include "frame/logger.h"
#include "frame/notifier.h"
#include "keys/discovery.h"
#include "trust/trust_records.h"

namespace vorla {

class LocalTrust {
public:
    // `pairedOrigin` and `configuredServerOrigin` read those origins under their own
    // locks; the trust scope is the paired origin, or the server's when it is blank.
    LocalTrust(KeyDiscovery& discovery, TrustRecords& trust, DialogPrompts& dialogs, Notifier& notifier, Logger& log,
               ChangeCounter& changes, std::function<std::string()> pairedOrigin,
               std::function<std::string()> configuredServerOrigin)
        : discovery_(discovery),
          trust_(trust),
          dialogs_(dialogs),
          notifier_(notifier),
          log_(log),
          changes_(changes),
          pairedOrigin_(std::move(pairedOrigin)),
          configuredServerOrigin_(std::move(configuredServerOrigin)) {}

    // promptPinLocal: announces and opens the PIN dialog for the key of `owner`; the
    // PIN without surrounding white space, or "approbation PIN annulee". The caller
    // wipes the PIN once used.
    Result<std::string> promptPinLocal(std::string_view owner);

    struct Trusted {
        std::string keyUID;
        bool alreadyTrusted = false;  // trusted before: nothing was asked or written
    };
    // trustPortableLocal: makes the plugged-in key trusted for this PC's trust scope.
    // Errors of findPortableKey, promptPinLocal and derivePortableUnlock as they are;
    // "impossible de memoriser ce poste: %w" when the record cannot be stored.
    // Nothing is stored unless the PIN opened the key.
    Result<Trusted> trustPortableLocal(std::string_view keyUID);

private:
    KeyDiscovery& discovery_;
    TrustRecords& trust_;
    DialogPrompts& dialogs_;
    Notifier& notifier_;
    Logger& log_;
    ChangeCounter& changes_;
    std::function<std::string()> pairedOrigin_;
    std::function<std::string()> configuredServerOrigin_;
};

}  // namespace vorla
