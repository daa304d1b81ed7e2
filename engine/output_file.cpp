#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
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

class SystemFileOps final : public FileOps {
  public:
    std::error_code create(const std::string& path, int& handle) override {
        handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return handle < 0 ? lastError() : std::error_code{};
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
};

} // namespace

FileOps& systemFileOps() {
    static SystemFileOps ops;
    return ops;
}

AtomicOutput::AtomicOutput(std::string path, FileOps& ops) : path_(std::move(path)), ops_(ops) {}

AtomicOutput::~AtomicOutput() {
    discard();
}

bool AtomicOutput::open() {
    namespace fs = std::filesystem;
    const fs::path target(path_);
    const std::string name = target.filename().string();
    const fs::path dir = target.parent_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i)
            suffix += kDigits[random() % 36];
        tempPath_ = (dir / ("." + name + "." + suffix + ".tmp")).string();
        error_ = ops_.create(tempPath_, handle_);
        if (!error_)
            break;
        if (error_ != std::errc::file_exists)
            return false;
    }
    if (error_)
        return false;
    open_ = true;
    // A replaced output keeps its permissions, as an editor's save would.
    std::error_code ec;
    const auto status = fs::status(target, ec);
    if (!ec && fs::is_regular_file(status))
        fs::permissions(tempPath_, status.permissions(), ec);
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

bool AtomicOutput::commit() {
    if (!open_)
        return false;
    drain();
    if (!error_)
        error_ = ops_.flush(handle_);
    std::error_code closed = ops_.close(handle_);
    handle_ = -1;
    if (!error_)
        error_ = closed;
    if (!error_)
        error_ = ops_.rename(tempPath_, path_);
    if (error_) {
        ops_.remove(tempPath_);
        open_ = false;
        return false;
    }
    open_ = false;
    return true;
}

void AtomicOutput::discard() {
    if (!open_)
        return;
    if (handle_ >= 0)
        ops_.close(handle_);
    handle_ = -1;
    ops_.remove(tempPath_);
    open_ = false;
}

} // namespace phpegen
