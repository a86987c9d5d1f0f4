/*
 * Installs nothing: the handler is dropped and never called.
 */
#include "platform/signals.h"

namespace vorla::platform {

void onTerminationRequest(std::function<void()>) {}

}  // namespace vorla::platform
