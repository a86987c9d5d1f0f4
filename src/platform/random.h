#pragma once
// The operating system's cryptographically secure random source.
#include <cstdint>
#include <span>

namespace vorla::platform {

// Fills `out` with secure random bytes. The agent cannot go on without them:
// a failure of the source ends the process.
void secureRandom(std::span<std::uint8_t> out);

}  // namespace vorla::platform
