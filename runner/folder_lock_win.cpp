// The run folder's lock on Windows: LockFileEx on a file of its own, which holds the holder's
// process id for the message a second run gives. The lock covers one byte far past the file's
// end, so that the id stays readable; the system releases it when the holder ends.
#include "folder_lock.h"

#include "system_win.h"

#include <string>

namespace phpegen::runner {

namespace {

using win::Handle;

// The locked byte: its offset, as high and low 32 bits.
constexpr DWORD kLockHigh = 0x7FFFFFFF;
constexpr DWORD kLockLow = 0;

class WindowsFolderLock final : public FolderLock {
  public:
    explicit WindowsFolderLock(Handle file) : file_(std::move(file)) {}
    ~WindowsFolderLock() override {
        OVERLAPPED at{};
        at.OffsetHigh = kLockHigh;
        at.Offset = kLockLow;
        ::UnlockFileEx(file_.get(), 0, 1, 0, &at);
    }

  private:
    Handle file_;
};

std::string holderOf(HANDLE file) {
    char buf[32] = {};
    DWORD n = 0;
    OVERLAPPED at{};
    if (!::ReadFile(file, buf, sizeof buf - 1, &n, &at))
        n = 0;
    std::string pid(buf, n);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r' || pid.back() == ' '))
        pid.pop_back();
    return pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ? std::string()
                                                                                   : pid;
}

std::string errorText(DWORD code) {
    return win::errorFrom(code).message();
}

} // namespace

std::unique_ptr<FolderLock> FolderLock::take(const std::string& path, std::string& error) {
    // The link itself, not what it leads to; shared, so that a second run can read the holder.
    Handle file(::CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(win::widen(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = "Cannot lock the run folder: \"" + path +
                    "\" is not a regular file. Remove it; phpegen makes it anew.";
            return nullptr;
        }
        error = "Cannot lock the run folder: \"" + path +
                "\" cannot be opened: " + errorText(code) + ".";
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        error = "Cannot lock the run folder: \"" + path +
                "\" is not a regular file. Remove it; phpegen makes it anew.";
        return nullptr;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockHigh;
    at.Offset = kLockLow;
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            const std::string pid = holderOf(file.get());
            error = "Another phpegen" + (pid.empty() ? std::string() : " (process " + pid + ")") +
                    " is working in the run folder: \"" + path +
                    "\" is locked. Two runs on one run folder would spoil each other's results; "
                    "wait until it has ended, or choose another output name.";
        } else {
            error = "Cannot lock \"" + path + "\": " + errorText(code) + ".";
        }
        return nullptr;
    }
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    OVERLAPPED start{};
    if (::WriteFile(file.get(), pid.data(), static_cast<DWORD>(pid.size()), &written, &start)) {
        ::SetFilePointer(file.get(), static_cast<LONG>(written), nullptr, FILE_BEGIN);
        ::SetEndOfFile(file.get());
    }
    return std::make_unique<WindowsFolderLock>(std::move(file));
}

} // namespace phpegen::runner
