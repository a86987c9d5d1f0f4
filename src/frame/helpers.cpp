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
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('0' + bytes[i] % 10);
    secureWipe(bytes.data(), bytes.size());
    return out;
}

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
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
    while (value >= 1000.0 && unit < 3) {
        value /= 1000.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return buf;
}

}  // namespace vorla
