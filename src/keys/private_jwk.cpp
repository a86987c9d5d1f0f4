/*
 * Builds and reads the private JSON Web Key so that no secret text ends up in ordinary strings.
 * serializeJwkPrivate joins fixed JSON pieces with the base64url text of X, Y and D, all in one
 * SecretBytes buffer. readJwkPrivate runs a Reader over the bytes. The Reader's document method
 * walks the top-level object, sends the values of the five known member names into their
 * JwkPrivate fields, and skips every other value through value, container and number. The Reader
 * holds only a cursor and an end pointer: each method moves the cursor forward and returns false
 * at the first byte that does not fit.
 */
#include "keys/private_jwk.h"

#include <cstring>
#include <string_view>

#include "keys/portable_format.h"

namespace vorla {
namespace {

// Both overloads let literal JSON pieces and encoded secrets go into the same wiping buffer.
void append(SecretBytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(SecretBytes& out, const SecretBytes& text) { out.insert(out.end(), text.begin(), text.end()); }

// A strict recursive-descent reader of one JSON document (RFC 8259).
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> text) : p_(text.data()), end_(text.data() + text.size()) {}

    // The top level is either the literal null, which leaves all five fields empty, or one object.
    // Bytes other than white space after it make finished fail, so "{} x" is rejected.
    bool document(JwkPrivate& out) {
        skipSpace();
        if (literal("null")) return finished();
        if (!consume('{')) return false;
        skipSpace();
        if (consume('}')) return finished();
        for (;;) {
            SecretBytes name;
            skipSpace();
            if (!string(&name)) return false;
            skipSpace();
            if (!consume(':')) return false;
            skipSpace();
            // Names other than the five get a null field, so their value may be any JSON type and
            // is skipped at depth 1. A known name accepts only a string or null, so "d":5 fails.
            SecretBytes* field = fieldFor(out, name);
            if (field) {
                if (literal("null")) {
                    // A null leaves the member as it was.
                } else if (!string(field)) {
                    return false;
                }
            } else if (!value(1)) {
                return false;
            }
            skipSpace();
            if (consume('}')) return finished();
            if (!consume(',')) return false;
        }
    }

private:
    // Bounds how deeply containers may nest, so a long run of "[" fails instead of recursing
    // without limit.
    static constexpr int kMaxDepth = 1000;

    // Compares bytes exactly and with case, so "KTY" matches no field and is skipped.
    static SecretBytes* fieldFor(JwkPrivate& jwk, const SecretBytes& name) {
        auto is = [&](std::string_view s) {
            return name.size() == s.size() && std::memcmp(name.data(), s.data(), s.size()) == 0;
        };
        if (is("kty")) return &jwk.kty;
        if (is("crv")) return &jwk.crv;
        if (is("x")) return &jwk.x;
        if (is("y")) return &jwk.y;
        if (is("d")) return &jwk.d;
        return nullptr;
    }

    bool finished() {
        skipSpace();
        return p_ == end_;
    }
    // Skips only the four JSON white-space bytes: space, tab, line feed and carriage return.
    void skipSpace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool consume(char c) {
        if (p_ == end_ || *p_ != static_cast<std::uint8_t>(c)) return false;
        ++p_;
        return true;
    }
    // The remaining length is checked before memcmp, so a short tail such as "nu" at the end is
    // rejected without reading past end_.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }
    // True only when at least one digit was consumed.
    bool digits() {
        const std::uint8_t* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }

