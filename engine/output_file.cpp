#include "output_file.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace phpegen {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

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

bool samePath(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    if (fs::exists(a, ea) && fs::exists(b, eb)) {
        std::error_code ec;
        return fs::equivalent(a, b, ec);
    }
    std::error_code ec;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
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
        tracePrefix_ + std::to_string(currentProcessId()) + "-" + std::to_string(attempt) + ".tmp";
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
