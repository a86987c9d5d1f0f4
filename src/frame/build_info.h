#pragma once
// Build constants: what this agent is and which system it was built for.
#include <string_view>

namespace vorla {

inline constexpr std::string_view appVersion = "1.6.42";
inline constexpr std::string_view localAPIAddress = "127.0.0.1:47960";
inline constexpr unsigned short localAPIPort = 47960;

#ifdef _WIN32
inline constexpr bool isWindowsBuild = true;
inline constexpr std::string_view platformName = "windows";
inline constexpr std::string_view secureStoreLabel = "Windows DPAPI / Current User";
#else
inline constexpr bool isWindowsBuild = false;
inline constexpr std::string_view platformName = "linux";
// Records are sealed with AES-256-GCM under a per-user key file (see README).
inline constexpr std::string_view secureStoreLabel = "Linux AES-256-GCM / Current User key file";
#endif

#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view architecture = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view architecture = "arm64";
#else
inline constexpr std::string_view architecture = "unknown";
#endif

}  // namespace vorla
