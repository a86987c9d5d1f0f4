/*
 * Fills the buffer from getrandom, looping over partial reads, retrying interrupted calls and
 * aborting on any other error.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vorla::platform {

void secureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fputs("secure random source failed\n", stderr);
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace vorla::platform
