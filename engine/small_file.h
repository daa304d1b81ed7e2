// Small files phpegen keeps beside its results (a run folder's manifest, a part's done record,
// its offsets): read whole within a limit, never through a link or from a FIFO, and written
// atomically; and the checksum a POSIX shell gives for a file, so that a cluster node and phpegen
// record the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen {

// Whether path is a regular file, not followed if it is a link: neither a link, a folder, nor a
// FIFO, which would block the reader.
bool isPlainFile(const std::string& path);
// A whole small file, or nothing when it cannot be read or is not a regular file (a link, a
// FIFO: never followed, never waited on).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit = 1 << 20);
// Writes a small file atomically.
bool writeSmallFile(const std::string& path, const std::string& bytes, std::string& error);

// The lines of a text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> splitLines(std::string_view text);

// The checksum of POSIX cksum (a CRC and the length), so that a shell script on a cluster node
// records the same text with `cksum < FILE` as phpegen does: "4294967295 1024".
class Checksum {
  public:
    void add(const char* data, std::size_t size);
    std::string text() const;
    // Of a whole file; nothing when it cannot be read.
    static std::optional<std::string> ofFile(const std::string& path);

  private:
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace phpegen
