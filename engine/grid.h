// The pe-pH grid and the band of water stability.
//
// Grid values are the decimals the user typed: value i of an axis is min + i * step computed
// exactly in decimal from the texts and then rounded once to the nearest double. Every value has
// at most 15 significant digits, so its written form (15 digits) is exactly that decimal: no error
// builds up along a sweep, no two values share a text, and the sweep meets its maximum exactly.
#pragma once

#include "number_text.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen {

// The band: a point lies outside when pe > s * pH + a or pe < s * pH + b (product first, then
// sum, in double arithmetic); points on either line lie inside.
inline constexpr double kBandSlope = -1.1429;
inline constexpr double kBandUpper = 21.714;
inline constexpr double kBandLower = 0.7143;

// The band a grid's points lie in: pe = slope * pH + upper above, pe = slope * pH + lower below.
// The default is the fixed band of the constants above; water's stability lines at a temperature
// (see water_band.h) are another, of slope -1. The slope is below 0 and upper is above lower.
struct Band {
    double slope = kBandSlope;
    double upper = kBandUpper;
    double lower = kBandLower;
    bool operator==(const Band&) const = default;
};

inline constexpr Band kFixedBand{};

bool inBand(const Band& band, double pH, double pe);
// The fixed band.
bool inBand(double pH, double pe);

// PHREEQC numbers solutions with a 32-bit integer: a grid may not number more points than that.
inline constexpr std::int64_t kMaxGridPoints = 2147483647;

// One axis of the grid: count values min, min + step, ..., max.
class Axis {
  public:
    enum class Problem { None, StepNotPositive, MissesMaximum, TooManyDigits, TooManyValues };

    struct Result;
    // min < max and step as typed, each of at most 15 significant digits. With single, min ==
    // max is an axis of that one value (a line of a grid).
    static Result make(DecimalNumber min, DecimalNumber max, DecimalNumber step,
                       bool single = false);
    // The same for doubles, each taken as its shortest decimal.
    static Result make(double min, double max, double step);

    std::int64_t count() const { return count_; }
    double value(std::int64_t i) const; // exact decimal min + i * step, rounded once
    double first() const { return value(0); }
    double last() const { return value(count_ - 1); }
    // Value i is exactly (scaledMin() + i * scaledStep()) / 10^scale().
    std::int64_t scaledMin() const { return scaledMin_; }
    std::int64_t scaledStep() const { return scaledStep_; }
    int scale() const { return scale_; }

  private:
    std::int64_t scaledMin_ = 0;  // min * 10^scale
    std::int64_t scaledStep_ = 1; // step * 10^scale
    int scale_ = 0;
    std::int64_t count_ = 0;
};

struct Axis::Result {
    std::optional<Axis> axis;
    Problem problem = Problem::None;
    std::string below; // MissesMaximum: the sweep's values on either side of the maximum, exact
    std::string above;
};

// What an axis of the grid sets in each head copy: the pH line, the pe line, the temp line of the
// SOLUTION block, or the amount on an element's line, whose axis values are log10 of the amount.
enum class Quantity { PH, Pe, Temp, LogTotal };

struct AxisName {
    Quantity quantity = Quantity::PH;
    std::string element; // LogTotal: the element as its line writes it ("Fe", "C(4)")
    bool operator==(const AxisName&) const = default;
};

// "pH", "pe", "temp" (any letter case) or "log:" and an element ("log:Fe"); none for anything
// else, an empty element included.
std::optional<AxisName> parseAxisName(std::string_view text);
// The name as parseAxisName reads it: "pH", "pe", "temp", "log:Fe".
std::string axisNameText(const AxisName& name);

// The grid's two axes: x the inner one (the columns of a row), y the outer one (the rows). By
// default pH over pe, the only grid with a band: any other grid admits every point.
struct AxisNames {
    AxisName x{Quantity::PH, {}};
    AxisName y{Quantity::Pe, {}};
    bool operator==(const AxisNames&) const = default;
    bool isDefault() const { return *this == AxisNames{}; }
};

// The text of value i of an axis as a head copy writes it: printNumber's form (" 7.5 ", "-4 ")
// for pH, pe and temp; for a LogTotal the amount 10^value, without blanks, in as many
// significant digits as its log10 needs to read back as the value at the axis's decimals (two
// more than those decimals, at most 15). Writes into out (at least kMaxNumberText chars).
std::size_t axisTextTo(char* out, const AxisName& name, const Axis& axis, std::int64_t i);
// The significant digits a LogTotal axis's amounts are written with.
int logTotalDigits(const Axis& axis);

