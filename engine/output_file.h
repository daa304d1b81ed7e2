// Atomic output: everything is written to a temporary file beside the output, which replaces the
// output only once it is complete, flushed to disk and closed. A failure at any step removes the
// temporary file and leaves an existing output as it was.
//
// The output's name is followed through its symbolic links: the file they lead to is replaced
// (the links stay links) or, behind a dangling link, created. An output that is not a regular file
// (a folder, a device, a pipe, a socket) is refused before anything is written. A replaced file
// keeps its owner and group where the process may set them, and its permission bits without
// set-user-ID, set-group-ID and sticky.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace phpegen {

// Why an output cannot be written though the system would let it: it is not a regular file.
// Their messages read as the system's own ("Is a character device, not a regular file").
enum class OutputError { Directory = 1, CharacterDevice, BlockDevice, Fifo, Socket, NotRegular };
const std::error_category& outputErrorCategory();
std::error_code make_error_code(OutputError e);

} // namespace phpegen

template <> struct std::is_error_code_enum<phpegen::OutputError> : std::true_type {};

namespace phpegen {

// What a name on the disk is.
enum class FileKind {
    Missing,
    Regular,
    Directory,
    Link,
    CharacterDevice,
    BlockDevice,
    Fifo,
    Socket,
    Other
};

struct FileStatus {
    FileKind kind = FileKind::Missing;
    unsigned mode = 0;    // permission bits, set-ID and sticky bits included
    long long owner = -1; // user id; -1 where the system has none
    long long group = -1; // group id; -1 where the system has none
};

// The file system calls the output goes through. Tests put in one that fails at a chosen step.
// The calls with a body are those a plain store without links, owners or unnamed files can leave
// as they are.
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

    // What path names, its symbolic links followed or not. A name that does not exist is kind
    // Missing, without an error.
    virtual std::error_code status(const std::string& path, bool followLinks, FileStatus& status);
    // The text of the symbolic link path.
    virtual std::error_code readLink(const std::string& path, std::string& target);
    // Creates a file without a name in the folder dir; link() names it once it is complete, and
    // a run that ends before leaves nothing. Fails where the file system cannot do this.
    virtual std::error_code createUnnamed(const std::string& dir, int& handle);
    // Gives a file made by createUnnamed the name path, which must not exist yet.
    virtual std::error_code link(int handle, const std::string& path);
    // Gives a new file the owner, group and permission bits (without set-ID and sticky bits) of
    // the file it replaces, or a new file's usual permission bits when it replaces none, as far
    // as the process may.
    virtual void adopt(int handle, const FileStatus* replaced);
    // Removes the files in dir whose names begin with prefix and that were left by runs that
    // have ended (killed before they could clean up).
    virtual void removeTraces(const std::string& dir, const std::string& prefix);
    // The bytes a new file in the folder dir may still take. Fails where the system cannot say.
    virtual std::error_code freeSpace(const std::string& dir, std::uint64_t& bytes);
};

// The operating system's calls (output_file_posix.cpp, or the file of another system).
FileOps& systemFileOps();
// This process's number, as the system gives it: part of the temporary names.
long currentProcessId();

// Passes every call on to another FileOps: the base of one that watches or changes a few calls
// and leaves the rest as they are.
class ForwardingFileOps : public FileOps {
  public:
    explicit ForwardingFileOps(FileOps& inner = systemFileOps()) : inner_(inner) {}

    std::error_code create(const std::string& path, int& handle) override {
        return inner_.create(path, handle);
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        return inner_.write(handle, data, size);
    }
    std::error_code flush(int handle) override { return inner_.flush(handle); }
    std::error_code close(int handle) override { return inner_.close(handle); }
    std::error_code rename(const std::string& from, const std::string& to) override {
        return inner_.rename(from, to);
    }
    void remove(const std::string& path) override { inner_.remove(path); }
    std::error_code status(const std::string& path, bool followLinks, FileStatus& status) override {
        return inner_.status(path, followLinks, status);
    }
    std::error_code readLink(const std::string& path, std::string& target) override {
        return inner_.readLink(path, target);
    }
    std::error_code createUnnamed(const std::string& dir, int& handle) override {
        return inner_.createUnnamed(dir, handle);
    }
    std::error_code link(int handle, const std::string& path) override {
        return inner_.link(handle, path);
    }
    void adopt(int handle, const FileStatus* replaced) override { inner_.adopt(handle, replaced); }
    void removeTraces(const std::string& dir, const std::string& prefix) override {
        inner_.removeTraces(dir, prefix);
    }
    std::error_code freeSpace(const std::string& dir, std::uint64_t& bytes) override {
        return inner_.freeSpace(dir, bytes);
    }

  protected:
    FileOps& inner() { return inner_; }

  private:
    FileOps& inner_;
};

// Where an output's name leads.
struct OutputTarget {
    std::string path;      // the name to replace or create: the output's, its links followed
    FileStatus status;     // what is there now (kind Missing when nothing is)
    std::error_code error; // why it cannot be written: not a regular file, a loop of links, ...
};

// Follows path through its symbolic links (a relative link's text is taken from the link's
// folder) and says what is at the end.
OutputTarget resolveOutput(const std::string& path, FileOps& ops = systemFileOps());

// The free space of the folder the output at path would be written in (its links followed), and
// that folder. Fails where that cannot be known.
std::error_code outputFreeSpace(const std::string& path, FileOps& ops, std::uint64_t& bytes,
                                std::string& folder);

// Whether path can be written as an output: empty, or the reason it cannot. Makes no change.
inline std::error_code checkOutput(const std::string& path, FileOps& ops = systemFileOps()) {
    return resolveOutput(path, ops).error;
}

// Whether two paths name one file: the same file where both exist, else the same path once made
// absolute and normal (a file still to be made).
bool samePath(const std::string& a, const std::string& b);

// Writes bytes as the whole new content of path, atomically as AtomicOutput does. Empty on
// success; otherwise the reason, and an existing file at path keeps its bytes.
std::error_code writeFileAtomically(const std::string& path, std::string_view bytes,
                                    FileOps& ops = systemFileOps());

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
    // The file replaced or created: path() with its links followed; known once open.
    const std::string& target() const { return target_; }
    // The temporary file's name while it has one (a file system without unnamed files, or
    // between naming and moving it); empty otherwise.
    const std::string& temporaryPath() const { return tempPath_; }

  private:
    void appendSlow(const char* data, std::size_t size);
    void drain();
    std::string traceName(int attempt) const;
    std::error_code nameUnnamed();

    std::string path_;
    std::string target_;
    std::string dir_;         // the target's folder, "." for a bare name
    std::string tracePrefix_; // the start of this output's temporary names
    std::string tempPath_;
    FileOps& ops_;
    int handle_ = -1;
    bool open_ = false;
    bool unnamed_ = false;
    std::error_code error_;
    std::vector<char> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

} // namespace phpegen
