// Starting programs on Windows: WindowsProcessOps behind the ProcessOps seam of child_process.h,
// the words for how a program ended, and looking a program up in PATH with PATHEXT. Each program
// runs in a Job object of its own that ends it (and whatever it started) when it is killed and
// when phpegen ends, however phpegen ends.
#include "child_process.h"

#include "system_win.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace phpegen::runner {

using win::Handle;
using win::widen;

namespace {

// How a killed program is told in ExitInfo: Windows has no signal that says so.
constexpr int kKilled = -1;

// An exit code in the system's range of exceptions (0xC0000000 and up): the program crashed or
// was ended by the system rather than returning.
bool isException(DWORD code) {
    return (code & 0xC0000000u) == 0xC0000000u;
}

const char* exceptionName(DWORD code) {
    switch (code) {
    case 0xC0000005u:
        return "access violation";
    case 0xC00000FDu:
        return "stack overflow";
    case 0xC0000094u:
        return "integer division by zero";
    case 0xC000001Du:
        return "illegal instruction";
    case 0xC0000017u:
        return "out of memory";
    case 0xC000013Au:
        return "ended by Ctrl-C";
    case 0xC0000409u:
        return "stack buffer overrun or abort";
    case 0xC0000135u:
        return "a DLL it needs was not found";
    case 0xC0000139u:
        return "a function it needs is missing from a DLL";
    case 0xC0000142u:
        return "a DLL failed to start";
    default:
        return nullptr;
    }
}

std::string errorText(DWORD code) {
    return win::errorFrom(code).message();
}

} // namespace

std::string ExitInfo::text() const {
    if (!signalled)
        return "exit status " + std::to_string(code);
    if (code == kKilled)
        return "killed";
    const auto value = static_cast<DWORD>(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(value));
    const char* name = exceptionName(value);
    return std::string("exception ") + hex + (name ? std::string(" (") + name + ")" : "");
}

// One argument as the C runtime's startup code (and CommandLineToArgvW) reads it back: in double
// quotes when it is empty or holds a blank or a quote; backslashes doubled only before a quote,
// a quote itself escaped with a backslash.
static std::wstring quoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

namespace {

class WindowsProcess final : public Process {
  public:
    WindowsProcess(Handle process, Handle job)
        : process_(std::move(process)), job_(std::move(job)) {}
    ~WindowsProcess() override {
        if (!reaped_) {
            kill();
            wait();
        }
    }
    bool finished(ExitInfo& exit) override {
        if (!reaped_) {
            if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
                return false;
            reap();
        }
        exit = exit_;
        return true;
    }
    ExitInfo wait() override {
        if (!reaped_) {
            ::WaitForSingleObject(process_.get(), INFINITE);
            reap();
        }
        return exit_;
    }
    // The whole job: what a wrapper started ends with it.
    void kill() override {
        if (!reaped_ && !killed_) {
            killed_ = true;
            if (!job_ || !::TerminateJobObject(job_.get(), 1))
                ::TerminateProcess(process_.get(), 1);
        }
    }

  private:
    void reap() {
        reaped_ = true;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.get(), &code);
        if (killed_)
            exit_ = ExitInfo{true, kKilled};
        else if (isException(code))
            exit_ = ExitInfo{true, static_cast<int>(code)};
        else
            exit_ = ExitInfo{false, static_cast<int>(code)};
        job_.reset(); // ends anything it left running
    }

    Handle process_;
    Handle job_;
    bool reaped_ = false;
    bool killed_ = false;
    ExitInfo exit_;
};

// A Job object whose programs end when its last handle closes: when phpegen ends.
Handle makeJob() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits))
        job.reset();
    return job;
}

