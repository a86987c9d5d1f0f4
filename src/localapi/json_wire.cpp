/*
 * Turns JSON values into reply bodies and reads request bodies into typed members. writeJSON sorts
 * the top-level members, encodes them through encodeJSON, adds a line feed and sets the JSON
 * headers; fail builds its error replies on writeJSON. JsonBody::decode parses a body once, and
 * the text, texts, boolean and integer accessors then find members case-insensitively through
 * member, treating absent and null alike as the type's empty value.
 */
#include "localapi/json_wire.h"

#include <algorithm>
#include <sstream>

namespace vorla::localapi {

namespace {

// Sorts the top-level members of an object by name (byte order), keeping nested
// records as they are.
ordered_json sortedTop(const ordered_json& value) {
    // Arrays and scalars pass through unchanged; only an object's own member order changes.
    if (!value.is_object()) return value;
    std::vector<const ordered_json::object_t::value_type*> members;
    for (const auto& m : value.get_ref<const ordered_json::object_t&>()) members.push_back(&m);
    // Names compare as std::string, so "Zeta" sorts before "alpha" because uppercase letters have
    // lower byte values; nested values are copied without reordering.
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    ordered_json out = ordered_json::object();
    for (auto* m : members) out[m->first] = m->second;
    return out;
}

}  // namespace

std::string encodeJSON(const ordered_json& value) {
    // Compact output; the replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    std::string raw = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size() + 16);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips the two continuation bytes just consumed.
            i += 2;
        } else
            out += c;
    }
    return out;
}

void writeJSON(ResponseWriter& w, int status, const ordered_json& value) {
    w.headers().set("Content-Type", "application/json; charset=utf-8");
    w.headers().set("Cache-Control", "no-store");
    w.writeHeader(status);
    std::string body = encodeJSON(sortedTop(value));
    body += '\n';
    w.write(body);
}

void writeJSON(ResponseWriter& w, int status, const json& value) { writeJSON(w, status, ordered_json(value)); }

void fail(ResponseWriter& w, int status, std::string_view message) {
    writeJSON(w, status, json{{"ok", false}, {"error", message}});
}

Result<JsonBody> JsonBody::decode(const HttpRequest& request, std::size_t limit) {
    std::string_view body = request.body;
    bool cut = request.bodyTooLarge || body.size() > limit;
    if (body.size() > limit) body = body.substr(0, limit);
    JsonBody out;
    try {
        // operator>> reads the first value and leaves whatever follows it.
        std::istringstream in{std::string(body)};
        in >> out.value_;
    } catch (const nlohmann::json::exception&) {
        (void)cut;
        return fail("invalid JSON body");
    }
    // A parsed null becomes an empty object, so the accessors below can run on it.
    if (out.value_.is_null()) out.value_ = ordered_json::object();
    if (!out.value_.is_object()) return fail("JSON body is not an object");
    return out;
}

const ordered_json* JsonBody::member(std::string_view name) const {
    const ordered_json* found = nullptr;
    // Every member is checked without stopping early, so of "Name" and "name" the later one wins.
    for (const auto& [key, value] : value_.items())
        if (equalFold(key, name)) found = &value;
    return found;
}

Result<std::string> JsonBody::text(std::string_view name) const {
    const ordered_json* m = member(name);
    if (!m || m->is_null()) return std::string();
    if (!m->is_string()) return fail("member " + std::string(name) + " is not a string");
    return m->get<std::string>();
}

Result<std::vector<std::string>> JsonBody::texts(std::string_view name) const {
    const ordered_json* m = member(name);
    std::vector<std::string> out;
    if (!m || m->is_null()) return out;
    if (!m->is_array()) return fail("member " + std::string(name) + " is not a list");
    for (const auto& e : *m) {
        // Null elements become empty strings, so [null, "a"] yields "" and "a".
        if (e.is_null()) {
            out.emplace_back();
            continue;
        }
        if (!e.is_string()) return fail("member " + std::string(name) + " holds a non-string");
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<bool> JsonBody::boolean(std::string_view name) const {
    const ordered_json* m = member(name);
    if (!m || m->is_null()) return false;
    if (!m->is_boolean()) return fail("member " + std::string(name) + " is not a boolean");
    return m->get<bool>();
}

Result<long long> JsonBody::integer(std::string_view name) const {
    const ordered_json* m = member(name);
    if (!m || m->is_null()) return 0LL;
    // A number written as 1.0 parses as a float and is refused here; only integer-typed numbers
    // pass.
    if (!m->is_number_integer()) return fail("member " + std::string(name) + " is not an integer");
    return m->get<long long>();
}

}  // namespace vorla::localapi
