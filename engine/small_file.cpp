/*
 * Small file tools: a test for a regular file that is not a link, a CRC-32 checksum in the form
 * POSIX cksum prints, reading a file up to a byte limit, an atomic write of a whole string, and
 * splitting text into lines. Checksum keeps a running CRC and a byte count; add may be called any
 * number of times, and text folds in the length only on a copy, so adding can go on after it.
 */
#include "small_file.h"

#include "file_open.h"
#include "output_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace phpegen {

namespace fs = std::filesystem;

bool isPlainFile(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a regular file is not plain. An error
    // gives no regular type and so false.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

namespace {

// CRC-32 with the polynomial 0x04C11DB7, most significant bit first, as POSIX cksum computes it.
struct CrcTable {
    std::uint32_t entries[256];
    // Filled at compile time: each byte is shifted in from the top, with the polynomial xored in
    // whenever the high bit falls out.
    constexpr CrcTable() : entries() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            entries[i] = c;
        }
    }
};
constexpr CrcTable kCrc;

std::uint32_t crcAdd(std::uint32_t crc, unsigned char byte) {
    return (crc << 8) ^ kCrc.entries[((crc >> 24) ^ byte) & 0xFF];
}

} // namespace

void Checksum::add(const char* data, std::size_t size) {
    std::uint32_t crc = crc_;
    for (std::size_t i = 0; i < size; ++i)
        crc = crcAdd(crc, static_cast<unsigned char>(data[i]));
    crc_ = crc;
    length_ += size;
}

std::string Checksum::text() const {
    std::uint32_t crc = crc_;
    // The length is fed in low byte first until it is zero, as cksum does; an empty input adds no
    // length bytes.
    for (std::uint64_t n = length_; n != 0; n >>= 8)
        crc = crcAdd(crc, static_cast<unsigned char>(n & 0xFF));
    return std::to_string(~crc) + " " + std::to_string(length_);
}

std::optional<std::string> Checksum::ofFile(const std::string& path) {
    std::ifstream in = openInput(path);
    if (!in)
        return std::nullopt;
    Checksum sum;
    std::vector<char> buf(std::size_t{1} << 16);
    // The last short read sets eof, yet its gcount bytes are still added before the loop ends.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        sum.add(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return sum.text();
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    if (!isPlainFile(path))
        return std::nullopt;
    std::ifstream in = openInput(path);
    if (!in)
        return std::nullopt;
    // Read as it comes, at most limit bytes: memory follows the file, not the limit.
    std::string bytes;
    char buf[1 << 16];
    // A longer file gives only its first limit bytes, with no sign that it was cut. A limit of 0
    // gives an empty string.
    while (bytes.size() < limit && in) {
        in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, limit - bytes.size())));
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool writeSmallFile(const std::string& path, const std::string& bytes, std::string& error) {
    AtomicOutput out(path);
    if (out.open()) {
        out.append(bytes);
        if (out.commit())
            return true;
    }
    // Reached on a failed open or a failed commit; the error names the path and the system's
    // message.
    error = "Cannot write \"" + path + "\": " + out.error().message() + ".";
    return false;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The views point into text and are valid only while it lives. A final newline adds no empty
    // line, while "a\n\nb" gives "a", "", "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace phpegen
