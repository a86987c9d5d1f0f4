/*
 * Parses command-line arguments into Options from one flag table, which also yields the usage
 * text. Each entry points at a bool or string member of Options; bool flags take an optional
 * =value, and string flags take a =value or the next argument. Parsing stops at the first non-flag
 * argument or at "--".
 */
#include "frame/flags.h"

#include <functional>
#include <optional>
#include <variant>

namespace vorla {

namespace {

struct Flag {
    const char* name;
    const char* help;
    std::variant<bool Options::*, std::string Options::*> field;
};

// The order here is the order of the usage text.
const Flag flags[] = {
    {"autostart", "mark this launch as an automatic desktop-session startup", &Options::autostart},
    {"background", "start VORLA Plenmark silently in the tray/menu bar", &Options::background},
    {"manual-server-pair", "enable the 6-digit manual VORLA server pairing prompt (recovery only)",
     &Options::manualServerPair},
    {"reset-server-pairing", "forget the VORLA server bridge pairing", &Options::resetServerPairing},
    {"server", "VORLA server origin, e.g. https://vorla.example.com", &Options::server},
    {"version", "print VORLA Plenmark version and platform", &Options::version},
};

// Accepts exactly these spellings; anything else, such as "yes" or "on", is an error.
std::optional<bool> parseBool(const std::string& v) {
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
    return std::nullopt;
}

}  // namespace

std::string optionUsage() {
    std::string out = "Usage of vorla_plenmark:\n";
    for (const auto& f : flags) {
        out += "  -";
        out += f.name;
        if (std::holds_alternative<std::string Options::*>(f.field)) out += " string";
        out += "\n    \t";
        out += f.help;
        out += "\n";
    }
    return out;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    // Returns a copy of parsed with the failure recorded; options set by earlier flags stay in it.
    auto invalid = [&](std::string message) {
        parsed.outcome = ParsedOptions::Outcome::Invalid;
        parsed.error = std::move(message);
        return parsed;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
        // One or two leading dashes are the same: "-server" and "--server" both name server.
        std::size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break;  // "--"
        std::string body = arg.substr(dashes);
        // Rejects forms such as "---x" and "-=x".
        if (body.empty() || body[0] == '-' || body[0] == '=') return invalid("bad flag syntax: " + arg);
        std::string name = body, value;
        bool hasValue = false;
        if (auto eq = body.find('='); eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        // Help wins over every later argument, even an invalid one, but an error in an earlier
        // argument has already returned.
        if (name == "h" || name == "help") {
            parsed.outcome = ParsedOptions::Outcome::Help;
            return parsed;
        }
        const Flag* flag = nullptr;
        for (const auto& f : flags)
            if (name == f.name) flag = &f;
        if (!flag) return invalid("flag provided but not defined: -" + name);
        if (auto* b = std::get_if<bool Options::*>(&flag->field)) {
            // A bare bool flag sets true and "-background=false" sets false; "-background false"
            // sets true, and "false" then ends the options.
            bool on = true;
            if (hasValue) {
                auto v = parseBool(value);
                if (!v) return invalid("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
                on = *v;
            }
            parsed.options.*(*b) = on;
        } else {
            auto s = std::get<std::string Options::*>(flag->field);
            if (!hasValue) {
                // "-server" as the last argument fails; otherwise the next argument is taken
                // whole, even if it starts with a dash.
                if (i + 1 >= args.size()) return invalid("flag needs an argument: -" + name);
                value = args[++i];
            }
            parsed.options.*s = value;
        }
    }
    return parsed;
}

}  // namespace vorla
