#pragma once
// The log formatter: "%s %d %t %q %v" (and "%%") over a list of arguments, with
// durations in their short form ("12ms", "1.5s", "1m2.345s").
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "frame/error.h"

namespace vorla {

class LogArg {
public:
    enum class Kind { Text, Signed, Unsigned, Boolean, Duration };

    LogArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
    LogArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
    LogArg(const char* s) : kind_(Kind::Text), text_(s) {}
    LogArg(const Error& e) : kind_(Kind::Text), text_(e.message()) {}
    LogArg(bool b) : kind_(Kind::Boolean), unsigned_(b) {}
    template <std::signed_integral T>
    LogArg(T v) : kind_(Kind::Signed), signed_(v) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    LogArg(T v) : kind_(Kind::Unsigned), unsigned_(v) {}
    template <class Rep, class Period>
    LogArg(std::chrono::duration<Rep, Period> d)
        : kind_(Kind::Duration), signed_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

    // The value in its plain form (%s, %v, %d).
    std::string plain() const;
    // The value as a double-quoted literal (%q).
    std::string quoted() const;

private:
    Kind kind_;
    std::string_view text_;
    std::int64_t signed_ = 0;
    std::uint64_t unsigned_ = 0;
};

// Substitutes the arguments into the format. A verb without an argument is
// written as "%!v(MISSING)"; surplus arguments are ignored.
std::string formatLog(std::string_view format, std::initializer_list<LogArg> args);

// A text as a double-quoted literal: quote and backslash escaped, \n \r \t, other
// control characters and invalid UTF-8 bytes as \xHH; printable text, accented
// letters included, unchanged.
std::string quoteText(std::string_view text);

// Elapsed time rounded to the millisecond (halves away from zero), short form:
// "0s", "12ms", "1.5s", "2s", "1m2.345s", "1h0m3s".
std::string shortDuration(std::chrono::nanoseconds d);

}  // namespace vorla