    // Any first byte other than the listed ones goes to number, which rejects it unless it starts
    // a valid number.
    bool value(int depth) {
        if (depth > kMaxDepth || p_ == end_) return false;
        switch (*p_) {
            case '"': return string(nullptr);
            case '{': return container(depth, '}', true);
            case '[': return container(depth, ']', false);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    // The members of an object or the elements of an array, after its opening bracket.
    bool container(int depth, char close, bool members) {
        // Skips the opening bracket that value already matched. A trailing comma as in [1,] fails,
        // because value then sees the close bracket and number rejects it.
        ++p_;
        skipSpace();
        if (consume(close)) return true;
        for (;;) {
            skipSpace();
            if (members) {
                if (!string(nullptr)) return false;
                skipSpace();
                if (!consume(':')) return false;
                skipSpace();
            }
            if (!value(depth + 1)) return false;
            skipSpace();
            if (consume(close)) return true;
            if (!consume(',')) return false;
        }
    }

    // Accepts -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. In "01" only "0" is taken, and the
    // caller then fails on the "1" where it expects "," or a close bracket; "-" alone and "1."
    // fail here.
    bool number() {
        consume('-');
        if (consume('0')) {
            // A leading zero stands alone.
        } else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) {
            return false;
        }
        if (consume('.') && !digits()) return false;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!consume('+')) consume('-');
            if (!digits()) return false;
        }
        return true;
    }

    // Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9.
    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            std::uint8_t c = *p_;
            std::uint32_t v = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : 16;
            if (v == 16) return false;
            out = out << 4 | v;
        }
        return true;
    }

    // Encodes a code point in 1 to 4 UTF-8 bytes by range. For example 0xE9 becomes 0xC3 0xA9.
    static void appendUtf8(SecretBytes& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<std::uint8_t>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<std::uint8_t>(0xC0 | cp >> 6));
            out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<std::uint8_t>(0xE0 | cp >> 12));
            out.push_back(static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<std::uint8_t>(0xF0 | cp >> 18));
            out.push_back(static_cast<std::uint8_t>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (cp & 0x3F)));
        }
    }

    // A string; its text replaces `out` unless that is null (a repeated member
    // wins over the earlier one).
    bool string(SecretBytes* out) {
        if (!consume('"')) return false;
        SecretBytes text;
        for (;;) {
            if (p_ == end_) return false;
            std::uint8_t c = *p_++;
            if (c == '"') break;
            // Raw control bytes below 0x20 are rejected; bytes of 0x80 and above are copied
            // unchanged.
            if (c < 0x20) return false;
            if (c != '\\') {
                if (out) text.push_back(c);
                continue;
            }
            if (p_ == end_) return false;
            std::uint8_t e = *p_++;
            std::uint32_t cp = 0;
            switch (e) {
                case '"': case '\\': case '/': cp = e; break;
                case 'b': cp = '\b'; break;
                case 'f': cp = '\f'; break;
                case 'n': cp = '\n'; break;
                case 'r': cp = '\r'; break;
                case 't': cp = '\t'; break;
                case 'u': {
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        const std::uint8_t* save = p_;
                        p_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            // When the second escape is not a low surrogate, the cursor goes back
                            // so that escape is read on its own in the next pass.
                            p_ = save;
                        }
                    }
                    // A lone surrogate reads as the replacement character.
                    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
                    break;
                }
                default: return false;
            }
            // With out null (a skipped value), nothing is stored.
            if (out) appendUtf8(text, cp);
        }
        if (out) *out = std::move(text);
        return true;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

}  // namespace

// The reserve matches 32-byte inputs: 47 fixed bytes plus three 43-character encodings makes 176,
// so the buffer does not grow while it is filled.
SecretBytes serializeJwkPrivate(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y,
                                std::span<const std::uint8_t> d) {
    SecretBytes out;
    out.reserve(176);
    append(out, R"({"kty":"EC","crv":"P-256","x":")");
    // The encoded text is a temporary SecretBytes that is appended here and then destroyed.
    append(out, encodeB64uSecret(x));
    append(out, R"(","y":")");
    append(out, encodeB64uSecret(y));
    append(out, R"(","d":")");
    append(out, encodeB64uSecret(d));
    append(out, R"("})");
    return out;
}

Result<JwkPrivate> readJwkPrivate(std::span<const std::uint8_t> text) {
    JwkPrivate jwk;
    // The error text is fixed, so no byte of the private key reaches the caller or a log.
    if (!Reader(text).document(jwk)) return fail("private JWK is not JSON");
    return jwk;
}

}  // namespace vorla