class WindowsProcessOps final : public ProcessOps {
  public:
    std::unique_ptr<Process> start(const ProcessSpec& job, std::string& error) override {
        SECURITY_ATTRIBUTES inherit{};
        inherit.nLength = sizeof inherit;
        inherit.bInheritHandle = TRUE;
        const Handle screen(::CreateFileW(widen(job.screenFile).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!screen) {
            error = "cannot write \"" + job.screenFile + "\": " + errorText(::GetLastError());
            return nullptr;
        }
        const Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherit, OPEN_EXISTING, 0, nullptr));
        if (!input) {
            error = "cannot open NUL: " + errorText(::GetLastError());
            return nullptr;
        }
        {
            const DWORD attributes = ::GetFileAttributesW(widen(job.workDir).c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES ||
                (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                const DWORD code =
                    attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_DIRECTORY;
                error = "cannot enter the folder \"" + job.workDir + "\": " + errorText(code);
                return nullptr;
            }
        }

        // Only these two handles go to the program, not those other threads are making.
        HANDLE handles[2] = {screen.get(), input.get()};
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> listBytes(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
        const bool listed = size > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                            ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                        handles, sizeof handles, nullptr, nullptr);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input.get();
        startup.StartupInfo.hStdOutput = screen.get();
        startup.StartupInfo.hStdError = screen.get();
        startup.lpAttributeList = listed ? list : nullptr;

        const std::wstring program = widen(job.program);
        std::wstring commandLine = quoteArgument(program);
        for (const std::string& arg : job.args)
            commandLine += L" " + quoteArgument(widen(arg));

        // Suspended until it is in its job, so that nothing it starts escapes the job. Without a
        // console: no window opens for it, and Ctrl-C reaches phpegen alone, which ends it.
        const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            (listed ? EXTENDED_STARTUPINFO_PRESENT : 0u);
        PROCESS_INFORMATION info{};
        const BOOL started =
            ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                             nullptr, widen(job.workDir).c_str(), &startup.StartupInfo, &info);
        const DWORD startError = ::GetLastError();
        if (listed)
            ::DeleteProcThreadAttributeList(list);
        if (!started) {
            error = "cannot start \"" + job.program + "\": " + errorText(startError);
            return nullptr;
        }
        Handle process(info.hProcess);
        const Handle thread(info.hThread);
        Handle jobObject = makeJob();
        if (jobObject && !::AssignProcessToJobObject(jobObject.get(), process.get()))
            jobObject.reset();
        ::ResumeThread(thread.get());
        return std::make_unique<WindowsProcess>(std::move(process), std::move(jobObject));
    }
};

bool hasSeparator(const std::string& name) {
    return name.find_first_of("/\\:") != std::string::npos;
}

bool isFile(const std::filesystem::path& p) {
    const DWORD attributes = ::GetFileAttributesW(p.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The file's name as the folder spells it ("phreeqc.exe" for "phreeqc.EXE" of PATHEXT).
std::filesystem::path asOnDisk(const std::filesystem::path& p) {
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(p.wstring().c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return p;
    ::FindClose(find);
    return p.parent_path() / data.cFileName;
}

// The endings a program's name may leave out, as the command prompt tries them.
std::vector<std::string> programEndings() {
    const char* given = std::getenv("PATHEXT");
    const std::string text = given && *given ? given : ".COM;.EXE;.BAT;.CMD";
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The file a name in a folder stands for: the name itself when it has an ending, else the name
// with the first of PATHEXT's endings that is a file.
std::filesystem::path programIn(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path given = dir / std::filesystem::u8path(name);
    if (given.has_extension())
        return isFile(given) ? given : std::filesystem::path();
    for (const std::string& ending : programEndings()) {
        std::filesystem::path candidate = given;
        candidate += std::filesystem::u8path(ending);
        if (isFile(candidate))
            return asOnDisk(candidate);
    }
    return {};
}

std::string utf8(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

ProcessOps& systemProcessOps() {
    static WindowsProcessOps ops;
    return ops;
}

std::string findProgram(const std::string& name, std::string& error) {
    namespace fs = std::filesystem;
    if (name.empty()) {
        error = "no program named";
        return {};
    }
    if (hasSeparator(name)) {
        std::error_code ec;
        const fs::path p = fs::absolute(fs::u8path(name), ec);
        const DWORD attributes = ::GetFileAttributesW(p.wstring().c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // "C:\PHREEQC\bin\phreeqc" for phreeqc.exe
            if (!p.has_extension())
                if (const fs::path found = programIn(p.parent_path(), utf8(p.filename()));
                    !found.empty())
                    return utf8(found.lexically_normal());
            error = errorText(::GetLastError());
            return {};
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = "not a file";
            return {};
        }
        return utf8(p.lexically_normal());
    }
    // PATH is read as the system keeps it, in UTF-16.
    const wchar_t* path = ::_wgetenv(L"PATH");
    const std::string dirs = path ? win::narrow(path) : std::string();
    std::size_t start = 0;
    while (start < dirs.size()) {
        std::size_t end = dirs.find(';', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
            dir = dir.substr(1, dir.size() - 2);
        if (dir.empty())
            continue;
        std::error_code ec;
        const fs::path folder = fs::absolute(fs::u8path(dir), ec);
        if (ec)
            continue;
        if (const fs::path found = programIn(folder, name); !found.empty())
            return utf8(found.lexically_normal());
    }
    error = "not found in PATH";
    return {};
}

std::string ownProgramFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return utf8(std::filesystem::path(buffer).parent_path());
}

} // namespace phpegen::runner
