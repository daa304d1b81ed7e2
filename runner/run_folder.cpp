#include "run_folder.h"

#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::vector<Part> planParts(const Grid& grid, std::int64_t admitted, std::int64_t partSize,
                            int multipleOf) {
    std::vector<Part> parts;
    if (admitted <= 0 || partSize <= 0)
        return parts;
    std::int64_t count = (admitted + partSize - 1) / partSize;
    if (multipleOf > 1)
        count = std::min(admitted, (count + multipleOf - 1) / multipleOf * multipleOf);
    const std::int64_t base = admitted / count;
    const std::int64_t extra = admitted % count; // the first parts get one point more
    parts.resize(static_cast<std::size_t>(count));
    std::int64_t first = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        Part& part = parts[static_cast<std::size_t>(i)];
        part.number = static_cast<int>(i + 1);
        part.first = first;
        part.count = base + (i < extra ? 1 : 0);
        part.range.count = part.count;
        first += part.count;
    }
    // Where each part starts: one sweep, a constant time per row.
    std::size_t next = 0;
    std::int64_t seen = 0; // admitted points in the rows before
    sweepRows(grid, [&](const RowSpan& span) {
        const std::int64_t n = span.admitted();
        while (next < parts.size() && parts[next].first < seen + n) {
            parts[next].range.row = span.row;
            parts[next].range.column = span.first + (parts[next].first - seen);
            ++next;
        }
        seen += n;
        return next < parts.size();
    });
    return parts;
}

std::string runFolderFor(const std::string& outputPath) {
    fs::path p(outputPath);
    p.replace_extension(".run");
    return p.string();
}

std::string failuresFileFor(const std::string& outputPath) {
    fs::path p(outputPath);
    const std::string stem = p.stem().string();
    return (p.parent_path() / (stem + "-failures.tsv")).string();
}

std::string partFolderName(int number, int partCount) {
    const std::size_t width = std::max<std::size_t>(3, std::to_string(partCount).size());
    std::string digits = std::to_string(number);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return "part-" + digits;
}

std::int64_t solutionNumber(const Grid& grid, std::int64_t row, std::int64_t column) {
    return row * grid.pH.count() + column + 1;
}

std::int64_t admittedBefore(const Grid& grid, const PointRange& start, std::int64_t solution) {
    const std::int64_t perRow = grid.pH.count();
    const std::int64_t row = (solution - 1) / perRow;
    const std::int64_t column = (solution - 1) % perRow;
    std::int64_t n = 0;
    sweepRows(
        grid,
        [&](RowSpan span) {
            if (span.row > row)
                return false;
            if (span.row == start.row)
                span.first = std::max(span.first, start.column);
            if (span.row == row)
                span.last = std::min(span.last, column - 1);
            n += span.admitted();
            return span.row < row;
        },
        start.row);
    return n;
}

namespace {

// Hashes what passes through on the way to the file.
class HashingFileOps final : public FileOps {
  public:
    explicit HashingFileOps(FileOps& inner) : inner_(inner) {}
    Checksum sum;
    std::error_code create(const std::string& path, int& handle) override {
        return inner_.create(path, handle);
    }
    std::error_code write(int handle, const char* data, std::size_t size) override {
        sum.add(data, size);
        return inner_.write(handle, data, size);
    }
    std::error_code flush(int handle) override { return inner_.flush(handle); }
    std::error_code close(int handle) override { return inner_.close(handle); }
    std::error_code rename(const std::string& from, const std::string& to) override {
        return inner_.rename(from, to);
    }
    void remove(const std::string& path) override { inner_.remove(path); }

  private:
    FileOps& inner_;
};

TemplateMarkers markersOf(const TemplateTable& table, int recordCount, HeadEnd headEnd) {
    return scanMarkers(table, recordCount, headEnd); // headEnd is a copy: the caller's stays
}

} // namespace

PartWriter::PartWriter(const Grid& grid, const TemplateTable& table, int recordCount,
                       HeadEnd headEnd, bool keepReports)
    : grid_(grid), table_(table), recordCount_(recordCount), headEnd_(headEnd),
      head_(table, markersOf(table, recordCount, headEnd), headEnd), keepReports_(keepReports) {}

bool PartWriter::write(const std::string& path, const PointRange& range, std::string& hash,
                       std::string& error) const {
    HashingFileOps ops(systemFileOps());
    AtomicOutput out(path, ops);
    bool ok = out.open();
    if (ok) {
        if (!keepReports_)
            out.append(kQuietReport);
        ok = writeGrid(grid_, head_, out, {}, range) == WriteStatus::Done;
        writeTail(table_, headEnd_, recordCount_, out);
        ok = ok && out.commit();
    }
    if (!ok) {
        error = "Cannot write the part \"" + path + "\": " + out.error().message() + ".";
        return false;
    }
    hash = ops.sum.text();
    return true;
}

