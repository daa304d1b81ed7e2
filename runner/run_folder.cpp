#include "run_folder.h"
#include "file_open.h"

#include "number_text.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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
    // Rounded up without overflow, whatever the part size.
    std::int64_t count = admitted / partSize + (admitted % partSize != 0 ? 1 : 0);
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

std::string refineLevelFolder(const std::string& runFolder, int level, int round) {
    std::string name = "level-" + std::to_string(level);
    if (round > 1)
        name += "-round-" + std::to_string(round);
    return (fs::path(runFolder) / name).string();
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

std::vector<std::string> resultsNamesFor(const std::string& output,
                                         const std::vector<std::string>& selectedOutputs) {
    const std::string stem = fs::path(output).stem().string();
    std::vector<std::string> names;
    for (std::size_t i = 0; i < selectedOutputs.size(); ++i) {
        if (i == 0) {
            names.push_back(stem + ".sel");
            continue;
        }
        std::string flat = selectedOutputs[i];
        std::replace(flat.begin(), flat.end(), '/', '-');
        std::replace(flat.begin(), flat.end(), '\\', '-');
        names.push_back(stem + "-" + flat);
    }
    return names;
}

int partNumberWidth(int partCount) {
    return std::max(3, static_cast<int>(std::to_string(partCount).size()));
}

std::string partFolderName(int number, int partCount) {
    const auto width = static_cast<std::size_t>(partNumberWidth(partCount));
    std::string digits = std::to_string(number);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return "part-" + digits;
}

std::int64_t admittedBefore(const Grid& grid, const PointRange& start, std::int64_t solution) {
    const GridIndex end = indexOfSolution(grid, solution);
    std::int64_t n = 0;
    sweepRows(
        grid,
        [&](RowSpan span) {
            if (span.row > end.row)
                return false;
            if (span.row == start.row)
                span.first = std::max(span.first, start.column);
            if (span.row == end.row)
                span.last = std::min(span.last, end.column - 1);
            n += span.admitted();
            return span.row < end.row;
        },
        start.row);
    return n;
}

bool clearAttemptFolder(const std::string& folder, bool keepInput, std::string& error) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec))) {
        error = "The folder " + inQuotes(folder) +
                " is a link, which phpegen does not follow: clearing it would remove the files "
                "of the folder it points to. Remove the link; phpegen makes the folder anew.";
        return false;
    }
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (keepInput && entry.path().filename() == kPartInput &&
            isPlainFile(entry.path().string()))
            continue;
        fs::remove_all(entry.path(), ec); // a link is removed, never followed
    }
    return true;
}

bool isPlainFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::string checkResultRows(const std::string& folder, const std::vector<std::string>& names,
                            std::int64_t rows, bool atLeast) {
    for (const std::string& name : names) {
        const std::string path = (fs::path(folder) / name).string();
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            if (rows == 0 && atLeast)
                continue;
            return name + " is missing";
        }
        if (!fs::is_regular_file(status))
            return name + " is not a regular file";
        std::FILE* in = openFile(path, "rb");
        if (!in)
            return name + " cannot be read";
        std::vector<char> buf(std::size_t{1} << 16);
        std::int64_t lines = 0;
        char last = '\n';
        for (;;) {
            const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
            if (n == 0)
                break;
            lines += std::count(buf.data(), buf.data() + n, '\n');
            last = buf[n - 1];
        }
        const bool bad = std::ferror(in) != 0;
        std::fclose(in);
        if (bad)
            return name + " cannot be read";
        const std::int64_t whole = std::max<std::int64_t>(0, lines - 1); // after the header
        if (lines == 0)
            return name + " holds no header line";
        if (whole < rows || (!atLeast && last != '\n'))
            return name + (last != '\n' ? " is cut in mid-row after " : " holds only ") +
                   groupedCount(whole) + " of its " + groupedCount(rows) + " rows";
        if (!atLeast && whole > rows)
            return name + " holds " + groupedCount(whole) + " rows for its " + groupedCount(rows) +
                   " solutions";
    }
    return {};
}

