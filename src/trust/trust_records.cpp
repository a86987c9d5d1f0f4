#include "trust/trust_records.h"

#include <algorithm>
#include <vector>

#include "frame/command.h"
#include "frame/helpers.h"
#include "keys/portable_crypto.h"
#include "platform/crypto.h"

namespace vorla {

std::string trustRecordName(std::string_view scope, std::string_view keyUID) {
    std::string text;
    text.reserve(scope.size() + 1 + keyUID.size());
    // The "|" keeps the two parts apart: scope "ab" with key "c" hashes differently from "a" with
    // "bc", as long as neither part holds a "|".
    text.append(scope).append("|").append(keyUID);
    auto digest = platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!digest) return {};  // an empty name: the store refuses it
    return hexLower(digest->data(), digest->size());
}

namespace {

std::string canonicalScope(std::string_view scope) {
    std::string canonical = trimSpace(scope);
    while (!canonical.empty() && canonical.back() == '/') canonical.pop_back();
    return canonical;
}

}  // namespace

std::vector<std::string> TrustRecords::candidateNames(std::string_view scope, std::string_view keyUID) {
    const std::string canonical = canonicalScope(scope);
    std::vector<std::string> scopes{canonical};
    // There is no "/" variant for an empty canonical scope.
    if (!canonical.empty()) scopes.push_back(canonical + "/");
    if (!scope.empty() && scope != canonical && scope != canonical + "/") scopes.emplace_back(scope);

    std::vector<std::string> names;
    for (const std::string& candidate : scopes) {
        std::string name = trustRecordName(candidate, keyUID);
        // Duplicates are dropped, so an empty scope yields one name.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

Result<TrustLookup> TrustRecords::trustedUnlock(std::string_view scope, std::string_view keyUID) {
    const bool canonicalEmpty = canonicalScope(scope).empty();
    const std::vector<std::string> names = candidateNames(scope, keyUID);
    for (const std::string& name : names) {
        auto record = store_.secureStoreGet(name);
        if (!record) return fail(record.error());
        // A missing record or one of the wrong length is skipped, and the next name is tried.
        if (!record->found || record->secret.size() != kUnlockSize) continue;
        // With an empty canonical scope nothing is copied, and a failed copy does not change the
        // result.
        if (!canonicalEmpty && name != names.front()) {
            // Later lookups find it at once; the old record stays where it was.
            (void)store_.secureStorePut(names.front(), record->secret);
        }
        return TrustLookup{true, std::move(record->secret)};
    }
    return TrustLookup{};
}

}  // namespace vorla
