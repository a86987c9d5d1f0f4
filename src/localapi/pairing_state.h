#pragma once
// The local browser pairing: the one web origin this agent serves, its token, the
// count of wrong pairing codes and this run's six-digit code, under pairingLock.
// Pairing and restore set it; the server bridge sets the origin to its server's.
#include <mutex>
#include <shared_mutex>
#include <string>

namespace vorla::localapi {

class PairingState {
public:
    struct View {
        std::string pairedOrigin;
        std::string pairingToken;
    };

    // The origin and token as they stand (read under the shared lock).
    View read() const {
        std::shared_lock lock(pairingLock);
        return {pairedOrigin, pairingToken};
    }
    std::string origin() const {
        std::shared_lock lock(pairingLock);
        return pairedOrigin;
    }
    // The server bridge makes its server origin the paired origin; the token stays.
    void setOrigin(std::string origin) {
        std::unique_lock lock(pairingLock);
        pairedOrigin = std::move(origin);
    }

    mutable std::shared_mutex pairingLock;
    std::string pairedOrigin;
    std::string pairingToken;
    int pairingAttempts = 0;
    std::string localPairingCode;  // memory only: never logged, written or sent
};

}  // namespace vorla::localapi
