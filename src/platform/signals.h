#pragma once
// Termination requests from the system (Ctrl+C, a service manager's SIGTERM).
#include <functional>

namespace vorla::platform {

// Calls `handler` (on a thread of its own) when the process is asked to terminate.
// Call it before any other thread starts. On Windows the agent has no console and
// nothing is installed.
void onTerminationRequest(std::function<void()> handler);

}  // namespace vorla::platform