bool makeOutputFolders(const std::string& folder, const std::vector<std::string>& names,
                       std::string& error) {
    for (const std::string& name : names) {
        const fs::path parent = fs::path(name).parent_path();
        if (parent.empty())
            continue;
        std::error_code ec;
        fs::create_directories(fs::path(folder) / parent, ec);
        if (ec) {
            error = "Cannot make the folder " + inQuotes((fs::path(folder) / parent).string()) +
                    ": " + ec.message() + ".";
            return false;
        }
    }
    return true;
}

std::unique_ptr<FolderLock> lockRunFolder(const std::string& runFolder, std::string& error) {
    return FolderLock::take((fs::path(runFolder) / kLockName).string(), error);
}

bool prepareRunFolder(const std::string& runFolder, Manifest& manifest, const PartWriter& writer,
                      std::unique_ptr<FolderLock>& lock, std::string& error) {
    std::error_code ec;
    const fs::path run(runFolder);
    if (fs::exists(run, ec)) {
        if (!fs::is_directory(run, ec)) {
            error = "Cannot make the run folder " + inQuotes(runFolder) +
                    ": a file of that name is there. Move it away or choose another output name.";
            return false;
        }
        std::string why;
        bool empty = true; // or holding only the lock of a run that ended before its manifest
        for (const auto& entry : fs::directory_iterator(run, ec))
            empty = empty && entry.path().filename() == kLockName;
        if (!empty && !readManifest(runFolder, why)) {
            error = "The folder " + inQuotes(runFolder) +
                    " is there and phpegen did not make it (it holds no " + kManifestName +
                    "); it is left as it is. Move it away or choose another output name.";
            return false;
        }
    } else if (!fs::create_directories(run, ec)) {
        error = "Cannot make the run folder " + inQuotes(runFolder) + ": " + ec.message() + ".";
        return false;
    }
    lock = lockRunFolder(runFolder, error);
    if (!lock)
        return false;
    // The manifest first, so that a run folder cut short is still known as phpegen's.
    std::vector<Part> planned = std::move(manifest.parts);
    manifest.parts.clear();
    if (!writeManifest(runFolder, manifest, error))
        return false;
    manifest.parts = std::move(planned);

    const int partCount = static_cast<int>(manifest.parts.size());
    for (Part& part : manifest.parts) {
        const fs::path folder = run / partFolderName(part.number, partCount);
        const fs::file_status status = fs::symlink_status(folder, ec);
        if (fs::exists(status) && !fs::is_directory(status)) {
            error = "The part folder " + inQuotes(folder.string()) +
                    (fs::is_symlink(status) ? " is a link, which phpegen does not follow"
                                            : " is no folder") +
                    ". Remove it; phpegen makes the folder anew.";
            return false;
        }
        fs::create_directories(folder, ec);
        if (ec) {
            error =
                "Cannot make the folder " + inQuotes(folder.string()) + ": " + ec.message() + ".";
            return false;
        }
        if (!writer.write((folder / kPartInput).string(), part.range, part.hash, error) ||
            !writeSmallFile((folder / kPartOffsets).string(), writer.offsets(part.range), error))
            return false;
        if (!makeOutputFolders(folder.string(), manifest.selectedOutputs, error))
            return false;
        // Results of another input are no results of this one.
        if (const auto done = readDoneRecord(folder.string())) {
            if (done->input != part.hash) {
                if (!clearAttemptFolder(folder.string(), true, error))
                    return false;
                makeOutputFolders(folder.string(), manifest.selectedOutputs, error);
            }
        }
    }
    // Part folders of an earlier plan.
    for (const auto& entry : fs::directory_iterator(run, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("part-", 0) != 0 || !entry.is_directory(ec))
            continue;
        const std::string digits = name.substr(5);
        const bool numbered =
            !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        if (!numbered)
            continue;
        const int number = std::atoi(digits.c_str());
        if (number < 1 || number > partCount || partFolderName(number, partCount) != name)
            fs::remove_all(entry.path(), ec);
    }
    // Levels of an earlier refined run that this one does not have.
    for (const auto& entry : fs::directory_iterator(run, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("level-", 0) != 0 || !entry.is_directory(ec))
            continue;
        const std::string digits = name.substr(6);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
            digits.size() > 3)
            continue;
        if (std::atoi(digits.c_str()) > (manifest.refineLevels > 0 ? manifest.refineLevels + 1 : 0))
            fs::remove_all(entry.path(), ec);
    }
    return writeManifest(runFolder, manifest, error);
}

