// Field boundaries placed between the grid points: where two neighbouring points lie in different
// fields, the boundary crosses their edge where the two fields' scores are equal, found by linear
// interpolation; inside a cell the crossings are joined by straight segments, and where three
// fields meet in a cell their lines meet at one point. From these lines come the fields as
// polygons, cut at any set of half-planes (the band's lines, water's lines).
//
// A field's score at a point is what decides between fields there: for a species its weighted
// log10 molality (log10 of atoms × molality), for a mineral its saturation index per atom. Two
// species, or two minerals, part where their scores are equal; a mineral and a species part where
// the mineral's score is 0 (saturation). Within a field these scores are close to linear in pH and
// pe, so straight lines come out straight from a coarse grid, and scores that are exactly linear
// give their lines exactly.
//
// The work is done in grid coordinates (point (i, j) at (i, j), as in fields.h); the results are
// in axis units through GridAxes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace phpegen::results {

enum class FieldKind : std::uint8_t { Aqueous, Mineral };

// pH = pH0 + i * pHStep, pe = pe0 + j * peStep (both steps greater than 0).
struct GridAxes {
    double pH0 = 0.0;
    double pHStep = 1.0;
    double pe0 = 0.0;
    double peStep = 1.0;
};

struct FieldScores {
    std::int64_t nx = 0; // points along pH
    std::int64_t ny = 0; // points along pe
    GridAxes axes;
    int fieldCount = 0;
    // fieldCount entries; empty: every field is aqueous.
    std::vector<FieldKind> kinds;
    // fieldCount * nx * ny: field k's score at point (i, j) is scores[k * nx * ny + j * nx + i];
    // NaN where the field has none. Only the scores of fields that hold a corner of a cell are
    // read there.
    std::vector<double> scores;
    // nx * ny, index j * nx + i: the field holding the point (its largest score, a mineral with
    // score >= 0 before every species), -1 for a blank point (not computed, failed, outside the
    // band).
    std::vector<std::int16_t> labels;

    double score(int field, std::int64_t i, std::int64_t j) const {
        return scores[static_cast<std::size_t>((field * ny + j) * nx + i)];
    }
};

// The points (pH, pe) with a * pH + b * pe + c >= 0.
struct HalfPlane {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    // Below (or on) the line pe = slope * pH + intercept, and above (or on) it.
    static HalfPlane below(double slope, double intercept) { return {slope, -1.0, intercept}; }
    static HalfPlane above(double slope, double intercept) { return {-slope, 1.0, -intercept}; }
};

struct AxisPoint {
    double pH = 0.0;
    double pe = 0.0;
};

// A line between two fields, field1 < field2 (their labels), its vertices in order. A closed line
// (a field wholly inside another) repeats its first vertex at its end.
struct BoundaryLine {
    std::int16_t field1 = -1;
    std::int16_t field2 = -1;
    std::vector<AxisPoint> points;
};

// One connected part of a field: its outer ring counter-clockwise (pH to the right, pe up), then
// its holes clockwise. Rings are not closed by repeating their first vertex.
struct FieldPolygon {
    std::int16_t label = -1;
    std::vector<std::vector<AxisPoint>> rings;
};

struct Boundaries {
    std::vector<BoundaryLine> lines;
    std::vector<FieldPolygon> fields;
};

// The lines between fields and the fields as polygons, both cut to the points inside every one of
// `keep`. A blank point keeps the half of the way to its neighbours (as in fields.h): fields stop
// there and no line is drawn along it. Where scores are missing (NaN) at a cell's corners the
// crossing falls midway and a meeting point at the middle of the crossings.
Boundaries traceBoundaries(const FieldScores& scores, const std::vector<HalfPlane>& keep = {});

// The lines as CSV: `line,field_1,field_2,pH,pe`, one row per vertex in order along each line,
// `line` numbering the lines from 1, the fields by names[label], numbers written so that they
// read back to the same double.
void writeBoundaries(const std::vector<BoundaryLine>& lines, const std::vector<std::string>& names,
                     std::ostream& out);

} // namespace phpegen::results
