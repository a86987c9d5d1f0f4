/*
 * Reads, writes and names VORLA key files. Bytes are size-checked, then parsed into a
 * PortablePayload member by member with a typed-decoder rule, and accepted only with the expected
 * format and version and a non-empty key_uid. Base64url encoding writes unpadded text; decoding
 * accepts either alphabet, with or without padding. The filename checks recognise the current and
 * legacy patterns, tie a name to a key_uid and take an owner hint from the label that comes before
 * the identifier.
 */
#include "keys/portable_format.h"

#include <array>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace vorla {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of a standard base64 character, or -1.
constexpr std::array<std::int8_t, 256> kDecodeTable = [] {
    // Every entry starts at -1, so any character outside the standard alphabet is rejected unless
    // charAt has already mapped it.
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Decodes base64url or standard base64, with or without padding. The text is walked
// in place, so secrets leave no normalised copy behind.
template <class Container>
Result<Container> decodeInto(std::string_view text) {
    // As a worked example, "QQ" has a padded length of 4; positions 2 and 3 read as '=', so the
    // quantum ends with count 2 and yields one byte, 0x41. A lone last character, or '=' before
    // the last quantum, is an error.
    text = trimSpace(text);
    std::size_t padded = (text.size() + 3) / 4 * 4;
    auto charAt = [&](std::size_t i) -> char {
        if (i >= text.size()) return '=';
        // Mapping '-' and '_' onto '+' and '/' lets either alphabet, even both mixed in one text,
        // go through the same table.
        char c = text[i];
        return c == '-' ? '+' : c == '_' ? '/' : c;
    };
    Container out;
    out.reserve(padded / 4 * 3);
    for (std::size_t q = 0; q < padded; q += 4) {
        std::uint32_t bits = 0;
        int count = 0;
        for (std::size_t i = q; i < q + 4; ++i) {
            char c = charAt(i);
            if (c == '=') {
                // Padding only ends the last quantum, after at least two characters.
                if (q + 4 != padded || count < 2) return fail("illegal base64 data at input byte " + std::to_string(i));
                for (std::size_t j = i; j < q + 4; ++j) {
                    if (charAt(j) != '=') return fail("illegal base64 data at input byte " + std::to_string(j));
                }
                break;
            }
            std::int8_t v = kDecodeTable[static_cast<unsigned char>(c)];
            if (v < 0) return fail("illegal base64 data at input byte " + std::to_string(i));
            bits |= static_cast<std::uint32_t>(v) << (18 - 6 * count);
            ++count;
        }
        // A quantum of count characters carries count - 1 whole bytes, taken from bits 16-23, then
        // 8-15, then 0-7 of the 24-bit group.
        for (int k = 0; k < count - 1; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * k)));
    }
    return out;
}

const char* kNotJson = "key content is not JSON";

// Readers of one member in the manner of a typed decoder: a missing or null member
// leaves the zero value, a member of another type is an error.
bool readString(const nlohmann::json& object, const char* name, std::string& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get_ref<const std::string&>();
    return true;
}

// Unsigned values above the int64 maximum fail instead of wrapping. A number with a fraction also
// fails, because is_number_integer is false for floats.
bool readInt(const nlohmann::json& object, const char* name, std::int64_t& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return true;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<std::int64_t>();
    return true;
}

bool readCrypto(const nlohmann::json& object, PortableCrypto& out) {
    auto it = object.find("crypto");
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_object()) return false;
    const nlohmann::json& c = *it;
    return readString(c, "curve", out.curve) && readString(c, "signature", out.signature) &&
           readString(c, "cipher", out.cipher) && readString(c, "kdf", out.kdf) &&
           readInt(c, "iterations", out.iterations) && readString(c, "salt", out.salt) &&
           readString(c, "iv", out.iv) && readString(c, "aad", out.aad);
}

