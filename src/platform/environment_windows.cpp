/*
 * Implements the environment interface on Windows through the wide-character API, turning each
 * string into UTF-8 with narrow. Several values are read in two calls: the first asks for the
 * length, the second fills a buffer of that length.
 */
#include "platform/environment.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/utf16_windows.h"

namespace vorla::platform {
namespace {

class WindowsEnvironment : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        std::wstring wname = widen(name);
        // A first call with no buffer returns the length needed, counting the final null.
        DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            // A zero return with any error other than not-found gives an empty string, not
            // nothing.
            return std::string();
        }
        std::wstring buf(n, L'\0');
        // The second call returns the length without the null, so the resize drops it.
        DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
        buf.resize(got);
        return narrow(buf);
    }
    std::string executablePath() const override {
        std::wstring buf(32768, L'\0');
        // The buffer holds 32768 wide characters; n is the count copied, without the null.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        buf.resize(n);
        return narrow(buf);
    }
    std::string workingDirectory() const override {
        DWORD n = GetCurrentDirectoryW(0, nullptr);
        std::wstring buf(n, L'\0');
        DWORD got = GetCurrentDirectoryW(n, buf.data());
        buf.resize(got);
        return narrow(buf);
    }
    std::string tempDirectory() const override {
        wchar_t buf[MAX_PATH + 2] = {};
        DWORD n = GetTempPathW(MAX_PATH + 1, buf);
        std::wstring s(buf, n);
        while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
        return narrow(s);
    }
    std::string hostName() const override {
        DWORD n = 0;
        // This call sets n to the size needed, null included; the successful second call sets it
        // to the length without the null.
        GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
        std::wstring buf(n, L'\0');
        if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return {};
        buf.resize(n);
        return narrow(buf);
    }
};

}  // namespace

std::unique_ptr<Environment> systemEnvironment() { return std::make_unique<WindowsEnvironment>(); }

std::string currentUserName() {
    wchar_t buf[257];
    DWORD size = 257;
    if (!GetUserNameW(buf, &size) || size == 0) return {};
    return narrow(std::wstring_view(buf, size - 1));  // size counts the final null
}

void useBinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::tm localTime(std::time_t t) {
    std::tm out{};
    localtime_s(&out, &t);
    return out;
}

std::vector<std::string> commandLineArguments(int, char**) {
    std::vector<std::string> args;
    int n = 0;
    // The argc and argv given are ignored; the wide command line is split again and index 0, the
    // program name, is skipped.
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    // If the split fails, no arguments are returned.
    if (!wargv) return args;
    for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i]));
    LocalFree(wargv);
    return args;
}

}  // namespace vorla::platform
