/*
 * Reads a template into the slots of a TemplateTable and finds its marker records. readTemplate
 * opens the file, trying again after an interrupted open or read unless cancelled asks to stop,
 * loads at most kMaxTemplateBytes plus one byte while refusing NUL bytes, and hands the bytes to
 * readRecords, which fills records from slot 1 up. scanMarkers takes the same recordCount and uses
 * isMarker to find the last SELECTED_OUTPUT and the head's and tail's pH, pe and SOLUTION records;
 * missingHeadLines turns those positions into the text of a message.
 */
#include "template_table.h"

#include "file_open.h"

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
        // CR LF is one line end and a lone CR or LF one each, so "a\r\nb\rc" gives three records;
        // a final line end adds no empty record, but an empty line between two ends is a record.
        if (i < n) {
            if (bytes[i] == '\r' && i + 1 < n && bytes[i + 1] == '\n')
                i += 2;
            else
                ++i;
        }
        // Checked before storing, so a 501st record returns TooLong with recordCount 500 and
        // nothing past slot 500 is written.
        if (result.recordCount == TemplateTable::kCapacity) {
            result.status = ReadStatus::TooLong;
            return result;
        }
        // Only leading blanks and tabs go; trailing ones stay in the record.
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
    // A folder is refused with the system's words for EISDIR before any open is tried.
    if (std::filesystem::is_directory(path, ec)) {
        failed.reason = std::strerror(EISDIR);
        return failed;
    }
    if (stopped())
        return end(ReadStatus::Cancelled);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    // Only an interrupted open is tried again, with a chance to cancel between tries; a failure
    // that leaves errno at 0 is reported as ENOENT.
    for (;;) {
        errno = 0;
        file.reset(openFile(path, "rb"));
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
        // The last want shrinks so the total reaches at most kMaxTemplateBytes plus one byte,
        // 4,000,001 with this limit, and the size check below turns that extra byte into TooLarge.
        const std::size_t want = std::min(sizeof buf, kMaxTemplateBytes + 1 - bytes.size());
        errno = 0;
        const std::size_t got = std::fread(buf, 1, want, file.get());
        // Each chunk is searched for NUL before it is appended and before the size check, so a NUL
        // among the first bytes over the limit still gives NotText.
        if (std::memchr(buf, '\0', got) != nullptr)
            return end(ReadStatus::NotText);
        bytes.append(buf, got);
        if (bytes.size() > kMaxTemplateBytes)
            return end(ReadStatus::TooLarge);
        // A full chunk may have more behind it; a short one ends in end of file, an error, or an
        // interrupted read.
        if (got == want)
            continue;
        if (std::feof(file.get()))
            break;
        if (errno != EINTR) {
            failed.reason = std::strerror(errno != 0 ? errno : EIO);
            return failed;
        }
        // The flags the interrupted read set are cleared before reading again.
        std::clearerr(file.get());
        if (stopped())
            return end(ReadStatus::Cancelled);
    }
    return readRecords(bytes, table);
}

// Only the record's letters are raised to capitals, so the keyword must be passed in capitals. "pH
// 7" matches "PH", but "PHASES" does not, as its letter after "PH" continues the word, and
// "SOLUTION_SPECIES" fails "SOLUTION" for its underscore.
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
    // A later SELECTED_OUTPUT replaces an earlier one, so the head ends before the last one.
    for (int p = 1; p <= recordCount; ++p)
        if (isMarker(table[p], "SELECTED_OUTPUT"))
            markers.selectedOutputLine = p;
    if (markers.selectedOutputLine != kNoLine)
        headEnd = static_cast<HeadEnd>(markers.selectedOutputLine - 1);
    // Without SELECTED_OUTPUT the tail starts past the last record, so every marker counts as
    // head.
    const int tailStart =
        markers.selectedOutputLine == kNoLine ? recordCount + 1 : markers.selectedOutputLine;
    // A head position is overwritten by each later find, keeping the last; a tail position is set
    // once, keeping the first.
    auto mark = [&](int p, int& head, int& tail) {
        if (p < tailStart)
            head = p;
        else if (tail == kNoLine)
            tail = p;
    };
    for (int p = 1; p <= recordCount; ++p) {
        const std::string& record = table[p];
        // The else chain files each record under at most one marker, trying pH first.
        if (isMarker(record, "PH"))
            mark(p, markers.phLine, markers.tailPHLine);
        else if (isMarker(record, "PE"))
            mark(p, markers.peLine, markers.tailPeLine);
        else if (isMarker(record, "SOLUTION"))
            mark(p, markers.solutionLine, markers.tailSolutionLine);
    }
    return markers;
}

std::string missingHeadLines(const TemplateMarkers& markers, bool needPH, bool needPe) {
    struct Line {
        const char* name;
        int head;
        int tail;
    };
    const Line lines[] = {{"SOLUTION", markers.solutionLine, markers.tailSolutionLine},
                          {"pH", markers.phLine, markers.tailPHLine},
                          {"pe", markers.peLine, markers.tailPeLine}};
    std::string missing; // "no pH line and no pe line"
    std::string inTail;  // "pH on line 11, pe on line 12"
    int count = 0;
    int tailCount = 0;
    for (const Line& line : lines) {
        // Lines the head has, and pH or pe lines the grid does not need, are passed over; the
        // entry's place in the array tells which line it is.
        if (line.head != kNoLine || (&line == &lines[1] && !needPH) ||
            (&line == &lines[2] && !needPe))
            continue;
        missing += std::string(count == 0 ? "" : " and ") + "no " + line.name + " line";
        ++count;
        if (line.tail != kNoLine) {
            inTail += std::string(tailCount == 0 ? "" : ", ") + line.name + " on line " +
                      std::to_string(line.tail);
            ++tailCount;
        }
    }
    if (count == 0)
        return {};
    const int so = markers.selectedOutputLine;
    std::string text = "has " + missing + " in its head (" +
                       (so == 2 ? std::string("line 1") : "lines 1 to " + std::to_string(so - 1)) +
                       ", before SELECTED_OUTPUT on line " + std::to_string(so) + ")";
    if (tailCount > 0)
        text += std::string("; the only ") +
                (tailCount == 1 ? "such line lies" : "such lines lie") + " in the tail (" + inTail +
                "), which is written once as it stands and not for each grid point";
    // The advice names pH and pe only when both are needed.
    if (needPH && needPe)
        text += ". Every head copy needs a SOLUTION, a pH and a pe line for its grid point: put "
                "the SOLUTION block with its pH and pe lines before SELECTED_OUTPUT.";
    else
        text += ". Every head copy needs a SOLUTION line and the lines its axes set: put the "
                "SOLUTION block with them before SELECTED_OUTPUT.";
    return text;
}

} // namespace phpegen
