#pragma once
// Trust records: a key is trusted on this PC for a trust scope (a web origin) when
// the secure store holds its 32-byte unlock material under the record named after
// that scope and the key. Lookups forgive a trailing "/" and surrounding blanks in
// the scope a record was stored under.
#include <string>
#include <string_view>
#include <vector>

#include "frame/error.h"
#include "frame/secret.h"
#include "trust/secure_store.h"

namespace vorla {

// trustRecordName: SHA-256 of scope + "|" + keyUID, taken exactly as given, as 64
// lower-case hexadecimal digits.
std::string trustRecordName(std::string_view scope, std::string_view keyUID);

struct TrustLookup {
    bool found = false;
    SecretBytes unlock;  // 32 bytes when found
};

class TrustRecords {
public:
    explicit TrustRecords(SecureStore& store) : store_(store) {}

    // trustedUnlock: the key's unlock material for `scope`. Tries the canonical scope
    // (trimmed, trailing "/" removed), the canonical scope with one "/", then the
    // scope as given; only a 32-byte record counts. A record found under another
    // name than the canonical one is copied under the canonical name as well. A store
    // read error ends the lookup and is returned.
    Result<TrustLookup> trustedUnlock(std::string_view scope, std::string_view keyUID);

    // The record names trustedUnlock tries, in order, without repeats; the first is
    // the canonical one.
    static std::vector<std::string> candidateNames(std::string_view scope, std::string_view keyUID);

    SecureStore& store() { return store_; }

private:
    SecureStore& store_;
};

}  // namespace vorla
