/*
 * Serves the two pairing endpoints and keeps the pairing file. handlePair checks the method, the
 * JSON body and that the claimed origin equals the Origin header. It then compares the code under
 * the exclusive pairingLock, counting wrong codes up to maxAttempts. A correct code issues a fresh
 * token, resets the count and, once the lock is released, persists origin and token. handleRestore
 * gives the stored token back only to the origin already paired. loadPersistentPairing reads the
 * same "paired_origin" and "token" keys that savePersistentPairing writes.
 */
#include "localapi/pairing.h"

#include <fstream>
#include <sstream>

#include "frame/helpers.h"
#include "frame/secret.h"
#include "localapi/http_frame.h"
#include "localapi/json_wire.h"
#include "platform/files.h"

namespace vorla::localapi {

namespace {

// Body size limit handed to JsonBody::decode by both pairing and restore.
constexpr std::size_t pairingBodyLimit = 4096;

// A fresh pairing and a restore answer with the same shape, so the browser can treat both alike.
void replyPaired(ResponseWriter& w, const std::string& origin, const std::string& token) {
    writeJSON(w, 200, json{{"ok", true}, {"origin", origin}, {"persistent", true}, {"token", token}});
}

}  // namespace

// Any failure leaves the shared state untouched: no file, unparsable text, a non-object, or fields
// of the wrong type (which stay empty and then fail the validity check below).
void OriginPairing::loadPersistentPairing() {
    std::ifstream in(pairingPath(), std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    std::string origin, token;
    // json::parse throws on malformed text; catching it means a corrupt file simply restores
    // nothing.
    try {
        json record = json::parse(text.str());
        if (!record.is_object()) return;
        if (record.contains("paired_origin") && record["paired_origin"].is_string())
            origin = record["paired_origin"].get<std::string>();
        if (record.contains("token") && record["token"].is_string()) token = record["token"].get<std::string>();
    } catch (const json::exception&) {
        return;
    }
    if (!validOrigin(origin) || token.size() < 32) return;
    {
        std::unique_lock lock(state_.pairingLock);
        state_.pairedOrigin = origin;
        state_.pairingToken = token;
    }
    log_.logf("PAIRING RESTORED origin=%q", origin);
}

Result<void> OriginPairing::savePersistentPairing() {
    // The state directory must exist before the atomic write; its error is returned unchanged.
    if (auto made = stateDir_.ensure(); !made) return made;
    ordered_json record = ordered_json::object();
    {
        // Shared lock: takes a consistent copy of the pair even while another request is pairing.
        std::shared_lock lock(state_.pairingLock);
        record["paired_origin"] = state_.pairedOrigin;
        record["token"] = state_.pairingToken;
    }
    std::string text = record.dump(2);
    auto written = platform::writeFileAtomic(pairingPath(), text, 0600);
    // The serialized text holds the token, so it is wiped once the write has been attempted.
    secureWipe(text);
    return written;
}

void OriginPairing::handlePair(ResponseWriter& w, const HttpRequest& request) {
    if (request.method != "POST") return fail(w, 405, "method refused");
    auto body = JsonBody::decode(request, pairingBodyLimit);
    if (!body) return fail(w, 400, "invalid JSON");
    auto code = body->text("code");
    auto claimed = body->text("origin");
    if (!code || !claimed) return fail(w, 400, "invalid JSON");
    std::string origin = request.headers.get("Origin");
    // An empty header fails here as well, so a request without an Origin header can never pair.
    if (origin.empty() || origin != *claimed || !validOrigin(origin)) return fail(w, 403, "origin mismatch");

    // The lock spans the limit check, the comparison and the counter update, so two concurrent
    // wrong codes cannot both slip under the limit.
    std::unique_lock lock(state_.pairingLock);
    // The limit is checked before the code is compared, so once it is reached even the correct
    // code is refused; only a correct code resets the counter.
    if (state_.pairingAttempts >= maxAttempts) {
        int attempts = state_.pairingAttempts;
        lock.unlock();
        log_.logf("PAIRING LOCKED origin=%q attempts=%d", origin, attempts);
        return fail(w, 429,
                    "trop de tentatives d'appairage incorrectes ; relancez VORLA Plenmark pour obtenir un nouveau code");
    }
    if (constantTimeEqual(*code, state_.localPairingCode)) {
        std::string token = randomToken();
        state_.pairingToken = token;
        state_.pairedOrigin = origin;
        state_.pairingAttempts = 0;
        // Released before savePersistentPairing, which takes the shared lock on the same
        // non-recursive mutex.
        lock.unlock();
        // A failed save is only logged: the pairing works for this run but is lost on restart.
        if (auto saved = savePersistentPairing(); !saved) log_.logf("PAIRING PERSIST ERROR error=%q", saved.error());
        log_.logf("PAIRING OK origin=%q persistent=true", origin);
        return replyPaired(w, origin, token);
    }
    // With maxAttempts 5, the third wrong code gives attempts 3 and remaining 2; the fifth gives
    // remaining 0, and the next request gets 429.
    int attempts = ++state_.pairingAttempts;
    lock.unlock();
    int remaining = maxAttempts - attempts;
    log_.logf("PAIRING REFUSED origin=%q attempts=%d remaining=%d", origin, attempts, remaining);
    if (remaining > 0)
        return fail(w, 403,
                    "code d'appairage incorrect ; vérifiez les 6 chiffres (" + std::to_string(remaining) +
                        " tentative(s) restante(s))");
    fail(w, 403, "code d'appairage incorrect ; nombre maximal de tentatives atteint");
}

void OriginPairing::handleRestore(ResponseWriter& w, const HttpRequest& request) {
    if (request.method != "POST") return fail(w, 405, "method refused");
    auto body = JsonBody::decode(request, pairingBodyLimit);
    if (!body) return fail(w, 400, "origin mismatch");
    auto claimed = body->text("origin");
    std::string origin = request.headers.get("Origin");
    if (!claimed || *claimed != origin || !validOrigin(origin)) return fail(w, 400, "origin mismatch");
    auto state = state_.read();
    // An empty origin or token means nothing is paired, so an empty Origin header can never match.
    if (!state.pairedOrigin.empty() && !state.pairingToken.empty() && origin == state.pairedOrigin) {
        log_.logf("PAIRING RESTORED TO BROWSER origin=%q", origin);
        return replyPaired(w, origin, state.pairingToken);
    }
    log_.logf("PAIRING RESTORE REFUSED origin=%q", origin);
    fail(w, 403, "this browser origin is not paired");
}

}  // namespace vorla::localapi
