/*
 * Implements the file helpers with raw POSIX descriptors, all writing through the shared writeAll
 * loop. writeFileAtomic writes a temporary file in the same folder and renames it over the target,
 * while writeFile and appendFile write the target directly. createDirectories builds a path one
 * component at a time and then checks that the result is a folder.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vorla::platform {
namespace {

// Messages read like "open /some/path: No such file or directory".
Error errnoError(const std::string& op, const std::filesystem::path& path, int err) {
    return Error(op + " " + path.string() + ": " + std::strerror(err));
}

Result<void> writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
    std::size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal; the loop resumes after
    // the bytes taken and retries on EINTR.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errnoError("write", path, errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode,
                             Durability durability) {
    // Keeping the temporary file beside the target keeps the rename within one file system, where
    // it replaces the target in a single step.
    std::string tmp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(reinterpret_cast<std::uintptr_t>(&data) & 0xffff);
    // The mode given to open is reduced by the umask, so the fchmod that follows sets it exactly;
    // O_NOFOLLOW refuses a symbolic link at the temporary name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(errnoError("open", tmp, errno));
    ::fchmod(fd, mode);
    auto written = writeAll(fd, data, tmp);
    if (written && durability == Durability::durable && ::fsync(fd) != 0) written = fail(errnoError("sync", tmp, errno));
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    // rename replaces an existing target; errno is saved first because unlink can change it.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(errnoError("rename", path, err));
    }
    return {};
}

Result<void> writeFile(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    // A crash mid-write can leave a truncated file here; mode applies only when the file is
    // created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(errnoError("open", path, errno));
    auto written = writeAll(fd, data, path);
    ::close(fd);
    return written;
}

Result<void> appendFile(const std::filesystem::path& path, std::string_view data, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0) return fail(errnoError("open", path, errno));
    auto written = writeAll(fd, data, path);
    ::close(fd);
    return written;
}

Result<void> createDirectories(const std::filesystem::path& path, unsigned mode) {
    std::filesystem::path partial;
    // For "/a/b" the loop visits "/", "a" and "b"; the root is skipped, then "/a" and "/a/b" are
    // made, each with mode less the umask.
    for (const auto& part : path) {
        partial /= part;
        if (partial.empty() || part == "/") continue;
        // EEXIST is accepted so existing parts stay as they are; it also comes back when a part is
        // a file, which the stat below catches.
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
            return fail(errnoError("mkdir", partial, errno));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errnoError("stat", path, errno));
    if (!S_ISDIR(st.st_mode)) return fail(errnoError("mkdir", path, ENOTDIR));
    return {};
}

}  // namespace vorla::platform
