/*
 * Implements the process runner with CreateProcessW. startChild builds a quoted command line and a
 * merged environment block, limits the inherited handles to the child's standard ones, and puts
 * the suspended child in a new job object before resuming it. run gives the child one pipe, drains
 * it on a reader thread while waiting for the process with the timeout, and on expiry terminates
 * the job; spawn sends all output to NUL and does not wait.
 */
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/utf16_windows.h"

namespace vorla::platform {
namespace {

// Quotes one argument so that CommandLineToArgvW (and the C runtime) read it back
// unchanged: backslashes are literal except before a quote, where they double.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
    // An argument without space, tab, newline, vertical tab or quote goes in as is; an empty one
    // is written as a pair of quotes.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (auto it = arg.begin();; ++it) {
        std::size_t slashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++slashes;
        }
        if (it == arg.end()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Backslashes before a quote double and one more escapes the quote: a\"b is written as
            // "a\\\"b".
            line.append(slashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(slashes, L'\\');
            line += *it;
        }
    }
    line += L'"';
}

// The program is the first, quoted word; the arguments follow, one space apart.
std::wstring commandLine(const ChildSpec& spec) {
    std::wstring line;
    appendQuoted(line, widen(spec.program));
    for (const auto& a : spec.args) {
        line += L' ';
        appendQuoted(line, widen(a));
    }
    return line;
}

