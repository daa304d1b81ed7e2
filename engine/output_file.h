// Atomic output: everything is written to a temporary file beside the output, which replaces the
// output only once it is complete, flushed to disk and closed. A failure at any step removes the
// temporary file and leaves an existing output as it was.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace phpegen {

// The file system calls the output goes through. Tests put in one that fails at a chosen step.
class FileOps {
  public:
    virtual ~FileOps() = default;
    // Creates a new file that must not exist yet; gives a handle.
    virtual std::error_code create(const std::string& path, int& handle) = 0;
    virtual std::error_code write(int handle, const char* data, std::size_t size) = 0;
    virtual std::error_code flush(int handle) = 0; // to the disk
    virtual std::error_code close(int handle) = 0;
    virtual std::error_code rename(const std::string& from, const std::string& to) = 0;
    virtual void remove(const std::string& path) = 0;
};

// The operating system's calls.
FileOps& systemFileOps();

class AtomicOutput {
  public:
    explicit AtomicOutput(std::string path, FileOps& ops = systemFileOps());
    ~AtomicOutput(); // an output never committed is discarded
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the temporary file. False on failure; error() tells why.
    bool open();
    // Appends bytes; they go to the disk in large blocks.
    void append(const char* data, std::size_t size) {
        if (size <= capacity_ - used_) {
            std::char_traits<char>::copy(buffer_.data() + used_, data, size);
            used_ += size;
        } else {
            appendSlow(data, size);
        }
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    // Room for at least n bytes at reserve(n), to be filled and then confirmed with commit(n).
    char* reserve(std::size_t n) {
        if (capacity_ - used_ < n)
            drain();
        return buffer_.data() + used_;
    }
    void advance(std::size_t n) { used_ += n; }

    // Writes what is left, flushes, closes and moves the file over the output. False on failure.
    bool commit();
    // Removes the temporary file; the output stays as it was.
    void discard();

    bool failed() const { return static_cast<bool>(error_); }
    const std::error_code& error() const { return error_; }
    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return tempPath_; }

  private:
    void appendSlow(const char* data, std::size_t size);
    void drain();

    std::string path_;
    std::string tempPath_;
    FileOps& ops_;
    int handle_ = -1;
    bool open_ = false;
    std::error_code error_;
    std::vector<char> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

} // namespace phpegen
