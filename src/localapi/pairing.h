#pragma once
// Origin pairing: a web origin earns the token of the guarded endpoints by
// presenting this run's six-digit code (/v1/pair, five wrong codes per run at
// most); the pairing survives restarts in "pairing.json"; the paired origin gets
// its token back without a code (/v1/restore).
#include <filesystem>

#include "frame/error.h"
#include "frame/logger.h"
#include "frame/state_dir.h"
#include "localapi/http_types.h"
#include "localapi/pairing_state.h"

namespace vorla::localapi {

class OriginPairing {
public:
    static constexpr int maxAttempts = 5;

    OriginPairing(PairingState& state, const StateDir& stateDir, Logger& log)
        : state_(state), stateDir_(stateDir), log_(log) {}

    std::filesystem::path pairingPath() const { return stateDir_.file("pairing.json"); }

    // Restores origin and token from the pairing file; silently nothing when the
    // file is missing or not acceptable.
    void loadPersistentPairing();

    // Writes the current origin and token to the pairing file (0600).
    Result<void> savePersistentPairing();

    void handlePair(ResponseWriter& w, const HttpRequest& request);
    void handleRestore(ResponseWriter& w, const HttpRequest& request);

private:
    PairingState& state_;
    const StateDir& stateDir_;
    Logger& log_;
};

}  // namespace vorla::localapi
