#pragma once
// Paths of the small tools built beside the tests, and of the source tree.
#include <string>

namespace vorla::test {

// A build-machine path as the program under test sees it (under Wine, the build
// machine's root is drive Z:).
inline std::string hostPath(std::string path) {
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') {
        for (auto& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
#endif
    return path;
}

inline std::string toolPath(const std::string& name) {
#ifdef _WIN32
    return hostPath(std::string(VORLA_TOOL_DIR) + "/" + name + ".exe");
#else
    return std::string(VORLA_TOOL_DIR) + "/" + name;
#endif
}

}  // namespace vorla::test
