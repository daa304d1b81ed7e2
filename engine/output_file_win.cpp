// The operating system's file operations on Windows: SystemFileOps behind the FileOps seam of
// output_file.h, and openFile of file_open.h. Names are UTF-8 in phpegen and UTF-16 here, so that
// a name outside the system's code page is found. A file being written is open without sharing
// its deletion, so that no other run removes it; it is moved over the output by MoveFileExW, which
// replaces an existing file and returns only once the move is on the disk.
#include "file_open.h"
#include "output_file.h"
#include "system_win.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <io.h>

namespace phpegen {

namespace {

using win::Handle;
using win::lastError;
using win::widen;

// The handles of the FileOps seam are the C runtime's numbers for the system's handles.
HANDLE systemHandle(int handle) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
}

bool missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the process pid may still be running on this machine.
bool processAlive(long pid) {
    if (pid <= 0)
        return false;
    Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) // gone, or another user's (then it may still run)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// What an open handle is.
FileKind kindOf(HANDLE h) {
    switch (::GetFileType(h)) {
    case FILE_TYPE_CHAR:
        return FileKind::CharacterDevice;
    case FILE_TYPE_PIPE:
        return FileKind::Fifo;
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info))
            return FileKind::Other;
        return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                       : FileKind::Regular;
    }
    default:
        return FileKind::Other;
    }
}

// Opens what path names, to ask about it: its links followed, or the link itself.
Handle openForStatus(const std::wstring& path, bool followLinks) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0u : DWORD{FILE_FLAG_OPEN_REPARSE_POINT});
    return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr));
}

// Whether path itself is a symbolic link (not a junction or another kind of reparse point, which
// are taken as what they lead to).
bool isSymbolicLink(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    ::FindClose(find);
    return data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

// A final path as the system gives it, without its "\\?\" prefix where a plain one is the same.
std::wstring plainPath(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\"))
        return L"\\" + path.substr(7);
    if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':')
        return path.substr(4);
    return path;
}

class SystemFileOps final : public FileOps {
  public:
    std::error_code create(const std::string& path, int& handle) override {
        handle = -1;
        // Shared for reading only: while it is open, no other run can remove or replace it.
        Handle h(::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h)
            return lastError();
        handle = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h.get()), _O_BINARY | _O_WRONLY);
        if (handle < 0) {
            h.reset();
            ::DeleteFileW(widen(path).c_str());
            return std::make_error_code(std::errc::too_many_files_open);
        }
        h.release(); // the C runtime's number owns it now
        return {};
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        const HANDLE h = systemHandle(handle);
        while (size > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(h, data, chunk, &written, nullptr))
                return lastError();
            data += written;
            size -= written;
        }
        return {};
    }
    std::error_code flush(int handle) override {
        return ::FlushFileBuffers(systemHandle(handle)) ? std::error_code{} : lastError();
    }
    std::error_code close(int handle) override {
        return ::_close(handle) != 0 ? std::make_error_code(std::errc::io_error)
                                     : std::error_code{};
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
        return ::MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? std::error_code{}
                   : lastError();
    }
    void remove(const std::string& path) override { ::DeleteFileW(widen(path).c_str()); }
    std::error_code freeSpace(const std::string& dir, std::uint64_t& bytes) override {
        ULARGE_INTEGER available{};
        if (!::GetDiskFreeSpaceExW(widen(dir).c_str(), &available, nullptr, nullptr))
            return lastError();
        bytes = available.QuadPart; // what this user may use, quotas included
        return {};
    }

    std::error_code status(const std::string& path, bool followLinks, FileStatus& st) override {
        st = FileStatus{};
        const std::wstring name = widen(path);
        if (!followLinks && isSymbolicLink(name)) {
            st.kind = FileKind::Link;
            st.mode = 0777;
            return {};
        }
        const Handle h = openForStatus(name, true);
        if (!h) {
            const DWORD error = ::GetLastError();
            // A link that leads nowhere is a name for a file still to be made.
            return missing(error) ? std::error_code{} : win::errorFrom(error);
        }
        st.kind = kindOf(h.get());
        BY_HANDLE_FILE_INFORMATION info{};
        const bool readOnly = ::GetFileInformationByHandle(h.get(), &info) &&
                              (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        st.mode = readOnly ? 0444 : 0666;
        return {};
    }
    // The file a link leads to, as a whole path; a link that leads nowhere cannot be read.
    std::error_code readLink(const std::string& path, std::string& target) override {
        const Handle h = openForStatus(widen(path), true);
        if (!h)
            return lastError();
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buffer.data(),
                                                        static_cast<DWORD>(buffer.size()),
                                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0)
                return lastError();
            if (n < buffer.size()) {
                buffer.resize(n);
                break;
            }
            buffer.resize(n + 1);
        }
        target = win::narrow(plainPath(buffer));
        return {};
    }
    void removeTraces(const std::string& dir, const std::string& prefix) override {
        const std::wstring folder = widen(dir) + L"\\";
        WIN32_FIND_DATAW data{};
        HANDLE find = ::FindFirstFileW((folder + widen(prefix) + L"*.tmp").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return;
        const long self = static_cast<long>(::GetCurrentProcessId());
        do {
            if ((data.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                continue;
            const std::string name = win::narrow(data.cFileName);
            if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
                continue;
            // The process that made it: "<prefix><pid>-<n>.tmp".
            long pid = 0;
            const char* digits = name.data() + prefix.size();
            const auto [end, ec] = std::from_chars(digits, name.data() + name.size(), pid);
            if (ec != std::errc{} || end == digits || *end != '-' || pid == self ||
                processAlive(pid))
                continue;
            // A live run elsewhere (another machine sharing the folder) still has it open, and
            // then the system refuses to delete it.
            ::DeleteFileW((folder + data.cFileName).c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
};

} // namespace

FileOps& systemFileOps() {
    static SystemFileOps ops;
    return ops;
}

long currentProcessId() {
    return static_cast<long>(::GetCurrentProcessId());
}

std::FILE* openFile(const std::string& name, const char* mode) {
    return ::_wfopen(widen(name).c_str(), widen(mode).c_str());
}

} // namespace phpegen
