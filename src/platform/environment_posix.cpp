/*
 * Implements the environment interface for POSIX systems, plus the free helpers for the user name,
 * local time and arguments. Failures fall back to fixed values rather than errors: an empty path
 * or host name, "." for the working folder, "/tmp" for temporary files, and an empty user name.
 */
#include "platform/environment.h"

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace vorla::platform {
namespace {

class PosixEnvironment : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        // The copy adds the terminating null that getenv needs and a string_view need not have.
        const char* v = ::getenv(std::string(name).c_str());
        if (!v) return std::nullopt;
        return std::string(v);
    }
    std::string executablePath() const override {
        std::error_code ec;
        // Reads the /proc/self/exe link; where it cannot be read, the result is an empty string.
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : p.string();
    }
    std::string workingDirectory() const override {
        std::error_code ec;
        auto p = std::filesystem::current_path(ec);
        return ec ? std::string(".") : p.string();
    }
    std::string tempDirectory() const override {
        const char* t = ::getenv("TMPDIR");
        // An empty TMPDIR counts as unset.
        return (t && *t) ? std::string(t) : std::string("/tmp");
    }
    std::string hostName() const override {
        char buf[HOST_NAME_MAX + 1] = {};
        // Passing one byte less than the buffer keeps its last byte zero, so the copy is still
        // terminated when a long name is cut.
        if (::gethostname(buf, sizeof buf - 1) != 0) return {};
        return buf;
    }
};

}  // namespace

std::unique_ptr<Environment> systemEnvironment() { return std::make_unique<PosixEnvironment>(); }

std::string currentUserName() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !entry.pw_name) {
        return {};
    }
    return entry.pw_name;
}

void useBinaryStandardStreams() {}

std::tm localTime(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

}  // namespace vorla::platform