// A null document is accepted with every field at its default, and is then refused in
// parsePortableBytes as an unsupported key, not as non-JSON.
bool readPayload(const nlohmann::json& doc, PortablePayload& out) {
    if (doc.is_null()) return true;
    if (!doc.is_object()) return false;
    return readString(doc, "format", out.format) && readInt(doc, "version", out.version) &&
           readString(doc, "key_uid", out.keyUid) && readString(doc, "key_type", out.keyType) &&
           readString(doc, "public_key_spki", out.publicKeySpki) && readCrypto(doc, out.crypto) &&
           readString(doc, "encrypted_private_jwk", out.encryptedPrivateJwk);
}

std::string pathText(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `prefix`, six digits, then `extension` to the end of the name, from `at`.
bool identifierTail(std::string_view name, std::size_t at, std::string_view prefix, std::string_view extension) {
    // The length must match exactly. The legacy form "VORLA-K-000042.vlkey" has 8 + 6 + 6 = 20
    // characters, and a 21st character fails.
    if (name.size() != at + prefix.size() + 6 + extension.size()) return false;
    if (name.substr(at, prefix.size()) != prefix) return false;
    for (std::size_t i = 0; i < 6; ++i)
        if (!isDigit(name[at + prefix.size() + i])) return false;
    return name.substr(at + prefix.size() + 6) == extension;
}

// ^[A-Za-z0-9][A-Za-z0-9._-]{0,80}-VORLA-K-[0-9]{6}\.vorla$ : the tail has a fixed
// length, so the label is everything before it.
bool matchesCurrentName(std::string_view name) {
    // The tail is 21 characters, so a name runs from 22 characters ("A-VORLA-K-000042.vorla",
    // label "A") to 102. The label may end in '-', as in "a--VORLA-K-000042.vorla".
    constexpr std::size_t tail = 9 + 6 + 6;  // "-VORLA-K-", the digits, ".vorla"
    if (name.size() < 1 + tail || name.size() > 81 + tail) return false;
    std::size_t label = name.size() - tail;
    if (!isAlnum(name[0])) return false;
    for (std::size_t i = 1; i < label; ++i) {
        char c = name[i];
        if (!isAlnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return identifierTail(name, label, "-VORLA-K-", ".vorla");
}

// ^VORLA-K-[0-9]{6}\.vlkey$
bool matchesLegacyName(std::string_view name) { return identifierTail(name, 0, "VORLA-K-", ".vlkey"); }

// Three bytes give four characters; a trailing single byte gives two characters and two bytes give
// three. For example, 0x41 gives "QQ". The reservation (n*4+2)/3 equals the output length: 2, 3
// and 4 for n = 1, 2 and 3.
template <class Container>
Container encodeInto(std::span<const std::uint8_t> bytes) {
    Container out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int k = 0; k < 4; ++k) out.push_back(kUrlAlphabet[(v >> (18 - 6 * k)) & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        for (std::size_t k = 0; k <= rest; ++k) out.push_back(kUrlAlphabet[(v >> (18 - 6 * k)) & 63]);
    }
    return out;
}

}  // namespace

std::string encodeB64u(std::span<const std::uint8_t> bytes) { return encodeInto<std::string>(bytes); }
SecretBytes encodeB64uSecret(std::span<const std::uint8_t> bytes) { return encodeInto<SecretBytes>(bytes); }

Result<Bytes> decodeB64u(std::string_view text) { return decodeInto<Bytes>(text); }
Result<SecretBytes> decodeB64uSecret(std::string_view text) { return decodeInto<SecretBytes>(text); }

// The size is checked before any parsing. A parse error, a non-object top level and a wrong-typed
// member all give the same message. raw is filled only once the record has been accepted.
Result<PortableFile> parsePortableBytes(std::string_view bytes) {
    if (bytes.size() < kPortableMinSize || bytes.size() > kPortableMaxSize) return fail("invalid VORLA key size");
    PortableFile file;
    try {
        nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded() || !readPayload(doc, file.payload)) return fail(kNotJson);
    } catch (const nlohmann::json::exception&) {
        return fail(kNotJson);
    }
    const PortablePayload& p = file.payload;
    if (p.format != kPortableFormat || p.version != kPortableVersion || p.keyUid.empty()) {
        return fail("unsupported VORLA key");
    }
    file.raw.assign(bytes);
    return file;
}

// The buffer is sized from file_size, but reading goes on until end of file. With a recorded size
// of 100 the buffer has 101 bytes; if the file still holds 100 bytes, got is 100 and the buffer
// shrinks to that. If the file has grown, a full buffer is enlarged to kPortableMaxSize + 1, so at
// most that many bytes come back, and the size check in parsePortableBytes refuses them.
Result<std::string> readPortableBytes(const std::filesystem::path& path) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return fail(pathText(path) + ": " + ec.message());
    if (size < kPortableMinSize || size > kPortableMaxSize) return fail("invalid VORLA key size");
    std::ifstream in(path, std::ios::binary);
    // Room for the size found plus one byte: a file that grew since is read on, up
    // to one byte past the limit, so the size check still sees it.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    while (in && got < bytes.size()) {
        in.read(bytes.data() + got, static_cast<std::streamsize>(bytes.size() - got));
        got += static_cast<std::size_t>(in.gcount());
        if (got == bytes.size() && bytes.size() <= kPortableMaxSize) bytes.resize(kPortableMaxSize + 1);
    }
    // End of file also sets failbit, so only a stop that is not at end of file counts as a failed
    // read.
    if (!in && !in.eof()) return fail(pathText(path) + ": read failed");
    bytes.resize(got);
    return bytes;
}

