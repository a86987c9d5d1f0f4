// libFuzzer target: arbitrary bytes through the key file reader and the key's
// decryption. The first byte picks the way in:
//   even: the rest is a key file; it is parsed, written back and parsed again, and
//         handed to decryptPrivateKey and to the PIN checks;
//   odd:  the rest is the plaintext of the private JWK, sealed under a fixed unlock
//         material into a valid key file, so that the checks after the GCM opening
//         see arbitrary input too.
// Every failure must carry one of the agent's fixed messages, never input bytes.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "keys/portable_crypto.h"
#include "keys/portable_format.h"

namespace {

using vorla::Bytes;

const std::set<std::string> kMessages = {
    "invalid VORLA key size",         "key content is not JSON",         "unsupported VORLA key",
    "invalid unlock material",        "unsupported portable key crypto", "invalid key IV",
    "invalid encrypted private key",  "unlock material refused",         "private JWK invalid",
    "private JWK coordinates invalid", "private JWK curve invalid",      "portable key public/private mismatch",
    "parametres KDF VORLAKEY invalides", "sel VORLAKEY invalide",         "PIN VORLAKEY trop court",
};

void finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "FINDING: %s: %s\n", what, detail.c_str());
    std::abort();
}

template <class T>
void checkMessage(const vorla::Result<T>& r) {
    if (!r && !kMessages.count(r.error().message())) finding("unexpected message", r.error().message());
}

Bytes hex(const char* h) {
    Bytes out;
    for (; h[0] && h[1]; h += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
    return out;
}

// The generator point with d = 1: a valid key whose JWK a seed can spell out.
struct Template {
    Bytes unlock = Bytes(32, 0x42);
    Bytes nonce = Bytes(12, 0x24);
    vorla::PortablePayload payload;
    Template() {
        Bytes x = hex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
        Bytes y = hex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
        payload.format = "VORLA-VLKEY";
        payload.version = 1;
        payload.keyUid = "VORLA-K-000001";
        payload.publicKeySpki = vorla::encodeB64u(vorla::spkiFromPoint(x, y));
        payload.crypto = {"P-256", "ECDSA-SHA-256-P1363", "AES-256-GCM", "PBKDF2-SHA-256", 310000,
                          vorla::encodeB64u(Bytes(16, 1)), vorla::encodeB64u(nonce), "VORLA-VLKEY-V1"};
    }
};

bool samePayload(const vorla::PortablePayload& a, const vorla::PortablePayload& b) {
    return vorla::serializePortablePayload(a) == vorla::serializePortablePayload(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Template tmpl;
    if (size == 0) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    auto decoded = vorla::decodeB64u(rest);
    if (decoded) {
        auto again = vorla::decodeB64u(vorla::encodeB64u(*decoded));
        if (!again || *again != *decoded) finding("base64url round trip", "");
    }

    if (data[0] % 2 == 0) {
        auto file = vorla::parsePortableBytes(rest);
        checkMessage(file);
        if (!file) return 0;
        std::string text = vorla::serializePortablePayload(file->payload);
        auto reread = vorla::parsePortableBytes(text);
        if (text.size() >= vorla::kPortableMinSize && (!reread || !samePayload(reread->payload, file->payload))) {
            finding("written key file reads back differently", text);
        }
        checkMessage(vorla::decryptPrivateKey(tmpl.unlock, file->payload));
        // A 7-byte PIN stops before any derivation: only the parameter checks run.
        checkMessage(vorla::derivePortableUnlock("1234567", file->payload));
    } else {
        vorla::PortablePayload payload = tmpl.payload;
        auto box = vorla::platform::aesGcmSeal(tmpl.unlock, tmpl.nonce, Bytes(vorla::kPortableAad.begin(), vorla::kPortableAad.end()),
                                               Bytes(rest.begin(), rest.end()));
        if (!box) finding("sealing failed", box.error().message());
        payload.encryptedPrivateJwk = vorla::encodeB64u(*box);
        auto key = vorla::decryptPrivateKey(tmpl.unlock, payload);
        checkMessage(key);
        if (key) {
            auto signature = vorla::signRaw(*key, rest);
            if (!signature || signature->size() != 64) finding("signing an opened key failed", "");
        }
    }
    return 0;
}
