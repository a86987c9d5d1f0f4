/*
 * Seals secrets with AES-256-GCM under a per-user key file, for systems without DPAPI.
 * KeyFileProtector reads the key on every call. protect creates the key through createKeyFile when
 * readKeyFile finds no file, while unprotect treats a missing file as an error. Each blob carries
 * its own random nonce and is authenticated together with the record name, so opening fails on a
 * changed byte, another key or another name. CipherCtx ties the OpenSSL context to a scope, so it
 * is freed on every return.
 */
#include "platform/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/random.h"

namespace vorla::platform {
namespace {

// Blob layout: magic, 12-byte nonce, ciphertext, 16-byte tag. The additional data
// is the magic followed by the record name, so a blob copied under another name
// does not open.
constexpr std::string_view blobMagic = "VPS1";
constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

// One message for every way a blob can fail to open, so a short blob, a bad tag and a wrong name
// look the same to the caller.
const char* const cannotOpen = "secure-store record cannot be opened (damaged, or sealed for another name or key)";

Error fileError(const std::string& op, const std::filesystem::path& path, int err) {
    return Error(op + " " + path.string() + ": " + std::strerror(err));
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }  // also cleanses the key schedule
    CipherCtx() = default;
    CipherCtx(const CipherCtx&) = delete;
    CipherCtx& operator=(const CipherCtx&) = delete;
};

// Reads the key file: missing gives an empty result, anything but 32 bytes an error.
Result<SecretBytes> readKeyFile(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a symbolic link at the key path fail to open rather than be followed. Only
    // a plain ENOENT means there is no key yet.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return SecretBytes{};
        return fail(fileError("open", path, errno));
    }
    // One byte more than a key is read so that an overlong file shows up. A 40-byte file stops
    // after 33 bytes and a 31-byte file after 31, and both fail the size check.
    SecretBytes key(keySize + 1);
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(fd, key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(fileError("read", path, err));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != keySize) return fail("secure-store key file is damaged: " + path.string());
    key.resize(keySize);
    return key;
}

// Makes the key once: written to a private temporary file, then linked into place,
// which fails when another process got there first (its key is then used). An
// existing key is never replaced: every record depends on it.
Result<SecretBytes> createKeyFile(const std::filesystem::path& path) {
    if (auto made = createDirectories(path.parent_path(), 0700); !made) return fail(made.error());
    SecretBytes key(keySize);
    secureRandom(key);
    // The process id keeps concurrent creators on different temporary names. A leftover of the
    // same name is removed first so the exclusive open can succeed.
    std::string tmp = path.string() + ".new-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(fileError("open", tmp, errno));
    // fchmod sets exactly 0600 whatever the umask. fsync puts the key on disk before it appears
    // under its real name.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(fileError("write", tmp, err));
    }
    // Unlike rename, link never replaces an existing name. EEXIST means another process won, so
    // its key is read and this one is dropped. The temporary name is removed either way, and a
    // linked key stays under the real path.
    int linked = ::link(tmp.c_str(), path.c_str());
    err = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) return key;
    if (err != EEXIST) return fail(fileError("link", path, err));
    return readKeyFile(path);
}

class KeyFileProtector : public DataProtector {
public:
    explicit KeyFileProtector(std::filesystem::path keyFile) : keyFile_(std::move(keyFile)) {}

    Result<Bytes> protect(std::string_view name, std::span<const std::uint8_t> plain) override {
        auto key = readKeyFile(keyFile_);
        // Only a missing file leads to creation; a damaged or unreadable key file is returned as
        // an error.
        if (key && key->empty()) key = createKeyFile(keyFile_);
        if (!key) return fail(key.error());

        // With the 4-byte magic and 12-byte nonce, the head is 16 bytes. A 32-byte secret
        // therefore gives a 64-byte blob: 16 head, 32 ciphertext, 16 tag.
        const std::size_t head = blobMagic.size() + nonceSize;
        Bytes blob(head + plain.size() + tagSize);
        std::copy(blobMagic.begin(), blobMagic.end(), blob.begin());
        const std::uint8_t* nonce = blob.data() + blobMagic.size();
        // A fresh nonce is drawn straight into its place in the blob, and `nonce` points there for
        // the cipher.
        secureRandom(std::span(blob).subspan(blobMagic.size(), nonceSize));

        CipherCtx c;
        std::string aad = std::string(blobMagic) + std::string(name);
        int len = 0;
        // The IV length is set before the key and nonce are given, and the AAD is fed with a null
        // output. GCM keeps the ciphertext as long as the input, so the tag goes right after it.
        bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
                  EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key->data(), nonce) == 1 &&
                  EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                    static_cast<int>(aad.size())) == 1 &&
                  EVP_EncryptUpdate(c.ctx, blob.data() + head, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(c.ctx, blob.data() + head + len, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagSize, blob.data() + head + plain.size()) == 1;
        if (!ok) return fail("secure-store encryption failed");
        return blob;
    }

    Result<SecretBytes> unprotect(std::string_view name, std::span<const std::uint8_t> blob) override {
        std::size_t head = blobMagic.size() + nonceSize;
        // Anything shorter than head plus tag (32 bytes), or without the magic, is refused before
        // the key file is touched.
        if (blob.size() < head + tagSize || !std::equal(blobMagic.begin(), blobMagic.end(), blob.begin()))
            return fail(cannotOpen);
        auto key = readKeyFile(keyFile_);
        if (!key) return fail(key.error());
        // Unlike protect, this never creates a key: a new key could open no existing blob.
        if (key->empty()) return fail("secure-store key file is missing: " + keyFile_.string());

        std::size_t bodySize = blob.size() - head - tagSize;
        SecretBytes plain(bodySize + 1);  // never a zero-sized buffer for the cipher
        // The tag is copied because the control call takes a non-const pointer. It must be set
        // before Final, which checks it and fails on a wrong key, name or byte.
        Bytes tag(blob.end() - tagSize, blob.end());
        CipherCtx c;
        std::string aad = std::string(blobMagic) + std::string(name);
        int len = 0;
        bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
                  EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key->data(), blob.data() + blobMagic.size()) == 1 &&
                  EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                    static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(c.ctx, plain.data(), &len, blob.data() + head, static_cast<int>(bodySize)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(c.ctx, plain.data() + len, &len) == 1;
        if (!ok) return fail(cannotOpen);
        // Drops the spare byte, leaving exactly the ciphertext length.
        plain.resize(bodySize);
        return plain;
    }

private:
    // Read on every call and never cached, so a key made by another process is seen.
    std::filesystem::path keyFile_;
};

}  // namespace

std::unique_ptr<DataProtector> systemDataProtector(std::filesystem::path keyFile) {
    return std::make_unique<KeyFileProtector>(std::move(keyFile));
}

}  // namespace vorla::platform
