#pragma once
// Sealed key files for tests. Sealing runs the full PIN derivation, so suites make
// a few keys once and copy their text where they need it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "keys/portable_crypto.h"
#include "support/files.h"
#include "keys/portable_format.h"
#include "platform/crypto.h"

namespace vorla::test {

struct SealedKeyFile {
    std::string uid;
    std::string text;     // the file's exact content
    SecretBytes unlock;   // what the PIN derives
    PortablePayload payload;
};

inline SealedKeyFile sealKeyFile(const std::string& uid, const std::string& pin) {
    auto key = platform::generateP256Key();
    EXPECT_TRUE(key);
    auto sealed = encryptPortablePrivate(*key, pin);
    EXPECT_TRUE(sealed);
    sealed->payload.keyUid = uid;
    return {uid, serializePortablePayload(sealed->payload), sealed->unlock, sealed->payload};
}

}  // namespace vorla::test
