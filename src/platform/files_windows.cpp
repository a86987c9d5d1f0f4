/*
 * Implements the file helpers with Win32 handles: writeWith opens a file with a given access and
 * creation rule and writes it through writeHandle, and writeFileAtomic builds on it with a
 * temporary file moved over the target. The POSIX mode arguments are accepted but not used.
 */
#include "platform/files.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/utf16_windows.h"

namespace vorla::platform {
namespace {

Error winError(const std::string& op, const std::filesystem::path& path, DWORD code) {
    auto u8 = path.u8string();
    return Error(op + " " + std::string(u8.begin(), u8.end()) + ": " + systemErrorText(code));
}

Result<void> writeHandle(HANDLE h, std::string_view data, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        // WriteFile takes a 32-bit count, so data goes out in pieces of at most 2^30 bytes.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, data.data() + done, chunk, &n, nullptr)) return fail(winError("write", path, GetLastError()));
        done += n;
    }
    return {};
}

Result<void> writeWith(const std::filesystem::path& path, std::string_view data, DWORD access, DWORD disposition,
                       bool flush = true) {
    // The share flags let other handles read and write the file while it is open.
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(winError("open", path, GetLastError()));
    auto written = writeHandle(h, data, path);
    // Only plain writes are flushed; appends, opened with FILE_APPEND_DATA, are not.
    if (written && flush && access == GENERIC_WRITE) FlushFileBuffers(h);
    CloseHandle(h);
    return written;
}

// A process-wide counter, so concurrent calls pick different temporary names.
std::atomic<unsigned> tempCounter{0};

}  // namespace

Result<void> writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned,
                             Durability durability) {
    std::filesystem::path tmp = path;
    // For "a.json" in process 42 the first call writes "a.json.tmp-42-0".
    tmp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(tempCounter++);
    auto written = writeWith(tmp, data, GENERIC_WRITE, CREATE_ALWAYS, durability == Durability::durable);
    if (!written) {
        DeleteFileW(tmp.c_str());
        return written;
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is on disk; the error code
    // is saved before DeleteFileW can change it.
    if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD err = GetLastError();
        DeleteFileW(tmp.c_str());
        return fail(winError("rename", path, err));
    }
    return {};
}

Result<void> writeFile(const std::filesystem::path& path, std::string_view data, unsigned) {
    // Replaces the content in place and flushes it, since writeWith flushes by default.
    return writeWith(path, data, GENERIC_WRITE, CREATE_ALWAYS);
}

Result<void> appendFile(const std::filesystem::path& path, std::string_view data, unsigned) {
    return writeWith(path, data, FILE_APPEND_DATA, OPEN_ALWAYS);
}

Result<void> createDirectories(const std::filesystem::path& path, unsigned) {
    std::error_code ec;
    // Parts that already exist are not an error.
    std::filesystem::create_directories(path, ec);
    if (ec) {
        auto u8 = path.u8string();
        return fail("mkdir " + std::string(u8.begin(), u8.end()) + ": " + ec.message());
    }
    return {};
}

}  // namespace vorla::platform
