// The run folder's lock on POSIX systems: flock on a file of its own, which holds the holder's
// process id for the message a second run gives.
#include "folder_lock.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace phpegen::runner {

namespace {

class PosixFolderLock final : public FolderLock {
  public:
    explicit PosixFolderLock(int fd) : fd_(fd) {}
    ~PosixFolderLock() override { ::close(fd_); } // the lock goes with the last handle

  private:
    int fd_;
};

std::string holderOf(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    std::string pid(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ? std::string()
                                                                                   : pid;
}

} // namespace

std::unique_ptr<FolderLock> FolderLock::take(const std::string& path, std::string& error) {
    // O_NONBLOCK: a FIFO put in its place must not hold the run up; O_NOFOLLOW: nor a link lead
    // elsewhere.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "Cannot lock the run folder: \"" + path +
                "\" cannot be opened: " + std::strerror(errno) + ".";
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "Cannot lock the run folder: \"" + path +
                "\" is not a regular file. Remove it; phpegen makes it anew.";
        return nullptr;
    }
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int err = errno;
        const std::string pid = holderOf(fd);
        ::close(fd);
        if (err == EWOULDBLOCK) {
            error = "Another phpegen" + (pid.empty() ? std::string() : " (process " + pid + ")") +
                    " is working in the run folder: \"" + path +
                    "\" is locked. Two runs on one run folder would spoil each other's results; "
                    "wait until it has ended, or choose another output name.";
        } else {
            error = "Cannot lock \"" + path + "\": " + std::strerror(err) + ".";
        }
        return nullptr;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return std::make_unique<PosixFolderLock>(fd);
}

} // namespace phpegen::runner
