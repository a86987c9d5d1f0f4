/*
 * Turns secure random bytes into decimal digits and hex tokens, renders byte counts in decimal
 * units, and does ASCII-only case folding, hex encoding and percent-decoding. Random bytes pass
 * through a local buffer that is wiped with secureWipe once the text is built.
 */
#include "frame/helpers.h"

#include <cstdio>
#include <vector>

#include "frame/secret.h"
#include "platform/random.h"

namespace vorla {

std::string randomDigits(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    platform::secureRandom(bytes);
    std::string out(n, '0');
    // Each byte maps to one digit through its value mod 10, so n bytes give exactly n digits.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('0' + bytes[i] % 10);
    secureWipe(bytes.data(), bytes.size());
    return out;
}

namespace {

std::string hexWith(const char* digits, const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: byte 0xA5 gives digits[10] then digits[5], so "a5" or "A5".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Only A to Z change; bytes of 0x80 and above, as in UTF-8 text, pass through untouched.
char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hexLower(const std::uint8_t* data, std::size_t size) { return hexWith("0123456789abcdef", data, size); }
std::string hexUpper(const std::uint8_t* data, std::size_t size) { return hexWith("0123456789ABCDEF", data, size); }

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = foldAscii(c);
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plusIsBlank) {
            out += ' ';
        } else if (text[i] == '%') {
            // A '%' needs two more characters, so "%4" at the end yields nothing rather than
            // partial text; "%G1" fails on the next check.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%41" gives 4*16+1 = 65, which is 'A'; "%00" puts a NUL byte into the result.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string randomToken() {
    std::uint8_t bytes[32];
    platform::secureRandom(bytes);
    std::string out = hexLower(bytes, sizeof bytes);
    secureWipe(bytes, sizeof bytes);
    return out;
}

std::string humanSize(std::int64_t bytes) {
    if (bytes < 1) return "0 B";
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // Divides by 1000 until the value is under 1000 or the unit is TB: 64,000,000 gives 64000.0,
    // then 64.0 MB, while 1.5e15 stops at TB as 1500.0 TB.
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return buf;
}

}  // namespace vorla
