/*
 * Serves the key endpoints of the local HTTP API: status, scan, read, sign, trust and untrust.
 * Each body-reading handler decodes through JsonBody with its own size limit, asks discovery_ for
 * the portable keys now present, and replies through writeJSON or fail. Trust checks that an
 * unlock secret opens a key, then stores it through store_ under a name built from the paired
 * origin and the key identifier. Sign later asks trust_.trustedUnlock for that origin and
 * identifier, and untrust deletes the record.
 */
#include "localapi/key_endpoints.h"

#include <map>

#include "frame/build_info.h"
#include "keys/portable_crypto.h"
#include "keys/portable_format.h"
#include "localapi/json_wire.h"

namespace vorla::localapi {

namespace {

constexpr std::size_t readBodyLimit = 65536;
constexpr std::size_t signBodyLimit = 65536;
constexpr std::size_t trustBodyLimit = 16384;
constexpr std::size_t untrustBodyLimit = 4096;

// The first record of each key identifier, in scan order.
std::map<std::string, const FoundKey*, std::less<>> firstByUID(const std::vector<FoundKey>& keys) {
    std::map<std::string, const FoundKey*, std::less<>> index;
    // emplace leaves an existing entry alone, so when two drives hold key x, x maps to the record
    // scanned first.
    for (const auto& k : keys) index.emplace(k.keyUID, &k);
    return index;
}

}  // namespace

void KeyEndpoints::handleStatus(ResponseWriter& w, const HttpRequest& request) {
    std::string origin = request.headers.get("Origin");
    std::string paired = pairing_.origin();
    // With no pairing both flags are false; otherwise exactly one is true: origin "a" against
    // paired "a" sets here, while "b" sets other.
    bool here = !paired.empty() && paired == origin;
    bool other = !paired.empty() && paired != origin;
    log_.logf("BROWSER CONNECTED origin=%q paired_here=%t user_agent=%q", origin, here,
              request.headers.get("User-Agent"));
    writeJSON(w, 200,
              json{{"ok", true},
                   {"os", platformName},
                   {"paired", here},
                   {"paired_other_origin", other},
                   {"persistent_pairing", true},
                   {"port", localAPIPort},
                   {"version", appVersion}});
}

void KeyEndpoints::handleScan(ResponseWriter& w, const HttpRequest&) {
    // Scans afresh on each request rather than keeping a list between calls.
    auto keys = discovery_.scanPortableKeys();
    if (!keys) return fail(w, 500, keys.error().message());
    ordered_json list = ordered_json::array();
    int trusted = 0;
    for (const auto& k : *keys) {
        list.push_back(foundKeyJSON(k));
        trusted += k.trusted ? 1 : 0;
    }
    log_.logf("KEY SCAN present=%d trusted=%d", keys->size(), trusted);
    ordered_json reply = ordered_json::object();
    reply["keys"] = std::move(list);
    reply["ok"] = true;
    // present counts every record scanned; trusted counts only those flagged trusted.
    reply["present"] = keys->size();
    reply["trusted"] = trusted;
    writeJSON(w, 200, reply);
}

void KeyEndpoints::handleRead(ResponseWriter& w, const HttpRequest& request) {
    auto body = JsonBody::decode(request, readBodyLimit);
    if (!body) return fail(w, 400, "invalid JSON");
    auto accepted = body->texts("accepted_keys");
    // A bad body and an accepted_keys that is not a list of texts give the same 400.
    if (!accepted) return fail(w, 400, "invalid JSON");
    auto keys = discovery_.scanPortableKeys();
    if (!keys) return fail(w, 500, keys.error().message());
    auto index = firstByUID(*keys);
    // Identifiers are tried in the order given; the first one present whose file parses wins, and
    // unparsable files are skipped.
    for (const auto& id : *accepted) {
        auto it = index.find(id);
        if (it == index.end()) continue;
        const FoundKey& key = *it->second;
        // The record's own path: a key in a drive's ".vorla" folder is not at the
        // drive's root, so root plus file name would miss it.
        auto file = parsePortableFile(StateDir::pathFromUtf8(key.path));
        if (!file) continue;
        log_.logf("KEY READ OK key=%s file=%q mount=%q", key.keyUID, key.filename, key.mount);
        return writeJSON(w, 200,
                         json{{"content", file->raw},
                              {"drive_id", key.driveID},
                              {"key_uid", key.keyUID},
                              {"mount", key.mount},
                              {"ok", true},
                              {"trusted", key.trusted}});
    }
    // Reached when no accepted identifier matched a readable key, including when accepted_keys is
    // empty.
    log_.logf("KEY READ no matching key on removable media");
    fail(w, 404, "no matching VORLA key detected on removable media");
}

void KeyEndpoints::handleSign(ResponseWriter& w, const HttpRequest& request) {
    auto body = JsonBody::decode(request, signBodyLimit);
    if (!body) return fail(w, 400, "invalid JSON");
    auto accepted = body->texts("accepted_keys");
    auto message = body->text("message");
    if (!accepted || !message) return fail(w, 400, "invalid JSON");
    // The message must be 20 to 8192 bytes and the list must hold 1 to 64 identifiers; a 19-byte
    // message or an empty list is refused before any scan.
    if (message->size() < 20 || message->size() > 8192 || accepted->empty() || accepted->size() > 64)
        return fail(w, 400, "invalid signing request");
    auto keys = discovery_.scanPortableKeys();
    if (!keys) return fail(w, 500, keys.error().message());
    auto index = firstByUID(*keys);
    // The unlock secret is looked up for the currently paired origin, so trust granted under
    // another origin does not apply.
    std::string origin = pairing_.origin();
    for (const auto& id : *accepted) {
        auto it = index.find(id);
        // Absent and untrusted keys are skipped; every later failure also moves on to the next
        // candidate instead of ending the request.
        if (it == index.end() || !it->second->trusted) continue;
        auto unlock = trust_.trustedUnlock(origin, id);
        if (!unlock || !unlock->found) continue;
        // The scan above already chose the key's file: read it from there rather
        // than scanning every drive a second time.
        auto located = discovery_.readFoundKey(*it->second);
        if (!located) continue;
        auto privateKey = decryptPrivateKey(unlock->unlock, located->payload);
        if (!privateKey) {
            log_.logf("AUTO SIGN UNLOCK ERROR key=%s error=%q", id, privateKey.error());
            continue;
        }
        // The message text is signed as received.
        auto signature = signRaw(*privateKey, *message);
        if (!signature) continue;
        const FoundKey& key = *it->second;
        log_.logf("AUTO SIGN OK key=%s file=%q drive=%s", id, key.filename, key.driveID);
        return writeJSON(w, 200,
                         json{{"key_uid", id}, {"ok", true}, {"signature", encodeB64u(*signature)}, {"trusted", true}});
    }
    log_.logf("AUTO SIGN unavailable matching_present=%d", keys->size());
    fail(w, 404, "no trusted matching VORLAKEY is currently present");
}

void KeyEndpoints::handleTrust(ResponseWriter& w, const HttpRequest& request) {
    auto body = JsonBody::decode(request, trustBodyLimit);
    if (!body) return fail(w, 400, "invalid JSON");
    auto keyUID = body->text("key_uid");
    auto unlockText = body->text("unlock_key");
    if (!keyUID || !unlockText) return fail(w, 400, "invalid JSON");
    auto unlock = decodeB64uSecret(*unlockText);
    // The secret must decode to exactly 32 bytes.
    if (!unlock || unlock->size() != 32) return fail(w, 400, "invalid unlock material");
    auto located = discovery_.findPortableKey(*keyUID);
    if (!located) return fail(w, 404, located.error().message());
    // Proves the secret opens this key before anything is stored, so a wrong PIN never becomes a
    // trust record.
    if (auto opened = decryptPrivateKey(*unlock, located->payload); !opened) {
        log_.logf("TRUST REFUSED key=%s error=%q", *keyUID, opened.error());
        return fail(w, 400, "PIN/unlock material does not unlock this VORLAKEY");
    }
    // The record name ties the secret to the paired origin as well as to the key identifier.
    if (auto stored = store_.secureStorePut(trustRecordName(pairing_.origin(), *keyUID), *unlock); !stored) {
        log_.logf("TRUST STORE ERROR key=%s error=%q", *keyUID, stored.error());
        return fail(w, 500, "secure local storage unavailable: " + stored.error().message());
    }
    log_.logf("TRUST OK key=%s file=%q drive=%s secure_store=%s", *keyUID, located->key.filename, located->key.driveID,
              secureStoreLabel);
    writeJSON(w, 200, json{{"key_uid", *keyUID}, {"ok", true}, {"store", secureStoreLabel}, {"trusted", true}});
}

void KeyEndpoints::handleUntrust(ResponseWriter& w, const HttpRequest& request) {
    auto body = JsonBody::decode(request, untrustBodyLimit);
    if (!body) return fail(w, 400, "invalid key uid");
    auto keyUID = body->text("key_uid");
    if (!keyUID || keyUID->empty()) return fail(w, 400, "invalid key uid");
    (void)store_.secureStoreDelete(trustRecordName(pairing_.origin(), *keyUID));
    log_.logf("TRUST REMOVED key=%s", *keyUID);
    writeJSON(w, 200, json{{"key_uid", *keyUID}, {"ok", true}, {"trusted", false}});
}

}  // namespace vorla::localapi