Result<PortableFile> parsePortableFile(const std::filesystem::path& path) {
    auto bytes = readPortableBytes(path);
    if (!bytes) return fail(bytes.error());
    return parsePortableBytes(*bytes);
}

// Every member is written, even an empty one, in a fixed order that readPayload accepts back
// unchanged.
std::string serializePortablePayload(const PortablePayload& p) {
    nlohmann::ordered_json crypto = {
        {"curve", p.crypto.curve},   {"signature", p.crypto.signature}, {"cipher", p.crypto.cipher},
        {"kdf", p.crypto.kdf},       {"iterations", p.crypto.iterations}, {"salt", p.crypto.salt},
        {"iv", p.crypto.iv},         {"aad", p.crypto.aad},
    };
    nlohmann::ordered_json doc = {
        {"format", p.format},
        {"version", p.version},
        {"key_uid", p.keyUid},
        {"key_type", p.keyType},
        {"public_key_spki", p.publicKeySpki},
        {"crypto", std::move(crypto)},
        {"encrypted_private_jwk", p.encryptedPrivateJwk},
    };
    // Text that is not UTF-8 is written as U+FFFD rather than refused.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool safeKeyFilename(std::string_view name) {
    return matchesCurrentName(name) || matchesLegacyName(name);
}

// For key_uid "VORLA-K-000042", both "VORLA-K-000042.vlkey" and "Blue-VORLA-K-000042.vorla" match.
// The legacy form must equal the key_uid exactly; the current form must also pass
// matchesCurrentName.
bool keyFilenameMatchesUID(std::string_view name, std::string_view keyUid) {
    std::string legacy = std::string(keyUid) + ".vlkey";
    if (name == legacy) return true;
    std::string suffix = "-" + std::string(keyUid) + ".vorla";
    return name.ends_with(suffix) && matchesCurrentName(name);
}

// Hyphens in the label become spaces, and the ends are trimmed: "Blue-Team-VORLA-K-000042.vorla"
// gives "Blue Team". A legacy name contains no "-VORLA-K-", so it gives an empty hint, as does a
// name that starts with it.
std::string ownerHintFromFilename(std::string_view name) {
    std::size_t at = name.rfind("-VORLA-K-");
    if (at == std::string_view::npos || at == 0) return {};
    std::string hint(name.substr(0, at));
    for (char& c : hint) {
        if (c == '-') c = ' ';
    }
    return std::string(trimSpace(hint));
}

}  // namespace vorla
