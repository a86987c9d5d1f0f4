#pragma once
// The private key's JSON Web Key, the plaintext sealed inside a key file: written
// compactly in the fixed order kty, crv, x, y, d, and read back by a small JSON
// reader that keeps every string in wiping memory (a general JSON library leaves
// copies of the private scalar in its buffers).
#include <cstdint>
#include <span>

#include "frame/error.h"
#include "frame/secret.h"

namespace vorla {

// The five members of the JWK as the text found in the document (escapes resolved);
// missing or null members are empty.
struct JwkPrivate {
    SecretBytes kty;
    SecretBytes crv;
    SecretBytes x;
    SecretBytes y;
    SecretBytes d;
};

// {"kty":"EC","crv":"P-256","x":...,"y":...,"d":...} from the 32-byte X, Y and D.
SecretBytes serializeJwkPrivate(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y,
                                std::span<const std::uint8_t> d);

// Reads a JSON object into a JwkPrivate. Fails when the text is not JSON, is not an
// object (or null), or holds one of the five members with a type other than string.
// Other members are ignored. The error carries no part of the text.
Result<JwkPrivate> readJwkPrivate(std::span<const std::uint8_t> text);

}  // namespace vorla