namespace {

// Hashes what passes through on the way to the file. A part is phpegen's own file, made anew
// for each run: it gets the permission bits of a new output, whatever an earlier part left.
class HashingFileOps final : public ForwardingFileOps {
  public:
    using ForwardingFileOps::ForwardingFileOps;
    Checksum sum;
    std::error_code write(int handle, const char* data, std::size_t size) override {
        sum.add(data, size);
        return ForwardingFileOps::write(handle, data, size);
    }
    void adopt(int handle, const FileStatus*) override {
        ForwardingFileOps::adopt(handle, nullptr);
    }
};

TemplateMarkers markersOf(const TemplateTable& table, int recordCount, HeadEnd headEnd) {
    return scanMarkers(table, recordCount, headEnd); // headEnd is a copy: the caller's stays
}

} // namespace

PartWriter::PartWriter(const Grid& grid, const TemplateTable& table, int recordCount,
                       HeadEnd headEnd, bool keepReports, std::string prefix)
    : grid_(grid), table_(table), recordCount_(recordCount), headEnd_(headEnd),
      head_(table, markersOf(table, recordCount, headEnd), headEnd),
      shape_(outputShape(head_, table, headEnd, recordCount)), keepReports_(keepReports),
      prefix_(std::move(prefix)) {}

std::string PartWriter::offsets(const PointRange& range) const {
    std::string text;
    std::uint64_t at = prefix_.size() + (keepReports_ ? 0 : kQuietReport.size());
    std::int64_t remaining = range.count;
    char buf[kMaxNumberText];
    sweepRows(
        grid_,
        [&](RowSpan span) {
            if (span.row == range.row)
                span.first = std::max(span.first, range.column);
            const std::uint64_t rowBytes =
                shape_.copyBytes + (shape_.pe ? printNumberTo(buf, span.pe) : 0);
            std::int64_t solution = solutionNumber(grid_, span.row, span.first);
            for (std::int64_t i = span.first; i <= span.last && remaining > 0;
                 ++i, ++solution, --remaining) {
                text += std::to_string(solution) + "\t" + std::to_string(at) + "\n";
                at += rowBytes + (shape_.solution ? printNumberTo(buf, solution) : 0) +
                      (shape_.pH ? printNumberTo(buf, grid_.pH.value(i)) : 0);
            }
            return remaining > 0;
        },
        range.row);
    return text;
}

