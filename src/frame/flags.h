#pragma once
// Command-line options in the Go style: one or two leading hyphens, -name=value or
// -name value, a bare name switches a boolean on; parsing stops at "--" or at the
// first argument that is not an option.
#include <string>
#include <vector>

namespace vorla {

struct Options {
    bool version = false;
    std::string server;
    bool resetServerPairing = false;
    bool manualServerPair = false;
    bool background = false;
    bool autostart = false;
};

struct ParsedOptions {
    enum class Outcome { Run, Help, Invalid };
    Outcome outcome = Outcome::Run;
    Options options;
    std::string error;  // for Invalid: what was wrong, as the first line of the message
};

ParsedOptions parseOptions(const std::vector<std::string>& args);

// The option list printed for -h and after an error.
std::string optionUsage();

}  // namespace vorla
