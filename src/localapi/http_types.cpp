/*
 * Case-insensitive header lookup and replacement over an ordered list of name/value pairs, plus a
 * plain-text reply helper built on ResponseWriter.
 */
#include "localapi/http_types.h"

#include <algorithm>

namespace vorla::localapi {

std::string HeaderList::get(std::string_view name) const {
    // The scan runs in insertion order, so the first match is returned.
    for (const auto& [k, v] : entries_)
        if (equalFold(k, name)) return v;
    return {};
}

bool HeaderList::has(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return equalFold(e.first, name); });
}

void HeaderList::set(std::string_view name, std::string_view value) {
    // Drops every entry with the name in any letter case, so set moves the header to the end of
    // the list, while add keeps duplicates.
    std::erase_if(entries_, [&](const auto& e) { return equalFold(e.first, name); });
    entries_.emplace_back(name, value);
}

void HeaderList::add(std::string_view name, std::string_view value) { entries_.emplace_back(name, value); }

void writePlainText(ResponseWriter& w, int status, std::string_view text) {
    w.headers().set("Content-Type", "text/plain; charset=utf-8");
    w.headers().set("X-Content-Type-Options", "nosniff");
    w.writeHeader(status);
    std::string body(text);
    body += '\n';
    w.write(body);
}

}  // namespace vorla::localapi
