/*
 * Converts between UTF-8 and UTF-16 for Win32 calls, and turns Win32 error codes into UTF-8 text.
 * Each conversion first asks for the output length, then converts into a string of that size.
 */
#pragma once
// UTF-8 <-> UTF-16 conversions for the Windows calls (Windows builds only).
#include <windows.h>

#include <string>
#include <string_view>

namespace vorla::platform {

inline std::wstring widen(std::string_view s) {
    // Empty input returns at once, so the length query never sees a zero count.
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

inline std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for a Win32 error code, without the trailing line end.
inline std::string systemErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        text = narrow(std::wstring_view(buf, n));
        // Trailing newlines, returns, spaces and periods are cut, so "Text.\r\n" becomes "Text".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
            text.pop_back();
    }
    if (buf) LocalFree(buf);
    // Without system text, the code itself is shown: 5 gives "Windows error 5".
    if (text.empty()) text = "Windows error " + std::to_string(code);
    return text;
}

}  // namespace vorla::platform
