// The output writer: one head copy per admitted grid point, then the tail once.
#pragma once

#include "grid.h"
#include "output_file.h"
#include "template_table.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace phpegen {

inline constexpr std::string_view kLineEnd = "\r\n";

// Told how many grid points have been visited so far, of how many; returns false to stop the run.
// Called once per pe row that holds points to write, every few tens of thousands of points within
// a long row, and at the end with the whole grid: rows without such points are stepped over.
using ProgressFn = std::function<bool(std::int64_t done, std::int64_t total)>;

// A line of the head that an axis of the grid sets in each copy: the record at position is
// written as prefix, the point's value on that axis (axisTextTo), then suffix.
struct AxisLine {
    int position = kNoLine;
    std::string prefix;
    std::string suffix;
};

// The lines of both axes: x is the grid's inner axis, y its outer one.
struct AxisLines {
    AxisLine x;
    AxisLine y;
};

// The head (records 1 to headEnd) cut once into the pieces that do not change between copies and
// the three places where a copy puts its own solution number and its values on the two axes.
class HeadPattern {
  public:
    // PH: the inner axis's value (pH on the default axes); Pe: the outer axis's (pe).
    enum class Slot { None, Solution, PH, Pe };

    // The default axes: the pH and pe lines are written as "pH  " and "pe  " and the value.
    HeadPattern(const TemplateTable& table, const TemplateMarkers& markers, HeadEnd headEnd);
    HeadPattern(const TemplateTable& table, const TemplateMarkers& markers, HeadEnd headEnd,
                const AxisLines& lines);

    struct Piece {
        std::string text; // written as it stands
        Slot slot;        // then this value, in its number form
    };
    const std::vector<Piece>& pieces() const { return pieces_; }

  private:
    std::vector<Piece> pieces_;
};

// What the output holds besides the number texts: the length of one head copy with its empty
// line and without its numbers, which numbers a copy holds, and the tail's length.
struct OutputShape {
    std::uint64_t copyBytes = 0;
    bool solution = false;
    bool pH = false;
    bool pe = false;
    std::uint64_t tailBytes = 0;
};

OutputShape outputShape(const HeadPattern& head, const TemplateTable& table, HeadEnd headEnd,
                        int recordCount);

// The output's size in bytes, exactly: the copies of the admitted points with their numbers,
// then the tail.
std::uint64_t outputBytes(const GridCounts& counts, const OutputShape& shape);

enum class WriteStatus { Done, Failed, Cancelled };

// A run of consecutive admitted points in sweep order: those from grid point (row, column) on
// (column is the pH index within the row), at most count of them. By default the whole grid.
struct PointRange {
    std::int64_t row = 0;
    std::int64_t column = 0;
    std::int64_t count = std::numeric_limits<std::int64_t>::max();
};

// Sweeps the grid, pe rows outer and pH inner, and appends one head copy and an empty line for
// every point inside the band and the range; the point's solution number counts every point
// visited. A range writes the same copies, byte for byte, as the whole grid writes for its points;
// rows before it are not visited.
WriteStatus writeGrid(const Grid& grid, const HeadPattern& head, AtomicOutput& out,
                      const ProgressFn& progress = {}, const PointRange& range = {});

// Appends records headEnd + 1 to recordCount, unchanged.
void writeTail(const TemplateTable& table, HeadEnd headEnd, int recordCount, AtomicOutput& out);

} // namespace phpegen
