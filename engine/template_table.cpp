#include "template_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

ReadResult readTemplate(const std::string& path, TemplateTable& table, const CancelFn& cancelled) {
    ReadResult failed;
    failed.status = ReadStatus::CannotOpen;
    auto stopped = [&] { return cancelled && cancelled(); };
    auto end = [](ReadStatus status) {
        ReadResult result;
        result.status = status;
        return result;
    };

    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        failed.reason = std::strerror(EISDIR);
        return failed;
    }
    if (stopped())
        return end(ReadStatus::Cancelled);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    for (;;) {
        errno = 0;
        file.reset(std::fopen(path.c_str(), "rb"));
        if (file)
            break;
        if (errno != EINTR) {
            failed.reason = std::strerror(errno != 0 ? errno : ENOENT);
            return failed;
        }
        if (stopped())
            return end(ReadStatus::Cancelled);
    }
    // Read the whole file first, as only complete input is used; but never more than the limit
    // and one byte, so that an endless or huge file costs no more than a real template.
    std::string bytes;
    char buf[65536];
    for (;;) {
        const std::size_t want = std::min(sizeof buf, kMaxTemplateBytes + 1 - bytes.size());
        errno = 0;
        const std::size_t got = std::fread(buf, 1, want, file.get());
        if (std::memchr(buf, '\0', got) != nullptr)
            return end(ReadStatus::NotText);
        bytes.append(buf, got);
        if (bytes.size() > kMaxTemplateBytes)
            return end(ReadStatus::TooLarge);
        if (got == want)
            continue;
        if (std::feof(file.get()))
            break;
        if (errno != EINTR) {
            failed.reason = std::strerror(errno != 0 ? errno : EIO);
            return failed;
        }
        std::clearerr(file.get());
        if (stopped())
            return end(ReadStatus::Cancelled);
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