bool sameName(std::wstring_view a, std::wstring_view b) {
    // Letters are compared after towupper, so "Path" and "PATH" are the same name.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The inherited environment block with the caller's entries appended; an appended
// entry replaces an inherited one of the same name (names ignore letter case).
std::wstring environmentBlock(const ChildSpec& spec) {
    std::vector<std::pair<std::wstring, std::wstring>> extras;
    for (const auto& [k, v] : spec.extraEnv) extras.emplace_back(widen(k), widen(v));
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    // The block is a run of null-terminated entries ended by an empty one.
    for (const wchar_t* p = env; p && *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        // Entries such as "=C:=C:\\" start with '=': their name includes it.
        std::size_t eq = entry.find(L'=', 1);
        std::wstring_view name = entry.substr(0, eq);
        bool replaced = std::any_of(extras.begin(), extras.end(), [&](const auto& e) { return sameName(e.first, name); });
        if (!replaced) {
            block.append(entry);
            block.push_back(L'\0');
        }
    }
    if (env) FreeEnvironmentStringsW(env);
    for (const auto& [k, v] : extras) {
        block += k + L"=" + v;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

std::string startErrorText(const std::string& program, DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
        return "exec: \"" + program + "\": executable file not found in %PATH%";
    return "fork/exec " + program + ": " + systemErrorText(code);
}

struct Started {
    PROCESS_INFORMATION pi{};
    HANDLE job = nullptr;
    DWORD error = 0;
    bool ok = false;
};

// Starts the child hidden, without a console window, suspended until it sits in
// its job object (so that a kill takes its descendants along), then resumes it.
// Only the handles listed are inherited.
Started startChild(const ChildSpec& spec, HANDLE out, HANDLE err) {
    Started s;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // NUL is opened inheritable; it serves as standard input and as any output the caller passes
    // as null.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (!out) out = nul;
    if (!err) err = nul;

    HANDLE handles[3] = {nul, out, err};
    DWORD handleCount = 0;
    HANDLE unique[3];
    // Each handle is listed once; when output and error share the pipe end, the list has two
    // entries.
    for (HANDLE h : handles) {
        if (std::find(unique, unique + handleCount, h) == unique + handleCount) unique[handleCount++] = h;
    }
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::string attrBuf(attrSize, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    // If the list cannot be built, the child is started without it and so inherits every
    // inheritable handle of the agent.
    bool haveAttrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                     UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, unique,
                                               handleCount * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = err;
    if (haveAttrs) si.lpAttributeList = attrs;

    std::wstring line = commandLine(spec);
    std::wstring env = environmentBlock(spec);
    // CREATE_SUSPENDED holds the child until it is in the job; CREATE_UNICODE_ENVIRONMENT matches
    // the wide block.
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                  (haveAttrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
    // With no application name, the program is the first word of the command line and is searched
    // for from there.
    s.ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr,
                          &si.StartupInfo, &s.pi);
    if (!s.ok) s.error = GetLastError();
    if (haveAttrs) DeleteProcThreadAttributeList(attrs);
    CloseHandle(nul);
    if (!s.ok) return s;
    // The job is assigned before ResumeThread, so processes the child starts join it too; if no
    // job can be made, the child runs without one.
    s.job = CreateJobObjectW(nullptr, nullptr);
    if (s.job) AssignProcessToJobObject(s.job, s.pi.hProcess);
    ResumeThread(s.pi.hThread);
    CloseHandle(s.pi.hThread);
    return s;
}

// Collects a child's output on a thread of its own until the pipe closes.
struct PipeReader {
    HANDLE pipe;
    std::string output;
    // The loop ends when ReadFile fails, as it does once every write end is closed or the read is
    // cancelled, or when it returns no bytes.
    static DWORD WINAPI main(void* self) {
        auto* r = static_cast<PipeReader*>(self);
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(r->pipe, buf, sizeof buf, &n, nullptr) && n > 0) r->output.append(buf, n);
        return 0;
    }
};

class WindowsProcessRunner : public ProcessRunner {
public:
    ChildResult run(const ChildSpec& spec) override {
        ChildResult result;
        if (spec.program.empty()) {
            result.startError = "exec: no command";
            return result;
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        // The pipe is made inheritable so the write end can pass to the child; the read end is
        // then made non-inheritable.
        if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
            result.startError = "pipe: " + systemErrorText(GetLastError());
            return result;
        }
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        // Without mergeStderr, standard error goes to NUL.
        Started child = startChild(spec, writeEnd, spec.mergeStderr ? writeEnd : nullptr);
        // The parent's copy of the write end is closed so the reader sees the end once the child's
        // copies close.
        CloseHandle(writeEnd);
        if (!child.ok) {
            CloseHandle(readEnd);
            result.startError = startErrorText(spec.program, child.error);
            return result;
        }
        result.started = true;
        PipeReader pipe{readEnd, {}};
        HANDLE reader = CreateThread(nullptr, 0, &PipeReader::main, &pipe, 0, nullptr);
        // A negative timeout waits zero milliseconds; none waits without limit.
        DWORD wait = spec.timeout ? static_cast<DWORD>(std::max<long long>(spec.timeout->count(), 0)) : INFINITE;
        if (WaitForSingleObject(child.pi.hProcess, wait) == WAIT_TIMEOUT) {
            result.timedOut = true;
            // The job is terminated to reach descendants and the process itself too, in case no
            // job was made; the wait that follows makes sure it has ended.
            if (child.job) TerminateJobObject(child.job, 1);
            TerminateProcess(child.pi.hProcess, 1);
            WaitForSingleObject(child.pi.hProcess, INFINITE);
            // A descendant outside the job may still hold the pipe: stop reading soon.
            if (reader && WaitForSingleObject(reader, 200) == WAIT_TIMEOUT) CancelSynchronousIo(reader);
        }
        if (reader) {
            // The reader thread is joined before its output is taken, since it writes into pipe.
            WaitForSingleObject(reader, INFINITE);
            CloseHandle(reader);
        }
        CloseHandle(readEnd);
        DWORD code = 0;
        // After a kill at the deadline the exit code is 1, the value passed to the terminate
        // calls.
        GetExitCodeProcess(child.pi.hProcess, &code);
        result.exitCode = static_cast<long long>(code);
        result.output = std::move(pipe.output);
        CloseHandle(child.pi.hProcess);
        if (child.job) CloseHandle(child.job);
        return result;
    }

    Result<void> spawn(const ChildSpec& spec) override {
        // With both handles null, all three standard streams go to NUL; the handles are then
        // closed without waiting, so the child runs on by itself.
        Started child = startChild(spec, nullptr, nullptr);
        if (!child.ok) return fail(startErrorText(spec.program, child.error));
        CloseHandle(child.pi.hProcess);
        if (child.job) CloseHandle(child.job);
        return {};
    }
};

}  // namespace

std::unique_ptr<ProcessRunner> systemProcessRunner() { return std::make_unique<WindowsProcessRunner>(); }

}  // namespace vorla::platform
