#pragma once
// JSON on the wire, the same for every endpoint of the agent.
// Replies: writeJSON / fail; the members of a reply object are written in
// ascending byte order of their names, while records nested in it (a key, a
// drive) keep their own member order. Inside strings <, >, & and U+2028/U+2029
// are escaped, invalid UTF-8 becomes U+FFFD.
// Requests: JsonBody reads the first JSON value of a body through a limit and
// matches member names without regard to letter case.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "frame/error.h"
#include "localapi/http_types.h"

namespace vorla::localapi {

using nlohmann::json;
using nlohmann::ordered_json;

// The wire text of a value (no line end).
std::string encodeJSON(const ordered_json& value);

// Sets "Content-Type: application/json; charset=utf-8" and "Cache-Control: no-store",
// sends the status, writes the value and a line feed. The top-level members of an
// object are sorted by name.
void writeJSON(ResponseWriter& w, int status, const ordered_json& value);
void writeJSON(ResponseWriter& w, int status, const json& value);

// {"error": message, "ok": false} with the status.
void fail(ResponseWriter& w, int status, std::string_view message);
using vorla::fail;

class JsonBody {
public:
    // Decodes the first JSON value of the body read through `limit` bytes. A body
    // cut off by the limit, malformed JSON or a value that is not an object (null
    // counts as an empty object) fails.
    static Result<JsonBody> decode(const HttpRequest& request, std::size_t limit);

    // The member's text: "" when absent or null; an error for any other type.
    Result<std::string> text(std::string_view name) const;
    // The member's list of texts: empty when absent or null; an error for any
    // other type, or an element that is not a text.
    Result<std::vector<std::string>> texts(std::string_view name) const;
    Result<bool> boolean(std::string_view name) const;
    Result<long long> integer(std::string_view name) const;
    // The raw member (last one matching the name), or null.
    const ordered_json* member(std::string_view name) const;

private:
    ordered_json value_;
};

}  // namespace vorla::localapi
