/*
 * Builds log lines. formatLog walks the format once and takes one LogArg per verb, in order; each
 * argument renders itself plainly, or through quoteText for %q. quoteText decodes UTF-8 with
 * utf8SequenceLength, so valid multi-byte characters are copied whole while stray bytes and
 * control characters become escapes. LogArg keeps durations as nanoseconds, and shortDuration
 * renders them.
 */
#include "frame/log_format.h"

#include <cstdio>

namespace vorla {
namespace {

void appendHexEscape(std::string& out, unsigned char c, char kind = 'x') {
    static const char digits[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    if (kind == 'u') out += "00";
    out += digits[c >> 4];
    out += digits[c & 15];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte starts none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, std::uint32_t& cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. For example, C0 80 decodes to
    // 0, which is below the two-byte minimum 0x80, so each of its bytes is escaped on its own.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string quoteText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        std::size_t len = utf8SequenceLength(text, i, cp);
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A byte that starts no valid sequence is escaped and the scan resumes at the next byte,
        // so one bad byte never swallows the text after it.
        if (len == 0) {
            appendHexEscape(out, c);
            ++i;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            appendHexEscape(out, static_cast<unsigned char>(cp));
        } else if (cp >= 0x80 && cp < 0xA0) {
            appendHexEscape(out, static_cast<unsigned char>(cp), 'u');
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string shortDuration(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    bool negative = ns < 0;
    // The magnitude is computed as -(ns+1)+1 in unsigned arithmetic, so the most negative count is
    // never negated directly.
    std::uint64_t mag = negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
    // Rounds the magnitude to the nearest millisecond: 1,499,999 ns gives 1ms and 1,500,000 ns
    // gives 2ms. Anything under half a millisecond gives "0s", with no sign.
    std::uint64_t ms = (mag + 500'000) / 1'000'000;
    if (ms == 0) return "0s";
    std::string out = negative ? "-" : "";
    if (ms < 1000) return out + std::to_string(ms) + "ms";
    std::uint64_t hours = ms / 3'600'000;
    std::uint64_t minutes = (ms / 60'000) % 60;
    std::uint64_t seconds = (ms / 1000) % 60;
    std::uint64_t millis = ms % 1000;
    if (hours) out += std::to_string(hours) + "h";
    // Minutes are shown whenever hours are: 3,603,000 ms gives "1h0m3s".
    if (hours || minutes) out += std::to_string(minutes) + "m";
    out += std::to_string(seconds);
    if (millis) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03u", static_cast<unsigned>(millis));
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    out += "s";
    return out;
}

std::string LogArg::plain() const {
    switch (kind_) {
        case Kind::Text:
            return std::string(text_);
        case Kind::Signed:
            return std::to_string(signed_);
        case Kind::Unsigned:
            return std::to_string(unsigned_);
        case Kind::Boolean:
            return unsigned_ ? "true" : "false";
        case Kind::Duration:
            return shortDuration(std::chrono::nanoseconds(signed_));
    }
    return {};
}

std::string LogArg::quoted() const { return quoteText(plain()); }

std::string formatLog(std::string_view format, std::initializer_list<LogArg> args) {
    std::string out;
    out.reserve(format.size() + 32 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A lone '%' at the very end of the format is copied as is.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        // Any letter other than q, known or not, takes the next argument in plain form; "%%" takes
        // none.
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const LogArg& arg = *next++;
        out += verb == 'q' ? arg.quoted() : arg.plain();
    }
    return out;
}

}  // namespace vorla
