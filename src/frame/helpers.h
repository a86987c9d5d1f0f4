#pragma once
// Small helpers used across the agent: random digits and tokens, human sizes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorla {

// n ASCII digits from the secure random source (each byte taken mod 10).
std::string randomDigits(std::size_t n);

// 64 lower-case hexadecimal characters from 32 secure random bytes.
std::string randomToken();

// A byte count in decimal units: "0 B", "999 B", "1.0 KB", "64.0 MB", "1500.0 TB".
std::string humanSize(std::int64_t bytes);

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string hexLower(const std::uint8_t* data, std::size_t size);
// The same in upper case.
std::string hexUpper(const std::uint8_t* data, std::size_t size);

// ASCII letters folded to lower case; every other byte unchanged.
std::string asciiLower(std::string_view text);
// Equal when ASCII letters are folded to one case (header and member names).
bool equalFold(std::string_view a, std::string_view b);

// %XX escapes decoded (and "+" as a blank when `plusIsBlank`); nothing when an
// escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank);

}  // namespace vorla