namespace {

// CRC-32 with the polynomial 0x04C11DB7, most significant bit first, as POSIX cksum computes it.
struct CrcTable {
    std::uint32_t entries[256];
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
    for (std::uint64_t n = length_; n != 0; n >>= 8)
        crc = crcAdd(crc, static_cast<unsigned char>(n & 0xFF));
    return std::to_string(~crc) + " " + std::to_string(length_);
}

std::optional<std::string> Checksum::ofFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Checksum sum;
    std::vector<char> buf(std::size_t{1} << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        sum.add(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
        return std::nullopt;
    return sum.text();
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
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
    error = "Cannot write \"" + path + "\": " + out.error().message() + ".";
    return false;
}

namespace {

std::vector<std::string> splitTabs(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    return fields;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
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

template <class T> bool readInt(const std::string& text, T& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

} // namespace

bool writeManifest(const std::string& runFolder, const Manifest& m, std::string& error) {
    std::ostringstream os;
    os << "phpegen-run\t1\n";
    os << "output\t" << m.output << "\n";
    os << "ranges\t" << m.ranges.pH_min << "\t" << m.ranges.pH_max << "\t" << m.ranges.pH_delta
       << "\t" << m.ranges.pe_min << "\t" << m.ranges.pe_max << "\t" << m.ranges.pe_delta << "\n";
    os << "points\t" << m.counts.visited << "\t" << m.counts.admitted << "\n";
    os << "part-size\t" << m.partSize << "\n";
    for (const std::string& name : m.selectedOutputs)
        os << "selected-output\t" << name << "\n";
    if (!m.phreeqc.empty())
        os << "phreeqc\t" << m.phreeqc << "\n";
    if (!m.database.empty())
        os << "database\t" << m.database << "\n";
    os << "keep-reports\t" << (m.keepReports ? 1 : 0) << "\n";
    for (const Part& p : m.parts)
        os << "part\t" << p.number << "\t" << p.first << "\t" << p.count << "\t" << p.range.row
           << "\t" << p.range.column << "\t" << p.hash << "\n";
    return writeSmallFile((fs::path(runFolder) / kManifestName).string(), os.str(), error);
}

std::optional<Manifest> readManifest(const std::string& runFolder, std::string& error) {
    const std::string path = (fs::path(runFolder) / kManifestName).string();
    const auto text = readSmallFile(path, std::size_t{64} << 20);
    if (!text) {
        error = "\"" + runFolder + "\" is no run folder of phpegen: it holds no readable " +
                kManifestName + ".";
        return std::nullopt;
    }
    Manifest m;
    bool known = false;
    auto bad = [&](std::string_view line) {
        error = "The manifest \"" + path + "\" cannot be read: the line \"" + std::string(line) +
                "\" is not what phpegen wrote. Run phpegen with --split or --run-phreeqc again.";
        return std::nullopt;
    };
    for (const std::string_view line : splitLines(*text)) {
        if (line.empty())
            continue;
        const auto f = splitTabs(line);
        const std::string& key = f[0];
        if (key == "phpegen-run" && f.size() == 2 && f[1] == "1") {
            known = true;
        } else if (key == "output" && f.size() == 2) {
            m.output = f[1];
        } else if (key == "ranges" && f.size() == 7) {
            m.ranges.pH_min = f[1];
            m.ranges.pH_max = f[2];
            m.ranges.pH_delta = f[3];
            m.ranges.pe_min = f[4];
            m.ranges.pe_max = f[5];
            m.ranges.pe_delta = f[6];
        } else if (key == "points" && f.size() == 3) {
            if (!readInt(f[1], m.counts.visited) || !readInt(f[2], m.counts.admitted))
                return bad(line);
        } else if (key == "part-size" && f.size() == 2) {
            if (!readInt(f[1], m.partSize))
                return bad(line);
        } else if (key == "selected-output" && f.size() == 2) {
            m.selectedOutputs.push_back(f[1]);
        } else if (key == "phreeqc" && f.size() == 2) {
            m.phreeqc = f[1];
        } else if (key == "database" && f.size() == 2) {
            m.database = f[1];
        } else if (key == "keep-reports" && f.size() == 2) {
            m.keepReports = f[1] == "1";
        } else if (key == "part" && f.size() == 7) {
            Part p;
            if (!readInt(f[1], p.number) || !readInt(f[2], p.first) || !readInt(f[3], p.count) ||
                !readInt(f[4], p.range.row) || !readInt(f[5], p.range.column))
                return bad(line);
            p.range.count = p.count;
            p.hash = f[6];
            m.parts.push_back(p);
        } else {
            return bad(line);
        }
    }
    if (!known || m.output.empty()) {
        error = "\"" + runFolder + "\" is no run folder of phpegen: its " + kManifestName +
                " is not one phpegen wrote.";
        return std::nullopt;
    }
    return m;
}

std::optional<Grid> manifestGrid(const Manifest& manifest) {
    return checkGrid(manifest.ranges).grid;
}

namespace {

// "ERROR: ... initial solution 21." names the solution PHREEQC stopped on.
std::optional<std::int64_t> solutionNamed(std::string_view line) {
    std::string lower(line);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = "initial solution";
    const std::size_t at = lower.rfind(key);
    if (at == std::string::npos)
        return std::nullopt;
    std::size_t p = at + key.size();
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t'))
        ++p;
    std::int64_t n = 0;
    const auto r = std::from_chars(lower.data() + p, lower.data() + lower.size(), n);
    if (r.ec != std::errc() || n <= 0)
        return std::nullopt;
    return n;
}

} // namespace

SolutionPoint pointOf(const Grid& grid, std::int64_t solution) {
    const std::int64_t perRow = grid.pH.count();
    return {grid.pH.value((solution - 1) % perRow), grid.pe.value((solution - 1) / perRow)};
}

AttemptResult analyseAttempt(const Grid& grid, const Attempt& attempt) {
    AttemptResult result;
    const fs::path folder(attempt.folder);
    const auto done = readSmallFile((folder / kDoneName).string());
    if (!done)
        return result;
    std::string exit = "unknown";
    bool exitOk = false;
    for (const std::string_view line : splitLines(*done)) {
        const auto f = splitTabs(line);
        if (f[0] == "exit" && f.size() >= 2) {
            // a number from PHREEQC, or words such as "signal 11 (Segmentation fault)"
            int code = 0;
            exitOk = f[1] == "0";
            exit = readInt(f[1], code) ? "exit status " + f[1] : f[1];
        } else if (f[0] == "input" && f.size() == 2) {
            result.input = f[1];
        } else if (f[0] == "phreeqc" && f.size() == 2) {
            result.program = f[1];
        } else if (f[0] == "database" && f.size() == 2) {
            result.database = f[1];
        }
    }
    result.exit = exit;
    if (exitOk) {
        result.kind = AttemptResult::Kind::Complete;
        result.computed = attempt.range.count;
        return result;
    }
    // PHREEQC's ERROR lines, from what it printed; its progress lines end in a carriage return.
    if (const auto screen = readSmallFile((folder / kScreenName).string(), std::size_t{4} << 20)) {
        std::string text = *screen;
        std::replace(text.begin(), text.end(), '\r', '\n');
        for (std::string_view line : splitLines(text)) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            if (line.rfind("ERROR:", 0) == 0)
                result.errors.emplace_back(line);
        }
    }
    result.kind = AttemptResult::Kind::Failed;
    for (auto it = result.errors.rbegin(); it != result.errors.rend(); ++it) {
        const auto n = solutionNamed(*it);
        if (!n)
            continue;
        const std::int64_t perRow = grid.pH.count();
        const std::int64_t row = (*n - 1) / perRow;
        const std::int64_t column = (*n - 1) % perRow;
        const std::int64_t before = admittedBefore(grid, attempt.range, *n);
        const RowSpan span = rowSpan(grid, row);
        const bool inAttempt =
            *n >= solutionNumber(grid, attempt.range.row, attempt.range.column) &&
            row < grid.pe.count() && column >= span.first && column <= span.last &&
            before < attempt.range.count;
        if (inAttempt) {
            result.kind = AttemptResult::Kind::Stopped;
            result.stoppedAt = *n;
            result.computed = before;
        }
        break;
    }
    return result;
}

Attempt continuation(const Grid& grid, const Attempt& stopped, const AttemptResult& result,
                     const std::string& partFolder) {
    const std::int64_t perRow = grid.pH.count();
    Attempt next;
    next.folder = (fs::path(partFolder) / ("after-" + std::to_string(result.stoppedAt))).string();
    next.range.row = (result.stoppedAt - 1) / perRow;
    next.range.column = (result.stoppedAt - 1) % perRow + 1;
    next.range.count = stopped.range.count - result.computed - 1;
    return next;
}

} // namespace phpegen::runner
