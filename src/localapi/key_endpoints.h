#pragma once
// The key endpoints of the local browser API: /v1/status for every origin; behind
// the origin-token guard /v1/scan, /v1/read, /v1/sign, /v1/trust, /v1/untrust.
// Signing here never asks for a PIN: only keys this PC trusts for the paired
// origin sign.
#include "frame/logger.h"
#include "keys/discovery.h"
#include "localapi/http_types.h"
#include "localapi/pairing_state.h"
#include "trust/secure_store.h"
#include "trust/trust_records.h"

namespace vorla::localapi {

class KeyEndpoints {
public:
    KeyEndpoints(PairingState& pairing, KeyDiscovery& discovery, TrustRecords& trust, SecureStore& store, Logger& log)
        : pairing_(pairing), discovery_(discovery), trust_(trust), store_(store), log_(log) {}

    void handleStatus(ResponseWriter& w, const HttpRequest& request);
    void handleScan(ResponseWriter& w, const HttpRequest& request);
    void handleRead(ResponseWriter& w, const HttpRequest& request);
    void handleSign(ResponseWriter& w, const HttpRequest& request);
    void handleTrust(ResponseWriter& w, const HttpRequest& request);
    void handleUntrust(ResponseWriter& w, const HttpRequest& request);

private:
    PairingState& pairing_;
    KeyDiscovery& discovery_;
    TrustRecords& trust_;
    SecureStore& store_;
    Logger& log_;
};

}  // namespace vorla::localapi