// A run of consecutive pH indices first to last of one pe row (row) of a grid.
struct Segment {
    std::int64_t row = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    bool operator==(const Segment&) const = default;
};

struct Grid {
    Axis pH;
    Axis pe;
    Band band{}; // the admitted points are those inside it
    // A grid limited to some of its points (the new points of a level of a refined run): when
    // set, the admitted points are those of the segments, which lie inside the band, in sweep
    // order, and the grid's rows are the segments, numbered from 0 (see gridRows). Solution
    // numbers and values stay those of the whole grid.
    std::shared_ptr<const std::vector<Segment>> segments{};
    // What the axes are: pH is then the inner axis (x) and pe the outer one (y), whatever they
    // set; only the default axes have a band.
    AxisNames axes{};
    std::int64_t points() const { return pH.count() * pe.count(); }
    bool banded() const { return axes.isDefault(); }
};

// Whether the grid admits the point of pH index column and pe index row: inside its band, or
// any point of a grid without one. A limited grid's segments are not looked at.
bool admits(const Grid& grid, std::int64_t column, std::int64_t row);

// The rows a sweep visits: the pe values, or the segments of a limited grid.
inline std::int64_t gridRows(const Grid& grid) {
    return grid.segments ? static_cast<std::int64_t>(grid.segments->size()) : grid.pe.count();
}
// The pe index of a row: itself, or its segment's row (the pe count past the last segment).
inline std::int64_t peIndexOfRow(const Grid& grid, std::int64_t row) {
    if (!grid.segments)
        return row;
    return row < gridRows(grid) ? (*grid.segments)[static_cast<std::size_t>(row)].row
                                : grid.pe.count();
}

// A grid point by its indices: row is the pe index, column the pH index.
struct GridIndex {
    std::int64_t row = 0;
    std::int64_t column = 0;
};

// PHREEQC's solution number of a grid point and back: the numbers run from 1 along each pe row,
// row r beginning at r * pH.count() + 1. Every solution number of the grid is named here only.
// In a limited grid the row is a segment's and the column a pH index of the whole grid.
inline std::int64_t solutionNumber(const Grid& grid, std::int64_t row, std::int64_t column) {
    return peIndexOfRow(grid, row) * grid.pH.count() + column + 1;
}
// In a limited grid: the last segment that begins at or before the solution's point, with its
// pH index when the segment holds the point, else column -1 (in no segment).
GridIndex indexOfSolution(const Grid& grid, std::int64_t solution);

// Segments of the admitted points named by their solution numbers, ascending.
std::vector<Segment> segmentsOf(const Grid& grid, const std::vector<std::int64_t>& solutions);

// The admitted points of one pe row: pH indices first to last (none when first > last).
struct RowSpan {
    std::int64_t row = 0;
    double pe = 0.0;
    std::int64_t first = 0;
    std::int64_t last = -1;
    std::int64_t admitted() const { return last >= first ? last - first + 1 : 0; }
};

// The admitted pH indices of row r, found from the grid's band's bounds and confirmed with
// inBand at the edges: constant time per row.
RowSpan rowSpan(const Grid& grid, std::int64_t row);

// After a row without admitted points, the next row that may hold some (the grid's row count
// when none can): the rows skipped are all empty. Logarithmic time.
std::int64_t nextRowWithPoints(const Grid& grid, const RowSpan& empty);

// The one sweep of the grid: the pe rows that hold admitted points, in rising order, from row
// fromRow on. visit(const RowSpan&) returns false to stop the sweep; sweepRows then returns false
// as well. Rows without admitted points are stepped over, not visited: those below the band in
// one jump, those above it not at all, so the cost follows the rows written, whatever the pe
// range.
template <class Visit> bool sweepRows(const Grid& grid, Visit&& visit, std::int64_t fromRow = 0) {
    for (std::int64_t r = fromRow; r < gridRows(grid);) {
        const RowSpan span = rowSpan(grid, r);
        if (span.admitted() == 0) {
            r = nextRowWithPoints(grid, span);
            continue;
        }
        if (!visit(span))
            return false;
        ++r;
    }
    return true;
}

struct GridCounts {
    std::int64_t visited = 0;
    std::int64_t admitted = 0;
    // The lengths of the number texts of the admitted points as they are written (" 7.5 ", "-4 ",
    // " 123 "), summed: with the template's pieces they give the output's size exactly.
    std::int64_t solutionText = 0;
    std::int64_t pHText = 0;
    std::int64_t peText = 0;
};

// Counted along the shorter axis, a constant time per line (the text lengths of a line's values
// from their digit patterns, not value by value): milliseconds for any grid the run accepts.
GridCounts countGrid(const Grid& grid);

} // namespace phpegen
