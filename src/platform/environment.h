#pragma once
// What the agent reads from its surroundings: environment variables, its own
// executable, folders, the host name, the local clock and its command line.
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorla::platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value (UTF-8), or nothing when it is not set.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    virtual std::string executablePath() const = 0;
    virtual std::string workingDirectory() const = 0;
    virtual std::string tempDirectory() const = 0;
    virtual std::string hostName() const = 0;
};

// The real process environment.
std::unique_ptr<Environment> systemEnvironment();

// An environment made of fixed values, for tests and tools.
class FixedEnvironment : public Environment {
public:
    std::map<std::string, std::string, std::less<>> variables;
    std::string executable = "vorla_plenmark";
    std::string working = ".";
    std::string temp = "/tmp";
    std::string host = "test-host";

    std::optional<std::string> get(std::string_view name) const override {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    std::string executablePath() const override { return executable; }
    std::string workingDirectory() const override { return working; }
    std::string tempDirectory() const override { return temp; }
    std::string hostName() const override { return host; }
};

// The login name of the account this process runs as (UTF-8), or "" when the
// system does not say.
std::string currentUserName();

// Standard output and error write bytes as given: no "\r" is added before "\n".
void useBinaryStandardStreams();

// The broken-down local time of `t`.
std::tm localTime(std::time_t t);

// The process arguments after the program name, as UTF-8 (on Windows taken from
// the wide command line, so that accented arguments survive).
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace vorla::platform
