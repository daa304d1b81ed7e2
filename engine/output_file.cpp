#include "output_file.h"

#include <atomic>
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

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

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

std::error_code FileOps::status(const std::string&, bool, FileStatus& status) {
    status = FileStatus{};
    return {};
}

std::error_code FileOps::readLink(const std::string&, std::string&) {
    return std::make_error_code(std::errc::invalid_argument);
}

std::error_code FileOps::createUnnamed(const std::string&, int& handle) {
    handle = -1;
    return std::make_error_code(std::errc::operation_not_supported);
}

std::error_code FileOps::link(int, const std::string&) {
    return std::make_error_code(std::errc::operation_not_supported);
}

void FileOps::adopt(int, const FileStatus*) {}

void FileOps::removeTraces(const std::string&, const std::string&) {}

std::error_code FileOps::freeSpace(const std::string&, std::uint64_t& bytes) {
    bytes = 0;
    return std::make_error_code(std::errc::operation_not_supported);
}

FileOps& systemFileOps() {
    static SystemFileOps ops;
    return ops;
}

namespace {

class OutputErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "phpegen output"; }
    std::string message(int value) const override {
        switch (static_cast<OutputError>(value)) {
        case OutputError::Directory:
            return "Is a directory, not a regular file";
        case OutputError::CharacterDevice:
            return "Is a character device, not a regular file";
        case OutputError::BlockDevice:
            return "Is a block device, not a regular file";
        case OutputError::Fifo:
            return "Is a named pipe (FIFO), not a regular file";
        case OutputError::Socket:
            return "Is a socket, not a regular file";
        case OutputError::NotRegular:
            break;
        }
        return "Is not a regular file";
    }
};

std::error_code notRegular(FileKind kind) {
    switch (kind) {
    case FileKind::Directory:
        return OutputError::Directory;
    case FileKind::CharacterDevice:
        return OutputError::CharacterDevice;
    case FileKind::BlockDevice:
        return OutputError::BlockDevice;
    case FileKind::Fifo:
        return OutputError::Fifo;
    case FileKind::Socket:
        return OutputError::Socket;
    default:
        return OutputError::NotRegular;
    }
}

// As many links as the system follows in one path before it calls it a loop.
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// 64-bit FNV-1a: the same on every machine and in every build.
std::uint64_t stableHash(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Numbers the temporary names a process gives, so that two outputs it writes at once never meet.
std::atomic<int> nextTrace{0};

long processId() {
    return static_cast<long>(::getpid());
}

} // namespace

const std::error_category& outputErrorCategory() {
    static const OutputErrorCategory category;
    return category;
}

std::error_code make_error_code(OutputError e) {
    return {static_cast<int>(e), outputErrorCategory()};
}

std::error_code outputFreeSpace(const std::string& path, FileOps& ops, std::uint64_t& bytes,
                                std::string& folder) {
    const OutputTarget target = resolveOutput(path, ops);
    if (target.error)
        return target.error;
    folder = folderOf(target.path);
    if (folder.empty())
        folder = ".";
    return ops.freeSpace(folder, bytes);
}

OutputTarget resolveOutput(const std::string& path, FileOps& ops) {
    OutputTarget out;
    // What the system reaches through the name. A link to a pipe or a terminal (/dev/stdout) has
    // a text that is no path, so the kind is taken from here.
    FileStatus reached;
    if ((out.error = ops.status(path, true, reached)))
        return out;
    if (reached.kind != FileKind::Missing && reached.kind != FileKind::Regular) {
        out.error = notRegular(reached.kind);
        return out;
    }
    // The name that holds the file: the last link's text, each relative one read from its link's
    // folder.
    std::string name = path;
    for (int links = 0;; ++links) {
        FileStatus st;
        if ((out.error = ops.status(name, false, st)))
            return out;
        if (st.kind != FileKind::Link) {
            if (st.kind != FileKind::Missing && st.kind != FileKind::Regular) {
                out.error = notRegular(st.kind);
                return out;
            }
            out.status = st;
            break;
        }
        if (links == kMaxLinks) {
            out.error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            return out;
        }
        std::string text;
        if ((out.error = ops.readLink(name, text)))
            return out;
        const std::string folder = folderOf(name);
        name = text.starts_with('/') || folder.empty()
                   ? text
                   : (std::filesystem::path(folder) / text).string();
    }
    if (std::filesystem::path(name).filename().empty()) {
        // "folder/": a name for a folder, not for a file.
        out.error = OutputError::Directory;
        return out;
    }
    out.path = std::move(name);
    return out;
}