bool PartWriter::write(const std::string& path, const PointRange& range, std::string& hash,
                       std::string& error) const {
    HashingFileOps ops(systemFileOps());
    AtomicOutput out(path, ops);
    bool ok = out.open();
    if (ok) {
        out.append(prefix_);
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
    std::ifstream in = openInput(path);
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
    if (!isPlainFile(path))
        return std::nullopt;
    std::ifstream in = openInput(path);
    if (!in)
        return std::nullopt;
    // Read as it comes, at most limit bytes: memory follows the file, not the limit.
    std::string bytes;
    char buf[1 << 16];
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

bool readDouble(const std::string& text, double& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

// The shortest text that reads back as the same double.
std::string exactNumber(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace

std::string describeFilesystemError(const std::filesystem::filesystem_error& error) {
    std::string text = "Cannot use ";
    text +=
        error.path1().empty() ? std::string("a file or folder") : inQuotes(error.path1().string());
    if (!error.path2().empty())
        text += " and " + inQuotes(error.path2().string());
    return text + ": " + error.code().message() + ".";
}

bool writeManifest(const std::string& runFolder, const Manifest& m, std::string& error) {
    std::ostringstream os;
    os << "phpegen-run\t1\n";
    os << "output\t" << m.output << "\n";
    os << "ranges\t" << m.ranges.pH_min << "\t" << m.ranges.pH_max << "\t" << m.ranges.pH_delta
       << "\t" << m.ranges.pe_min << "\t" << m.ranges.pe_max << "\t" << m.ranges.pe_delta << "\n";
    if (m.band != kFixedBand)
        os << "band\t" << exactNumber(m.band.slope) << "\t" << exactNumber(m.band.upper) << "\t"
           << exactNumber(m.band.lower) << "\n";
    if (m.temperature)
        os << "temperature\t" << exactNumber(*m.temperature) << "\n";
    os << "points\t" << m.counts.visited << "\t" << m.counts.admitted << "\n";
    os << "part-size\t" << m.partSize << "\n";
    for (const std::string& name : m.selectedOutputs)
        os << "selected-output\t" << name << "\n";
    if (!m.phreeqc.empty())
        os << "phreeqc\t" << m.phreeqc << "\n";
    if (!m.database.empty())
        os << "database\t" << m.database << "\n";
    if (!m.databaseSum.empty())
        os << "database-sum\t" << m.databaseSum << "\n";
    os << "keep-reports\t" << (m.keepReports ? 1 : 0) << "\n";
    if (m.refineLevels > 0) {
        const RunParameters& r = m.refineStart;
        os << "refine\t" << m.refineLevels << "\t" << r.pH_min << "\t" << r.pH_max << "\t"
           << r.pH_delta << "\t" << r.pe_min << "\t" << r.pe_max << "\t" << r.pe_delta << "\n";
        if (m.finestGrid)
            os << "finest-grid\t1\n";
    }
    if (!m.templateSum.empty()) {
        os << "template\t" << m.templateSum << "\n";
        if (!m.scheduler.empty())
            os << "scheduler\t" << m.scheduler << "\n";
        os << "submit\t" << (m.submit ? 1 : 0) << "\n";
        os << "part-timeout\t" << m.partTimeout << "\n";
    }
    for (const Segment& s : m.segments)
        os << "segment\t" << s.row << "\t" << s.first << "\t" << s.last << "\n";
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
        } else if (key == "band" && f.size() == 4) {
            if (!readDouble(f[1], m.band.slope) || !readDouble(f[2], m.band.upper) ||
                !readDouble(f[3], m.band.lower) || !(m.band.slope < 0) ||
                !(m.band.upper > m.band.lower))
                return bad(line);
        } else if (key == "temperature" && f.size() == 2) {
            double celsius = 0;
            if (!readDouble(f[1], celsius) || !(celsius > -273.15))
                return bad(line);
            m.temperature = celsius;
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
        } else if (key == "database-sum" && f.size() == 2) {
            m.databaseSum = f[1];
        } else if (key == "keep-reports" && f.size() == 2) {
            m.keepReports = f[1] == "1";
        } else if (key == "refine" && f.size() == 8) {
            if (!readInt(f[1], m.refineLevels) || m.refineLevels < 1)
                return bad(line);
            RunParameters& r = m.refineStart;
            r.pH_min = f[2];
            r.pH_max = f[3];
            r.pH_delta = f[4];
            r.pe_min = f[5];
            r.pe_max = f[6];
            r.pe_delta = f[7];
        } else if (key == "finest-grid" && f.size() == 2) {
            m.finestGrid = f[1] == "1";
        } else if (key == "template" && f.size() == 2 && !f[1].empty()) {
            m.templateSum = f[1];
        } else if (key == "scheduler" && f.size() == 2) {
            m.scheduler = f[1];
        } else if (key == "submit" && f.size() == 2) {
            m.submit = f[1] == "1";
        } else if (key == "part-timeout" && f.size() == 2) {
            if (!readInt(f[1], m.partTimeout) || m.partTimeout < 0)
                return bad(line);
        } else if (key == "segment" && f.size() == 4) {
            Segment s;
            if (!readInt(f[1], s.row) || !readInt(f[2], s.first) || !readInt(f[3], s.last) ||
                s.row < 0 || s.first < 0 || s.last < s.first)
                return bad(line);
            m.segments.push_back(s);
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
    // Names that would make the join read or write outside its folders, as the template's -file
    // is checked.
    auto escapes = [](const std::string& name, bool plain) {
        const fs::path p(name);
        if (name.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory() ||
            name.find('\\') != std::string::npos)
            return true;
        if (plain && p.filename() != p)
            return true;
        for (const fs::path& step : p)
            if (step == "..")
                return true;
        return false;
    };
    auto outside = [&](const std::string& key, const std::string& name) {
        error = "The manifest \"" + path + "\" names the " + key + " \"" + name +
                "\", which lies outside the run's folders; phpegen never writes such a name. "
                "Run phpegen with --split or --run-phreeqc again.";
        return std::nullopt;
    };
    if (escapes(m.output, true))
        return outside("output", m.output);
    for (const std::string& name : m.selectedOutputs)
        if (escapes(name, false))
            return outside("selected output file", name);
    return m;
}

namespace {

// Whether a level's segments lie in sweep order inside the grid, as a level writes them.
bool segmentsFit(const std::vector<Segment>& segments, const Grid& grid) {
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const bool ordered = i == 0 || segments[i - 1].row < s.row ||
                             (segments[i - 1].row == s.row && segments[i - 1].last < s.first);
        if (!ordered || s.row >= grid.pe.count() || s.last >= grid.pH.count())
            return false;
    }
    return true;
}

} // namespace

std::optional<Grid> manifestGrid(const Manifest& manifest) {
    const std::optional<Grid> grid = checkGrid(manifest.ranges).grid;
    if (!grid || !segmentsFit(manifest.segments, *grid))
        return std::nullopt;
    Grid made = *grid;
    made.band = manifest.band;
    if (!manifest.segments.empty())
        made.segments = std::make_shared<const std::vector<Segment>>(manifest.segments);
    return made;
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
    const GridIndex at = indexOfSolution(grid, solution);
    return {grid.pH.value(at.column), grid.pe.value(peIndexOfRow(grid, at.row))};
}

AttemptResult analyseAttempt(const Grid& grid, const Attempt& attempt) {
    AttemptResult result;
    const fs::path folder(attempt.folder);
    const auto done = readDoneRecord(attempt.folder);
    if (!done)
        return result;
    result.exit = done->exitText();
    result.input = done->input;
    result.program = done->program;
    result.database = done->database;
    if (done->succeeded()) {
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
        const auto [row, column] = indexOfSolution(grid, *n);
        const std::int64_t before = admittedBefore(grid, attempt.range, *n);
        const bool inGrid = row < gridRows(grid) && column >= 0;
        const RowSpan span = inGrid ? rowSpan(grid, row) : RowSpan{};
        const bool inAttempt =
            *n >= solutionNumber(grid, attempt.range.row, attempt.range.column) && inGrid &&
            column >= span.first && column <= span.last && before < attempt.range.count;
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
    const GridIndex at = indexOfSolution(grid, result.stoppedAt);
    Attempt next;
    next.folder = (fs::path(partFolder) / ("after-" + std::to_string(result.stoppedAt))).string();
    next.range.row = at.row;
    next.range.column = at.column + 1;
    next.range.count = stopped.range.count - result.computed - 1;
    return next;
}

} // namespace phpegen::runner
