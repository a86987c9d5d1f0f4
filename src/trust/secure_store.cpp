/*
 * Keeps each secret as one sealed file, "<name>.bin", in the trusted folder. plainFileName checks
 * every name before a path is built. Put seals through the DataProtector and writes the file
 * atomically. Get reads the whole file and hands it to the same protector under the same name.
 */
#include "trust/secure_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/files.h"

namespace vorla {

namespace fs = std::filesystem;

namespace {

const char* const invalidData = "invalid secure-store data";

// A record name becomes a file name in the store folder: it must stay one.
bool plainFileName(std::string_view name) {
    // The view of length 4 keeps the NUL in the set, so "a/b", ".." and "c:x" are refused.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Error fileError(const std::string& op, const fs::path& path, const std::error_code& ec) {
    return Error(op + " " + StateDir::pathToUtf8(path) + ": " + ec.message());
}

}  // namespace

fs::path SecureStore::keyFilePath(const StateDir& state) { return state.file("secure_store.key"); }

fs::path SecureStore::trustedDir() const { return state_.file("trusted"); }

fs::path SecureStore::recordPath(std::string_view name) const {
    return trustedDir() / StateDir::pathFromUtf8(std::string(name) + ".bin");
}

Result<void> SecureStore::secureStorePut(std::string_view name, std::span<const std::uint8_t> secret) {
    // Checked before the folder is made, so invalid input leaves nothing on disk.
    if (!plainFileName(name) || secret.empty()) return fail(invalidData);
    if (auto made = platform::createDirectories(trustedDir(), 0700); !made) return made;
    auto sealed = protector_.protect(name, secret);
    if (!sealed) return fail(sealed.error());
    std::string_view bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
    return platform::writeFileAtomic(recordPath(name), bytes, 0600);
}

Result<StoredSecret> SecureStore::secureStoreGet(std::string_view name) const {
    if (!plainFileName(name)) return fail(invalidData);
    fs::path path = recordPath(name);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // Checked before the error code, so a missing record gives found = false rather than an error.
    if (status.type() == fs::file_type::not_found) return StoredSecret{};
    if (ec) return fail(fileError("stat", path, ec));
    if (status.type() == fs::file_type::directory) return fail(fileError("read", path, make_error_code(std::errc::is_a_directory)));

    std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return fail(fileError("read", path, ec));
    // Cleared so that a stream failure which sets no errno reports EIO.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    Bytes sealed(static_cast<std::size_t>(size));
    // An empty file skips the read; the protector then decides whether it opens.
    if (in && size > 0) in.read(reinterpret_cast<char*>(sealed.data()), static_cast<std::streamsize>(size));
    if (!in) return fail(fileError("read", path, std::error_code(errno ? errno : EIO, std::generic_category())));

    auto opened = protector_.unprotect(name, sealed);
    if (!opened) return fail(opened.error());
    return StoredSecret{true, std::move(*opened)};
}

Result<std::vector<std::string>> SecureStore::secureStoreNames() const {
    fs::path dir = trustedDir();
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A missing folder means no records; any other error ends the listing.
    if (ec == std::errc::no_such_file_or_directory) return names;
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string file = StateDir::pathToUtf8(it->path().filename());
        // Only names with something before ".bin" count: "x.bin" gives "x", and a bare ".bin" is
        // skipped. The names are not checked by plainFileName.
        if (file.size() > 4 && file.ends_with(".bin")) names.push_back(file.substr(0, file.size() - 4));
    }
    if (ec) return fail(fileError("list", dir, ec));
    return names;
}

Result<void> SecureStore::secureStoreDelete(std::string_view name) {
    if (!plainFileName(name)) return fail(invalidData);
    fs::path path = recordPath(name);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(fileError("remove", path, ec));
    return {};
}

}  // namespace vorla
