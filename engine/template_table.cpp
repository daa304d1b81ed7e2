#include "template_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace phpegen {

ReadResult readRecords(std::string_view bytes, TemplateTable& table) {
    ReadResult result;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        std::size_t start = i;
        while (i < n && bytes[i] != '\n' && bytes[i] != '\r')
            ++i;
        std::size_t end = i;
        if (i < n) {
            if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                i += 2;
            else
                ++i;
        }
        if (result.recordCount == TemplateTable::kCapacity) {
            result.status = ReadStatus::TooLong;
            return result;
        }
        while (start < end && (bytes[start] == ' ' || bytes[start] == '\t'))
            ++start;
        ++result.recordCount;
        table[result.recordCount].assign(bytes.substr(start, end - start));
    }
    return result;
}

ReadResult readTemplate(const std::string& path, TemplateTable& table) {
    ReadResult failed;
    failed.status = ReadStatus::CannotOpen;

    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        failed.reason = std::strerror(EISDIR);
        return failed;
    }
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        failed.reason = std::strerror(errno != 0 ? errno : ENOENT);
        return failed;
    }
    // Read the whole file first: a template is small, and only complete input is used. Stop
    // reading once the text clearly holds more lines than the table can take.
    std::string bytes;
    char buf[65536];
    std::size_t lineEnds = 0;
    for (;;) {
        std::size_t got = std::fread(buf, 1, sizeof buf, file.get());
        for (std::size_t k = 0; k < got; ++k)
            lineEnds += (buf[k] == '\n' || buf[k] == '\r');
        bytes.append(buf, got);
        if (got < sizeof buf) {
            if (std::ferror(file.get())) {
                failed.reason = std::strerror(errno != 0 ? errno : EIO);
                return failed;
            }
            break;
        }
        // CR LF counts twice here, so this is well past 500 lines in any line-end style.
        if (lineEnds > 2 * (TemplateTable::kCapacity + 1))
            break;
    }
    return readRecords(bytes, table);
}

bool isMarker(std::string_view record, std::string_view keyword) {
    if (record.size() < keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        char c = record[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != keyword[i])
            return false;
    }
    if (record.size() == keyword.size())
        return true;
    const char next = record[keyword.size()];
    const bool wordChar = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                          (next >= '0' && next <= '9') || next == '_';
    return !wordChar;
}

TemplateMarkers scanMarkers(const TemplateTable& table, int recordCount, HeadEnd& headEnd) {
    TemplateMarkers markers;
    for (int p = 1; p <= recordCount; ++p) {
        const std::string& record = table[p];
        if (isMarker(record, "PH")) {
            markers.phLine = p;
        } else if (isMarker(record, "PE")) {
            markers.peLine = p;
        } else if (isMarker(record, "SELECTED_OUTPUT")) {
            markers.selectedOutputLine = p;
            headEnd = static_cast<HeadEnd>(p - 1);
        } else if (isMarker(record, "SOLUTION")) {
            markers.solutionLine = p;
        }
    }
    return markers;
}

} // namespace phpegen
