// The operating system's file operations on POSIX systems: SystemFileOps behind the FileOps seam
// of output_file.h, and openFile of file_open.h.
#include "file_open.h"
#include "output_file.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace phpegen {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Sends the bytes of each completed window of this size on their way to the disk at once, so that
// the disk works while the rest of the file is made and the flush at the end has little left to
// wait for.
constexpr off_t kWriteBackWindow = off_t{8} << 20;

void startWriteBack([[maybe_unused]] int handle, [[maybe_unused]] std::size_t written) {
#if defined(__linux__)
    const off_t end = ::lseek(handle, 0, SEEK_CUR);
    if (end < 0)
        return;
    const off_t begin = end - static_cast<off_t>(written);
    const off_t from = begin / kWriteBackWindow * kWriteBackWindow;
    const off_t to = end / kWriteBackWindow * kWriteBackWindow;
    if (to > from)
        ::sync_file_range(handle, from, to - from, SYNC_FILE_RANGE_WRITE); // a hint: errors pass
#endif
}

FileKind kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return FileKind::Regular;
    case S_IFDIR:
        return FileKind::Directory;
    case S_IFLNK:
        return FileKind::Link;
    case S_IFCHR:
        return FileKind::CharacterDevice;
    case S_IFBLK:
        return FileKind::BlockDevice;
    case S_IFIFO:
        return FileKind::Fifo;
    case S_IFSOCK:
        return FileKind::Socket;
    default:
        return FileKind::Other;
    }
}

// The permission bits a new file gets from this process: 0666 without the umask. Read where the
// system shows it, since asking umask() means changing it for a moment.
mode_t newFileMode() {
    mode_t mask = 0;
    bool found = false;
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                found = true;
                break;
            }
        }
        std::fclose(f);
    }
    if (!found) {
        mask = ::umask(022);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

// Whether the process pid may still be running on this machine.
bool processAlive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

class SystemFileOps final : public FileOps {
  public:
    std::error_code create(const std::string& path, int& handle) override {
        // Private until adopt() gives it its final permission bits.
        handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle < 0)
            return lastError();
        // Held while the file is written: a later run takes the lock only once this one ended.
        ::flock(handle, LOCK_EX | LOCK_NB);
        return {};
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        const std::size_t total = size;
        while (size > 0) {
            ssize_t n = ::write(handle, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return lastError();
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        startWriteBack(handle, total);
        return {};
    }
    std::error_code flush(int handle) override {
        return ::fsync(handle) != 0 ? lastError() : std::error_code{};
    }
    std::error_code close(int handle) override {
        return ::close(handle) != 0 ? lastError() : std::error_code{};
    }
    std::error_code rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str()) != 0 ? lastError() : std::error_code{};
    }
    void remove(const std::string& path) override { ::unlink(path.c_str()); }
    std::error_code freeSpace(const std::string& dir, std::uint64_t& bytes) override {
        struct statvfs s {};
        if (::statvfs(dir.c_str(), &s) != 0)
            return lastError();
        if ((s.f_flag & ST_RDONLY) != 0) // nothing fits; creating the file will say why
            return std::make_error_code(std::errc::read_only_file_system);
        // What a process without the file system's reserve may use, as df shows it.
        bytes = static_cast<std::uint64_t>(s.f_bavail) * static_cast<std::uint64_t>(s.f_frsize);
        return {};
    }

    std::error_code status(const std::string& path, bool followLinks, FileStatus& st) override {
        struct stat s {};
        st = FileStatus{};
        if ((followLinks ? ::stat(path.c_str(), &s) : ::lstat(path.c_str(), &s)) != 0)
            return errno == ENOENT ? std::error_code{} : lastError();
        st.kind = kindOf(s.st_mode);
        st.mode = static_cast<unsigned>(s.st_mode & 07777);
        st.owner = static_cast<long long>(s.st_uid);
        st.group = static_cast<long long>(s.st_gid);
        return {};
    }
    std::error_code readLink(const std::string& path, std::string& target) override {
        std::vector<char> buf(256);
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
            if (n < 0)
                return lastError();
            if (static_cast<std::size_t>(n) < buf.size()) {
                target.assign(buf.data(), static_cast<std::size_t>(n));
                return {};
            }
            buf.resize(buf.size() * 2);
        }
    }
    std::error_code createUnnamed([[maybe_unused]] const std::string& dir, int& handle) override {
#if defined(O_TMPFILE)
        handle = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (handle < 0)
            return lastError();
        ::flock(handle, LOCK_EX | LOCK_NB); // guards its name between link() and the move
        return {};
#else
        handle = -1;
        return std::make_error_code(std::errc::operation_not_supported);
#endif
    }
    std::error_code link(int handle, const std::string& path) override {
#if defined(__linux__)
        const std::string self = "/proc/self/fd/" + std::to_string(handle);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return {};
        const std::error_code viaProc = lastError();
        // Without /proc, the call that needs the right to find files by their handle.
        if (viaProc == std::errc::no_such_file_or_directory &&
            ::linkat(handle, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
            return {};
        return viaProc;
#else
        (void)handle;
        (void)path;
        return std::make_error_code(std::errc::operation_not_supported);
#endif
    }
    void adopt(int handle, const FileStatus* replaced) override {
        // Best effort, as an editor's save: a file system without owners or permission bits
        // (FAT, some network shares) refuses these calls and still takes the file.
        if (!replaced) {
            (void)::fchmod(handle, newFileMode());
            return;
        }
        if (replaced->owner >= 0 && replaced->group >= 0) {
            const auto uid = static_cast<uid_t>(replaced->owner);
            const auto gid = static_cast<gid_t>(replaced->group);
            // Another user's file keeps its owner where the process may give it (root); the
            // group at least where the user is one of its members.
            if (::fchown(handle, uid, gid) != 0)
                (void)::fchown(handle, static_cast<uid_t>(-1), gid);
        }
        // After the owner, which may clear set-ID bits; these are never carried over anyway.
        (void)::fchmod(handle, static_cast<mode_t>(replaced->mode & 0777));
    }
    void removeTraces(const std::string& dir, const std::string& prefix) override {
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return;
        const int dirHandle = ::dirfd(d);
        const long self = static_cast<long>(::getpid());
        while (const dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
                continue;
            // The process that made it: "<prefix><pid>-<n>.tmp".
            long pid = 0;
            const char* digits = name.data() + prefix.size();
            const auto [end, ec] = std::from_chars(digits, name.data() + name.size(), pid);
            if (ec != std::errc{} || end == digits || *end != '-' || pid == self ||
                processAlive(pid))
                continue;
            // A live run elsewhere (another machine sharing the folder) still holds its lock.
            const int h = ::openat(dirHandle, e->d_name,
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (h < 0)
                continue;
            struct stat s {};
            if (::fstat(h, &s) == 0 && S_ISREG(s.st_mode) && ::flock(h, LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(dirHandle, e->d_name, 0);
            ::close(h);
        }
        ::closedir(d);
    }
};

} // namespace

FileOps& systemFileOps() {
    static SystemFileOps ops;
    return ops;
}

long currentProcessId() {
    return static_cast<long>(::getpid());
}

// A UTF-8 name is the system's own here.
std::FILE* openFile(const std::string& name, const char* mode) {
    return std::fopen(name.c_str(), mode);
}

} // namespace phpegen
