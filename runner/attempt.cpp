/*
 * Reads what a finished PHREEQC run left in its folder and checks its selected output.
 * analyseAttempt sorts the run as complete, stopped on a named solution, or failed, using the done
 * record and the ERROR lines on screen. continuation turns a Stopped result into the attempt for
 * the rest of the part. checkResultRows and checkRowSolutions stream the output files without
 * loading them whole. The grid's numbering helpers map between solution numbers and grid
 * positions.
 */
#include "attempt.h"

#include "done_record.h"
#include "file_open.h"
#include "number_text.h"
#include "part_plan.h"
#include "run_folder.h"
#include "small_file.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

namespace phpegen::runner {

namespace fs = std::filesystem;

// Counts newlines in 64 KiB blocks and keeps the last byte read. For "h\nr1\nr2" there are 2
// newlines, so 1 whole row after the header, and the last byte '2' shows a cut row.
std::string checkResultRows(const std::string& folder, const std::vector<std::string>& names,
                            std::int64_t rows, bool atLeast) {
    for (const std::string& name : names) {
        const std::string path = (fs::path(folder) / name).string();
        std::error_code ec;
        // Uses symlink_status, so a link is reported as not a regular file rather than followed. A
        // status error also reads as missing.
        const fs::file_status status = fs::symlink_status(path, ec);
        if (!fs::exists(status)) {
            // A stopped run that computed nothing may not have written the file at all.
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
        // Starts at '\n' so an empty file is not taken as cut; it fails below for having no header
        // line.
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
        // With atLeast, a cut last row is accepted once enough whole rows precede it. Without
        // atLeast, any unterminated last row is a fault.
        if (whole < rows || (!atLeast && last != '\n'))
            return name + (last != '\n' ? " is cut in mid-row after " : " holds only ") +
                   groupedCount(whole) + " of its " + groupedCount(rows) + " rows";
        if (!atLeast && whole > rows)
            return name + " holds " + groupedCount(whole) + " rows for its " + groupedCount(rows) +
                   " solutions";
    }
    return {};
}

// First gathers the expected solution numbers as runs, then reads each file line by line,
// comparing each first field with the next expected number. A file stops being read at its header
// when the first column is not soln, at a mismatch, or once every expected row has matched.
std::string checkRowSolutions(const Grid& grid, const std::string& folder,
                              const std::vector<std::string>& names, const PointRange& range) {
    // The solutions of range, as runs of consecutive numbers along each row.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs; // first solution, count
    std::int64_t remaining = range.count;
    if (remaining > 0)
        sweepRows(
            grid,
            [&](RowSpan span) {
                // Only the range's own first row starts partway along; later rows start at their
                // span's first column.
                if (span.row == range.row)
                    span.first = std::max(span.first, range.column);
                const std::int64_t n = std::min(remaining, span.admitted());
                if (n > 0)
                    runs.emplace_back(solutionNumber(grid, span.row, span.first), n);
                // Clamping at 0 keeps a negative admitted() from adding back to remaining.
                remaining -= std::max<std::int64_t>(n, 0);
                return remaining > 0;
            },
            range.row);
    for (const std::string& name : names) {
        const std::string path = (fs::path(folder) / name).string();
        std::FILE* in = openFile(path, "rb");
        if (!in)
            continue; // checkResultRows tells what is missing
        std::vector<char> buf(std::size_t{1} << 16);
        // Collection stops at the first tab. It also stops once past 64 characters, so a line
        // without tabs cannot grow the field without bound.
        std::string field; // the first field of the line read, up to its first tab
        bool inField = true;
        bool header = true;
        bool solutionColumn = false;
        std::int64_t line = 1;
        std::size_t run = 0;
        std::int64_t inRun = 0;
        std::string problem;
        auto endOfLine = [&]() {
            const std::string_view text = trim(field, " \r");
            if (header) {
                header = false;
                // Returning false here ends this file's check when its first column is not soln.
                solutionColumn = text == "soln";
                return solutionColumn;
            }
            if (run >= runs.size())
                return false; // its rows after the part's are not checked here
            // With runs {(41,3),(61,2)}, the expected rows are 41, 42, 43, 61, 62, in that order.
            const std::int64_t want = runs[run].first + inRun;
            std::int64_t got = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), got);
            // The ptr test rejects trailing text such as "41x". The trim of " \r" lets rows ending
            // in CRLF pass.
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || got != want) {
                problem = name + " holds on line " + std::to_string(line) + " the row of " +
                          (r.ec == std::errc() ? "solution " + std::to_string(got)
                                               : inQuotes(std::string(text))) +
                          " where solution " + std::to_string(want) + "'s belongs";
                return false;
            }
            if (++inRun == runs[run].second) {
                ++run;
                inRun = 0;
            }
            // Once the last run is matched it returns false, so the rest of the file is not read.
            return run < runs.size();
        };
        bool going = true;
        while (going) {
            const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
            if (n == 0)
                break;
            for (std::size_t i = 0; i < n && going; ++i) {
                const char c = buf[i];
                if (c == '\n') {
                    going = endOfLine();
                    field.clear();
                    inField = true;
                    ++line;
                } else if (inField) {
                    if (c == '\t' || field.size() > 64)
                        inField = false;
                    else
                        field += c;
                }
            }
        }
        std::fclose(in);
        if (!problem.empty())
            return problem;
    }
    return {};
}

namespace {

// "ERROR: ... initial solution 21." names the solution PHREEQC stopped on.
std::optional<std::int64_t> solutionNamed(std::string_view line) {
    // Matching a lowercase copy accepts any capitalisation. rfind takes the last mention in the
    // line, and the parse stops at the first non-digit, such as the final '.'.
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
    // pH is indexed by the column; pe is indexed through the row via peIndexOfRow.
    return {grid.pH.value(at.column), grid.pe.value(peIndexOfRow(grid, at.row))};
}

AttemptResult analyseAttempt(const Grid& grid, const Attempt& attempt) {
    AttemptResult result;
    const fs::path folder(attempt.folder);
    const auto done = readDoneRecord(attempt.folder);
    // With no done record, the result keeps every default: NotRun, computed 0, no errors.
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
        // Progress lines end in a bare carriage return; turning each into a line break splits them
        // from the ERROR lines.
        std::replace(text.begin(), text.end(), '\r', '\n');
        for (std::string_view line : splitLines(text)) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            if (line.rfind("ERROR:", 0) == 0)
                result.errors.emplace_back(line);
        }
    }
    result.kind = AttemptResult::Kind::Failed;
    // Only the last ERROR line that names a solution is considered. If that solution lies outside
    // the attempt, the result stays Failed.
    for (auto it = result.errors.rbegin(); it != result.errors.rend(); ++it) {
        const auto n = solutionNamed(*it);
        if (!n)
            continue;
        const auto [row, column] = indexOfSolution(grid, *n);
        const std::int64_t before = admittedBefore(grid, attempt.range, *n);
        const bool inGrid = row < gridRows(grid) && column >= 0;
        const RowSpan span = inGrid ? rowSpan(grid, row) : RowSpan{};
        // The solution must come at or after the attempt's first point, be admitted in its grid
        // row, and have fewer than range.count of the attempt's solutions before it.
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

// Expects a Stopped result. The stopped solution itself is skipped, so a part of 100 stopped after
// 40 computed continues with 59 points from the next column.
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
