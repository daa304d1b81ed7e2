// The geometry of the fields on the point grid: where a field ends, what colours the plane
// between the points, and where a field's name fits inside it.
//
// A field is the set of points with one label (a species, a mineral); -1 is a point without one
// (blank). Coordinates are grid coordinates: point (i, j) of the grid is (i, j), and a field's
// boundary runs midway between a point of it and its neighbour outside it (marching squares).
// Between points the field whose corners weigh most (bilinear weights) holds the plane; a tie goes
// to the lower label, a blank point never wins one. So fill and outlines agree, and a blank point
// keeps the half of the way to its neighbours: missing points are never filled over.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace phpegen::results {

struct LabelGrid {
    std::int64_t nx = 0;                  // points along pH
    std::int64_t ny = 0;                  // points along pe
    const std::int16_t* labels = nullptr; // nx * ny, index j * nx + i
    std::int16_t at(std::int64_t i, std::int64_t j) const { return labels[j * nx + i]; }
};

struct GridPoint {
    double x = 0.0;
    double y = 0.0;
};

struct Outline {
    std::int16_t label = -1;
    std::vector<GridPoint> points;
    bool closed = false;
};

// The outlines of every field. Without againstBlank, the stretches where a field meets only blank
// points are left out (the edge of the rows is no boundary between fields).
std::vector<Outline> outlineFields(const LabelGrid& grid, bool againstBlank);

// The labels on a grid k times finer: (nx - 1) * k + 1 by (ny - 1) * k + 1 points, the grid's
// points among them.
std::vector<std::int16_t> refineLabels(const LabelGrid& grid, int k);

// The values (NaN for blank) on a grid k times finer: each fine point takes the value of the
// nearest point of its cell where the cell's points with a value weigh most, NaN elsewhere.
std::vector<double> refineValues(const std::vector<double>& values, std::int64_t nx,
                                 std::int64_t ny, int k);

struct GridRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool overlaps(const GridRect& o) const {
        return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
    }
};

struct PlacedLabel {
    std::int16_t label = -1;
    GridPoint centre;
    int shape = 0; // which of the label's boxes (LabelShapes) it has
    // For a name placed beside its field: the point of the field its leader line goes to.
    std::optional<GridPoint> anchor;
};

// A label's boxes (width, height in grid units), tried in order: its name, then smaller or
// turned forms of it.
using LabelShapes = std::vector<GridPoint>;

struct LabelPlacing {
    // A cell's height over its width on the picture, so that depth is measured as the eye sees it.
    double cellAspect = 1.0;
    // The part of the grid shown: every box lies wholly inside it, and a field is taken as ending
    // at its edge. Empty (x1 <= x0 or y1 <= y0): the whole grid.
    GridRect bounds;
    // Which of its shapes a field that gets no name in any part takes, placed in free space near
    // its largest part with a leader line to that part's deepest point; -1: none.
    int leaderShape = -1;
};

// Where each field's name goes: for every connected part of a field (within the bounds) that holds
// one of its boxes, the first of shapes[label] that fits, at the point deepest inside the part
// whose box lies wholly in the field, in the bounds and clear of `taken`; parts too small for
// every box get none (or, with leaders, a name beside them). Placed boxes are added to `taken`.
std::vector<PlacedLabel> placeLabels(const LabelGrid& grid, const std::vector<LabelShapes>& shapes,
                                     const LabelPlacing& how, std::vector<GridRect>& taken);
// The same with one box a label, on the whole grid, without leaders.
std::vector<PlacedLabel> placeLabels(const LabelGrid& grid, const std::vector<GridPoint>& sizes,
                                     double cellAspect, std::vector<GridRect>& taken);

} // namespace phpegen::results
