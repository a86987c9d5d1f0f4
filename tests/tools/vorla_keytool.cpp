// Reads and writes key files from the command line, for the tests that check the
// agent's keys against another implementation.
//   vorla_keytool seal <file> <pin> <key_uid>     writes a new key; prints the unlock material
//   vorla_keytool sign <file> <pin> <challenge>   prints the unlock material and the signature
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "keys/portable_crypto.h"
#include "keys/portable_format.h"

namespace {

int failWith(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int seal(const char* path, std::string_view pin, std::string_view uid) {
    auto key = vorla::platform::generateP256Key();
    if (!key) return failWith(key.error().message());
    auto sealed = vorla::encryptPortablePrivate(*key, pin);
    if (!sealed) return failWith(sealed.error().message());
    sealed->payload.keyUid = uid;
    std::ofstream out(path, std::ios::binary);
    out << vorla::serializePortablePayload(sealed->payload);
    if (!out.flush()) return failWith("cannot write key file");
    std::printf("%s\n", vorla::encodeB64u(sealed->unlock).c_str());
    return 0;
}

int sign(const char* path, std::string_view pin, std::string_view challenge) {
    auto file = vorla::parsePortableFile(path);
    if (!file) return failWith(file.error().message());
    auto unlock = vorla::derivePortableUnlock(pin, file->payload);
    if (!unlock) return failWith(unlock.error().message());
    auto key = vorla::decryptPrivateKey(*unlock, file->payload);
    if (!key) return failWith(key.error().message());
    auto signature = vorla::signRaw(*key, challenge);
    if (!signature) return failWith(signature.error().message());
    std::printf("%s\n%s\n", vorla::encodeB64u(*unlock).c_str(), vorla::encodeB64u(*signature).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "seal" && argc == 5) return seal(argv[2], argv[3], argv[4]);
    if (command == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]);
    return failWith("usage: vorla_keytool seal <file> <pin> <key_uid> | sign <file> <pin> <challenge>");
}
