/*
 * Writes and reads a run folder's manifest as lines of a key and tab-separated values, and checks
 * a manifest that has been read against its grid and against the files the template reads.
 * writeManifest emits the keys in a fixed order and leaves out optional ones at their defaults.
 * readManifest accepts the keys in any order, rejects any unknown key or wrong field count, then
 * refuses names that would reach outside the run's folders. manifestGrid rebuilds the grid from
 * the recorded ranges, band and segments, which manifestPlanProblem then needs to place each part
 * on its point. changedReadFile compares the recorded checksums with those of the files as they
 * are now.
 */
#include "manifest.h"

#include "number_text.h"
#include "small_file.h"
#include "text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

namespace phpegen::runner {

namespace fs = std::filesystem;

namespace {

// Splits on every tab and keeps empty fields: "a\t\tb" gives "a", "" and "b", and a line without a
// tab gives one field, so f[0] always exists. On the last field tab is npos, and substr clamps
// that oversized length to the line's end.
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

// The whole text must be the number: "12x" fails because ptr stops before the end, an empty text
// fails, and a value out of T's range fails with result_out_of_range.
template <class T> bool readInt(const std::string& text, T& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool readDouble(const std::string& text, double& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads "inf" and "nan" as numbers; isfinite turns them away.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

// The shortest text that reads back as the same double.
std::string exactNumber(double v) {
    // The shortest round-trip form of any double fits in 32 characters.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace

bool writeManifest(const std::string& runFolder, const Manifest& m, std::string& error) {
    std::ostringstream os;
    // The header names the version; readManifest accepts "1" or "2" and rejects any other.
    os << "phpegen-run\t" << kManifestVersion << "\n";
    os << "output\t" << m.output << "\n";
    // The ranges go out as the texts they were given in, not as parsed numbers, so a reader
    // rebuilds the grid from the same text.
    os << "ranges\t" << m.ranges.pH_min << "\t" << m.ranges.pH_max << "\t" << m.ranges.pH_delta
       << "\t" << m.ranges.pe_min << "\t" << m.ranges.pe_max << "\t" << m.ranges.pe_delta << "\n";
    // Left out at the fixed band; the reader then keeps the Manifest's default band.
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
    if (!m.programSum.empty())
        os << "phreeqc-sum\t" << m.programSum << "\n";
    for (const Manifest::ReadFile& file : m.reads)
        os << "reads\t" << file.sum << "\t" << file.path << "\n";
    if (!m.runId.empty())
        os << "run\t" << m.runId << "\n";
    // Written only for a level; the reader rejects a level or round below 1, so a 0 here would not
    // read back.
    if (m.level > 0)
        os << "level\t" << m.level << "\t" << m.round << "\n";
    os << "keep-reports\t" << (m.keepReports ? 1 : 0) << "\n";
    // refine and finest-grid are written only for a refined run, but the reader accepts each line
    // on its own.
    if (m.refineLevels > 0) {
        const RunParameters& r = m.refineStart;
        os << "refine\t" << m.refineLevels << "\t" << r.pH_min << "\t" << r.pH_max << "\t"
           << r.pH_delta << "\t" << r.pe_min << "\t" << r.pe_max << "\t" << r.pe_delta << "\n";
        if (m.finestGrid)
            os << "finest-grid\t1\n";
    }
    // scheduler, submit and part-timeout are written only when a template checksum is kept.
    if (!m.templateSum.empty()) {
        os << "template\t" << m.templateSum << "\n";
        if (!m.scheduler.empty())
            os << "scheduler\t" << m.scheduler << "\n";
        os << "submit\t" << (m.submit ? 1 : 0) << "\n";
        os << "part-timeout\t" << m.partTimeout << "\n";
    }
    for (const Segment& s : m.segments)
        os << "segment\t" << s.row << "\t" << s.first << "\t" << s.last << "\n";
    // Seven fields: number, first point, count, the row and column of the first point, and the
    // hash; the reader takes the range's count from the count.
    for (const Part& p : m.parts)
        os << "part\t" << p.number << "\t" << p.first << "\t" << p.count << "\t" << p.range.row
           << "\t" << p.range.column << "\t" << p.hash << "\n";
    return writeSmallFile((fs::path(runFolder) / kManifestName).string(), os.str(), error);
}

std::optional<Manifest> readManifest(const std::string& runFolder, std::string& error) {
    const std::string path = (fs::path(runFolder) / kManifestName).string();
    // Caps the read at 64 MiB; a larger or unreadable file is reported as no run folder at all.
    const auto text = readSmallFile(path, std::size_t{64} << 20);
    if (!text) {
        error = "\"" + runFolder + "\" is no run folder of phpegen: it holds no readable " +
                kManifestName + ".";
        return std::nullopt;
    }
    Manifest m;
    // Set only by a header naming version 1 or 2, which may stand on any line; it is checked once
    // every line has been read.
    bool known = false;
    auto bad = [&](std::string_view line) {
        error = "The manifest \"" + path + "\" cannot be read: the line \"" + std::string(line) +
                "\" is not what phpegen wrote. Run phpegen with --split or --run-phreeqc again.";
        return std::nullopt;
    };
    // Empty lines are skipped, so a trailing newline is not a bad line.
    for (const std::string_view line : splitLines(*text)) {
        if (line.empty())
            continue;
        const auto f = splitTabs(line);
        const std::string& key = f[0];
        // A keyed line that appears twice overwrites the first, except for list keys such as
        // selected-output, reads, segment and part, which append.
        if (key == "phpegen-run" && f.size() == 2 && (f[1] == "1" || f[1] == "2")) {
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
            // A band must slope downward and have its upper line above its lower: slope -1, upper
            // 2, lower 1 passes; slope 0, or upper 1 with lower 1, is rejected.
            if (!readDouble(f[1], m.band.slope) || !readDouble(f[2], m.band.upper) ||
                !readDouble(f[3], m.band.lower) || !(m.band.slope < 0) ||
                !(m.band.upper > m.band.lower))
                return bad(line);
        } else if (key == "temperature" && f.size() == 2) {
            double celsius = 0;
            // The temperature must lie above absolute zero; the line is optional.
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
        } else if (key == "phreeqc-sum" && f.size() == 2 && !f[1].empty()) {
            m.programSum = f[1];
        } else if (key == "reads" && f.size() == 3 && !f[1].empty() && !f[2].empty()) {
            // The line holds the checksum before the path, while ReadFile is {path, sum}, hence
            // the swapped fields.
            m.reads.push_back({f[2], f[1]});
        } else if (key == "run" && f.size() == 2 && !f[1].empty()) {
            m.runId = f[1];
        } else if (key == "level" && f.size() == 3) {
            if (!readInt(f[1], m.level) || !readInt(f[2], m.round) || m.level < 1 || m.round < 1)
                return bad(line);
        } else if (key == "keep-reports" && f.size() == 2) {
            // Any value but "1" reads as false, for keep-reports, finest-grid and submit alike.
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
            // A segment needs a non-negative row and first <= last; that it fits inside the grid
            // is checked later in segmentsFit.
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
            // Any unknown key, or a known key with the wrong number of fields, fails the whole
            // read.
            return bad(line);
        }
    }
    // A file without the header, or without an output name, is not taken as a manifest.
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
    // The output must be a bare name in the folder above; selected-output files may name
    // subfolders.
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
        // Segments must come row by row and, within a row, without overlap: (row 2, 0..4) then (2,
        // 5..9) passes, (2, 0..4) then (2, 4..9) fails.
        const bool ordered = i == 0 || segments[i - 1].row < s.row ||
                             (segments[i - 1].row == s.row && segments[i - 1].last < s.first);
        // The row indexes pe and the columns index pH; first >= 0 was already checked when the
        // line was read.
        if (!ordered || s.row >= grid.pe.count() || s.last >= grid.pH.count())
            return false;
    }
    return true;
}

} // namespace

std::optional<Grid> manifestGrid(const Manifest& manifest) {
    // checkGrid gives no grid when the range texts do not make a valid grid.
    const std::optional<Grid> grid = checkGrid(manifest.ranges).grid;
    if (!grid || !segmentsFit(manifest.segments, *grid))
        return std::nullopt;
    Grid made = *grid;
    made.band = manifest.band;
    // Without segments, the grid keeps whatever checkGrid set, which is read as every point of the
    // band.
    if (!manifest.segments.empty())
        made.segments = std::make_shared<const std::vector<Segment>>(manifest.segments);
    return made;
}

std::string newRunId() {
    std::random_device device;
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    char text[40];
    // Two 32-bit random draws and the clock's tick count give 8 + 8 + 16 hex digits, which with
    // the terminator fit the 40-character buffer.
    std::snprintf(text, sizeof text, "%08x%08x%016llx", device(), device(),
                  static_cast<unsigned long long>(now));
    return text;
}

std::vector<Manifest::ReadFile> readFilesNow(const std::vector<std::string>& paths) {
    std::vector<Manifest::ReadFile> files;
    for (const std::string& path : paths) {
        std::error_code ec;
        // A path that is not a regular file, or whose checksum cannot be taken, is recorded as
        // "missing", the same word the manifest stores.
        const auto sum = fs::is_regular_file(path, ec) ? Checksum::ofFile(path) : std::nullopt;
        files.push_back({path, sum ? *sum : std::string("missing")});
    }
    return files;
}

std::string changedReadFile(const std::string& runFolder, const Manifest& manifest) {
    std::vector<std::string> paths;
    for (const Manifest::ReadFile& file : manifest.reads)
        paths.push_back(file.path);
    const std::vector<Manifest::ReadFile> now = readFilesNow(paths);
    // readFilesNow gives one entry per path, in order, so now[i] pairs with reads[i]; only the
    // first changed file is reported.
    for (std::size_t i = 0; i < now.size(); ++i) {
        const Manifest::ReadFile& then = manifest.reads[i];
        if (now[i].sum == then.sum)
            continue;
        const std::string how =
            then.sum == "missing" ? " was not there when " + runFolder + " was written, and is now"
            : now[i].sum == "missing" ? " is no longer there"
                                      : " has changed since " + runFolder + " was written";
        return "The file " + inQuotes(then.path) + " that the template reads" + how +
               ": parts computed before and after would not be one run's, so nothing is joined. "
               "Put back the file as it was, or run the same phpegen command with --split or "
               "--run-phreeqc again to compute every part with it as it is now.";
    }
    return {};
}

std::string manifestPlanProblem(const std::string& runFolder, const Manifest& manifest,
                                const Grid& grid) {
    const std::string bad =
        "The manifest " + inQuotes((fs::path(runFolder) / kManifestName).string()) + " ";
    const std::string again = " Run phpegen with --split or --run-phreeqc again.";
    // next is the point the next part must start at: parts (1, 0, 100) and (2, 100, 50) pass and
    // leave next at 150, which must equal the admitted count.
    std::int64_t next = 0;
    for (std::size_t i = 0; i < manifest.parts.size(); ++i) {
        const Part& p = manifest.parts[i];
        if (p.number != static_cast<int>(i) + 1 || p.first != next || p.count <= 0)
            return bad +
                   "does not list its parts one after the other from the first point "
                   "(part " +
                   std::to_string(p.number) + " is out of place): a line was lost or changed." +
                   again;
        next += p.count;
    }
    if (next != manifest.counts.admitted)
        return bad + "lists parts of " + groupedCount(next) + " points for its " +
               groupedCount(manifest.counts.admitted) + ": a line was lost or changed." + again;
    // Every part starts at its point of the grid, and the grid holds the points counted.
    std::int64_t index = 0;
    std::size_t k = 0;
    bool placed = true;
    sweepRows(grid, [&](const RowSpan& span) {
        for (; k < manifest.parts.size(); ++k) {
            const Part& p = manifest.parts[k];
            if (p.first >= index + span.admitted())
                break;
            // With a span on row 3 that starts at column 5 and index 40, a part starting at point
            // 43 must be at row 3, column 8.
            placed = placed && p.range.row == span.row &&
                     p.range.column == span.first + (p.first - index);
        }
        index += span.admitted();
        // Returning true keeps the sweep going over every row.
        return true;
    });
    // Checked after the plan's own count, so a grid or segment set holding another number of
    // points than recorded is named separately.
    if (index != manifest.counts.admitted)
        return bad + "counts " + groupedCount(manifest.counts.admitted) + " points, but its " +
               (manifest.segments.empty() ? "ranges hold " : "segments hold ") +
               groupedCount(index) + ": a line was lost or changed." + again;
    if (!placed)
        return bad + "places a part at another point than its first: a line was changed." + again;
    return {};
}

} // namespace phpegen::runner