std::error_code writeFileAtomically(const std::string& path, std::string_view bytes, FileOps& ops) {
    AtomicOutput out(path, ops);
    if (!out.open())
        return out.error();
    out.append(bytes);
    if (!out.commit())
        return out.error();
    return {};
}

AtomicOutput::AtomicOutput(std::string path, FileOps& ops) : path_(std::move(path)), ops_(ops) {}

AtomicOutput::~AtomicOutput() {
    discard();
}

// A short name independent of the output's, so that an output name as long as the file system
// allows still has room for it: ".phpegen-<hash of the output's name>-<process>-<n>.tmp". A run
// that is killed while the file has a name leaves it behind; the next run for the same output
// removes it (removeTraces) once its process has ended.
std::string AtomicOutput::traceName(int attempt) const {
    const std::string name =
        tracePrefix_ + std::to_string(processId()) + "-" + std::to_string(attempt) + ".tmp";
    return dir_ == "." ? name : (std::filesystem::path(dir_) / name).string();
}

bool AtomicOutput::open() {
    const OutputTarget target = resolveOutput(path_, ops_);
    if ((error_ = target.error))
        return false;
    target_ = target.path;
    dir_ = folderOf(target_);
    if (dir_.empty())
        dir_ = ".";
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(
                      stableHash(std::filesystem::path(target_).filename().string())));
    tracePrefix_ = std::string(".phpegen-") + hash + "-";
    ops_.removeTraces(dir_, tracePrefix_);

    // Unnamed where the file system can, so that not even a kill leaves anything behind.
    tempPath_.clear();
    unnamed_ = !ops_.createUnnamed(dir_, handle_);
    if (!unnamed_) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            tempPath_ = traceName(nextTrace++);
            error_ = ops_.create(tempPath_, handle_);
            if (!error_ || error_ != std::errc::file_exists)
                break;
        }
        if (error_) {
            tempPath_.clear();
            return false;
        }
    }
    open_ = true;
    ops_.adopt(handle_, target.status.kind == FileKind::Regular ? &target.status : nullptr);
    buffer_.resize(kBufferSize);
    capacity_ = buffer_.size();
    used_ = 0;
    return true;
}

void AtomicOutput::drain() {
    if (used_ > 0 && !error_)
        error_ = ops_.write(handle_, buffer_.data(), used_);
    used_ = 0;
    if (error_)
        capacity_ = buffer_.size(); // keep accepting bytes, but write nothing more
}

void AtomicOutput::appendSlow(const char* data, std::size_t size) {
    drain();
    if (size >= capacity_) {
        if (!error_)
            error_ = ops_.write(handle_, data, size);
        return;
    }
    std::char_traits<char>::copy(buffer_.data(), data, size);
    used_ = size;
}

// Gives the finished unnamed file a temporary name beside the output, to be moved over it.
std::error_code AtomicOutput::nameUnnamed() {
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath_ = traceName(nextTrace++);
        ec = ops_.link(handle_, tempPath_);
        if (ec != std::errc::file_exists)
            break;
    }
    if (ec)
        tempPath_.clear();
    return ec;
}

bool AtomicOutput::commit() {
    if (!open_)
        return false;
    drain();
    if (!error_)
        error_ = ops_.flush(handle_);
    if (!error_ && unnamed_)
        error_ = nameUnnamed();
    std::error_code closed = ops_.close(handle_);
    handle_ = -1;
    if (!error_)
        error_ = closed;
    if (!error_)
        error_ = ops_.rename(tempPath_, target_);
    open_ = false;
    if (error_) {
        if (!tempPath_.empty())
            ops_.remove(tempPath_);
        tempPath_.clear();
        return false;
    }
    tempPath_.clear();
    return true;
}

void AtomicOutput::discard() {
    if (!open_)
        return;
    if (handle_ >= 0)
        ops_.close(handle_);
    handle_ = -1;
    if (!tempPath_.empty())
        ops_.remove(tempPath_);
    tempPath_.clear();
    open_ = false;
}

} // namespace phpegen
