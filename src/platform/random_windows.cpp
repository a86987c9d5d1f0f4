/*
 * Fills the buffer from the system's preferred generator through BCryptGenRandom, aborting on
 * failure.
 */
#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace vorla::platform {

void secureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // Each request is capped at 1 MiB so its count fits a ULONG; a 3 MiB buffer takes three
        // calls.
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 20));
        NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) {
            std::fputs("secure random source failed\n", stderr);
            std::abort();
        }
        done += chunk;
    }
}

}  // namespace vorla::platform
