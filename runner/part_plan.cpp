/*
 * Cuts a grid's admitted points into numbered parts, counts admitted points between two places in
 * the grid, and writes each part's PHREEQC input while hashing its bytes. planParts first settles
 * how many points each part gets, then finds every part's starting row and column in a single
 * sweepRows pass. PartWriter builds the head pattern and output shape once; write then emits the
 * prefix, the optional kQuietReport, the head copies of a range and the tail, and offsets computes
 * where each copy starts in that same layout, so the two must lay out bytes alike.
 */
#include "part_plan.h"

#include "axis_lines.h"

#include "output_file.h"
#include "small_file.h"

#include <algorithm>
#include <filesystem>

namespace phpegen::runner {

std::vector<Part> planParts(const Grid& grid, std::int64_t admitted, std::int64_t partSize,
                            int multipleOf) {
    std::vector<Part> parts;
    // No parts when there is nothing to cut or the part size is not positive; later divisions by
    // count rely on count being at least 1.
    if (admitted <= 0 || partSize <= 0)
        return parts;
    // Rounded up without overflow, whatever the part size.
    std::int64_t count = admitted / partSize + (admitted % partSize != 0 ? 1 : 0);
    if (multipleOf > 1)
        count = std::min(admitted, (count + multipleOf - 1) / multipleOf * multipleOf);
    // Near-equal sizes: 10 points in 3 parts give base 3 and extra 1, so sizes 4, 3, 3 and firsts
    // 0, 4, 7.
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
        // Several parts can start in one row; a part's column is the row's first admitted column
        // plus its offset among that row's admitted points, which takes a row's admitted points to
        // be consecutive columns.
        while (next < parts.size() && parts[next].first < seen + n) {
            parts[next].range.row = span.row;
            parts[next].range.column = span.first + (parts[next].first - seen);
            ++next;
        }
        seen += n;
        // Ends the sweep as soon as every part has its start.
        return next < parts.size();
    });
    return parts;
}

// Counts from start's row and column up to the solution's place: the start row is clipped to begin
// at start.column, the end row to stop one column before end.column, and the sweep stops after the
// end row.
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

namespace {

// Hashes what passes through on the way to the file. A part is phpegen's own file, made anew
// for each run: it gets the permission bits of a new output, whatever an earlier part left.
class HashingFileOps final : public ForwardingFileOps {
  public:
    using ForwardingFileOps::ForwardingFileOps;
    // Every byte written reaches the checksum, so the part's hash covers exactly the file's
    // contents.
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

// The head of the grid's axes; the run checked its lines before any part is written.
HeadPattern headOf(const Grid& grid, const TemplateTable& table, int recordCount, HeadEnd headEnd) {
    const TemplateMarkers markers = markersOf(table, recordCount, headEnd);
    return HeadPattern(table, markers, headEnd,
                       findAxisLines(table, markers, headEnd, grid.axes).lines);
}

} // namespace

// head_ is declared before shape_, so it is built first and shape_ can be computed from it;
// reordering those members would hand outputShape an unbuilt head.
PartWriter::PartWriter(const Grid& grid, const TemplateTable& table, int recordCount,
                       HeadEnd headEnd, bool keepReports, std::string prefix)
    : grid_(grid), table_(table), recordCount_(recordCount), headEnd_(headEnd),
      head_(headOf(grid, table, recordCount, headEnd)),
      shape_(outputShape(head_, table, headEnd, recordCount)), keepReports_(keepReports),
      prefix_(std::move(prefix)) {}

// One "solution<tab>offset" line per copy of range. A copy's size is the fixed copyBytes plus the
// lengths of whichever of its pe text, solution number and pH text the shape writes, so this must
// follow write's layout byte for byte.
std::string PartWriter::offsets(const PointRange& range) const {
    std::string text;
    // The first copy comes after the prefix and, when reports are not kept, after kQuietReport, as
    // write puts them.
    std::uint64_t at = prefix_.size() + (keepReports_ ? 0 : kQuietReport.size());
    std::int64_t remaining = range.count;
    char buf[kMaxNumberText];
    sweepRows(
        grid_,
        [&](RowSpan span) {
            // Only the range's first row starts mid-row; later rows start at their first admitted
            // column.
            if (span.row == range.row)
                span.first = std::max(span.first, range.column);
            // The pe text depends only on the row, so its length is measured once per row.
            const std::uint64_t rowBytes =
                shape_.copyBytes +
                (shape_.pe ? axisTextTo(buf, grid_.axes.y, grid_.pe, peIndexOfRow(grid_, span.row))
                           : 0);
            std::int64_t solution = solutionNumber(grid_, span.row, span.first);
            for (std::int64_t i = span.first; i <= span.last && remaining > 0;
                 ++i, ++solution, --remaining) {
                text += std::to_string(solution) + "\t" + std::to_string(at) + "\n";
                at += rowBytes + (shape_.solution ? printNumberTo(buf, solution) : 0) +
                      (shape_.pH ? axisTextTo(buf, grid_.axes.x, grid_.pH, i) : 0);
            }
            // Stops the sweep once range.count copies are listed.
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
        // A grid write that does not finish leaves ok false, so commit is skipped even though the
        // tail is still appended.
        ok = writeGrid(grid_, head_, out, {}, range) == WriteStatus::Done;
        writeTail(table_, headEnd_, recordCount_, out);
        ok = ok && out.commit();
    }
    if (!ok) {
        error = "Cannot write the part \"" + path + "\": " + out.error().message() + ".";
        return false;
    }
    // The hash is given only after a successful commit.
    hash = ops.sum.text();
    return true;
}

} // namespace phpegen::runner
