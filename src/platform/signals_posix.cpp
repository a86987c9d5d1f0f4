#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace vorla::platform {

void onTerminationRequest(std::function<void()> handler) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Every thread started from here on inherits the mask; only the waiter takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, handler = std::move(handler)] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) == 0) handler();
        }
    }).detach();
}

}  // namespace vorla::platform
