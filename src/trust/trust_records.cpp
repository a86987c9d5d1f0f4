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
    text.append(scope).append("|").append(keyUID);
    auto digest = platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!digest) return {};  // an empty name: the store refuses it
    return hexLower(digest->data(), digest->size());
}

Result<TrustLookup> TrustRecords::trustedUnlock(std::string_view scope, std::string_view keyUID) {
    std::string canonical = trimSpace(scope);
    while (!canonical.empty() && canonical.back() == '/') canonical.pop_back();

    std::vector<std::string> candidates{canonical};
    if (!canonical.empty()) candidates.push_back(canonical + "/");
    if (!scope.empty() && scope != canonical && scope != canonical + "/") candidates.emplace_back(scope);

    const std::string canonicalName = trustRecordName(canonical, keyUID);
    std::vector<std::string> tried;
    for (const std::string& candidate : candidates) {
        std::string name = trustRecordName(candidate, keyUID);
        if (std::find(tried.begin(), tried.end(), name) != tried.end()) continue;
        tried.push_back(name);

        auto record = store_.secureStoreGet(name);
        if (!record) return fail(record.error());
        if (!record->found || record->secret.size() != kUnlockSize) continue;
        if (!canonical.empty() && name != canonicalName) {
            // Later lookups find it at once; the old record stays where it was.
            (void)store_.secureStorePut(canonicalName, record->secret);
        }
        return TrustLookup{true, std::move(record->secret)};
    }
    return TrustLookup{};
}

}  // namespace vorla
