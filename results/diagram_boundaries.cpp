/*
 * Turns a predominance diagram into the lines and polygons between its fields, and saves them.
 * trace folds each point's species field, stable mineral or a "none" field into one number,
 * numbers only the fields that hold a point, spreads the diagram's kept scores into one dense
 * score array per field, and hands that to traceBoundaries with half-planes for the grid's band
 * and water's stability lines. Where the band is known, the points just past it are first given
 * fields and scores by extendPastTheBand. boundariesOf, mineralFieldsOf and saveBoundaries choose
 * which fields are traced and write the lines.
 */
#include "diagram_boundaries.h"

#include "output_file.h"
#include "text.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace phpegen::results {
namespace {

// The points just outside the grid's band, extended: a cell that the band's line crosses needs
// the fields and scores of all its corners to place its lines, else they would bend towards the
// blank corner; the band cuts away what lies beyond. Each such point takes its scores continued
// straight from the two points before it along a row, a column (and, in the second round, a
// diagonal), averaged over the directions that have them, and the field that wins with them.
void extendPastTheBand(FieldScores& s, const std::vector<std::uint8_t>& outside) {
    // Scores are laid out field by field: the score of field f at point q is scores[f * points +
    // q].
    const std::int64_t nx = s.nx, ny = s.ny;
    const auto points = static_cast<std::size_t>(nx * ny);
    // The first round uses only rows and columns; the second adds diagonals and can build on
    // points filled in the first, since the labels are copied again at its start.
    for (int round = 0; round < 2; ++round) {
        // Reading from this copy, and writing the found points only after the sweep, keeps a point
        // filled in this round from feeding its neighbours in the same round, so the result does
        // not depend on the scan order.
        const std::vector<std::int16_t> before = s.labels;
        std::vector<std::pair<std::size_t, std::vector<double>>> found;
        for (std::int64_t j = 0; j < ny; ++j) {
            for (std::int64_t i = 0; i < nx; ++i) {
                const auto q = static_cast<std::size_t>(j * nx + i);
                if (!outside[q] || before[q] >= 0)
                    continue;
                std::vector<double> sum(static_cast<std::size_t>(s.fieldCount), 0.0);
                std::vector<int> count(sum.size(), 0);
                bool any = false;
                for (int dx = -1; dx <= 1; ++dx) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        if ((dx == 0 && dy == 0) || (round == 0 && dx != 0 && dy != 0))
                            continue;
                        // p1 is one step inward and p2 two steps, and the score is continued in a
                        // straight line as 2 * p1 - p2: scores -3 at p1 and -4 at p2 give -2 here.
                        const std::int64_t i2 = i + 2 * dx, j2 = j + 2 * dy;
                        if (i2 < 0 || j2 < 0 || i2 >= nx || j2 >= ny)
                            continue;
                        const auto p1 = static_cast<std::size_t>((j + dy) * nx + i + dx);
                        const auto p2 = static_cast<std::size_t>(j2 * nx + i2);
                        if (before[p1] < 0 || before[p2] < 0)
                            continue;
                        for (std::size_t f = 0; f < sum.size(); ++f) {
                            const double v =
                                2 * s.scores[f * points + p1] - s.scores[f * points + p2];
                            // A field with no kept score at p1 or p2 is NaN and is left out for
                            // that direction only, so fields can be averaged over different
                            // numbers of directions.
                            if (std::isfinite(v)) {
                                sum[f] += v;
                                ++count[f];
                                any = true;
                            }
                        }
                    }
                }
                // No direction gave a finite score: the point stays blank this round.
                if (!any)
                    continue;
                for (std::size_t f = 0; f < sum.size(); ++f)
                    sum[f] =
                        count[f] > 0 ? sum[f] / count[f] : std::numeric_limits<double>::quiet_NaN();
                found.emplace_back(q, std::move(sum));
            }
        }
        // A mineral whose continued score is at least 0 beats every species, as a stable mineral
        // overrides the species in trace; otherwise the largest score wins. Species at -2 and -1.5
        // with a mineral at 0.3 give the mineral; with the mineral at -0.1 it is skipped and -1.5
        // wins.
        for (auto& [q, scores] : found) {
            int best = -1;
            bool bestMineral = false;
            for (std::size_t f = 0; f < scores.size(); ++f) {
                const double v = scores[f];
                const bool mineral = !s.kinds.empty() && s.kinds[f] == FieldKind::Mineral;
                if (std::isnan(v) || (mineral && v < 0))
                    continue;
                if (best < 0 || (mineral && !bestMineral) ||
                    (mineral == bestMineral && v > scores[static_cast<std::size_t>(best)])) {
                    best = static_cast<int>(f);
                    bestMineral = mineral;
                }
            }
            if (best < 0)
                continue;
            s.labels[q] = static_cast<std::int16_t>(best);
            // Every field's score is replaced, NaN included, so the point carries only the
            // continued scores.
            for (std::size_t f = 0; f < scores.size(); ++f)
                s.scores[f * points + q] = scores[f];
        }
    }
}

// The lines and polygons of the fields of the species (species), with the minerals' where one
// is stable (minerals), or of the minerals alone with a field "none" where none is stable.
DiagramBoundaries trace(const Diagram& d, bool species, bool minerals) {
    DiagramBoundaries out;
    const std::size_t speciesCount = d.fieldKeys.size();
    // With 3 species and 2 minerals, species are 0 to 2, minerals 3 and 4, and none is 5.
    const std::size_t none = speciesCount + d.mineralKeys.size();
    const auto points = static_cast<std::size_t>(d.points());
    // Each point's field as one number: species first, then minerals past them, then none.
    std::vector<std::int32_t> whole(points, -1);
    for (std::int64_t j = 0; j < d.pe.count; ++j) {
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            const auto q = static_cast<std::size_t>(d.index(i, j));
            // Only points with a row or an inferred field take a field; the rest stay -1 and are
            // blank to the tracing.
            switch (d.statusAt(i, j)) {
            case Diagram::Status::Computed:
            case Diagram::Status::Inferred:
                break;
            case Diagram::Status::DidNotConverge:
            case Diagram::Status::NotComputed:
            case Diagram::Status::NotInGrid:
                continue;
            }
            // Where species are not traced, a point without a stable mineral goes to the none
            // field; a species field of -1 leaves the point blank.
            if (minerals && d.mineral[q] >= 0)
                whole[q] = static_cast<std::int32_t>(speciesCount) + d.mineral[q];
            else
                whole[q] = species ? d.field[q] : static_cast<std::int32_t>(none);
        }
    }
    // The labels: only the fields that hold a point, in the order of the keys.
    std::vector<std::int16_t> labelOfField(none + 1, -1);
    // Two passes: first mark every field that holds a point, then number the marked ones in key
    // order, so the labels run 0 to n - 1 without gaps.
    for (const std::int32_t f : whole)
        if (f >= 0)
            labelOfField[static_cast<std::size_t>(f)] = 0;
    for (std::size_t f = 0; f < labelOfField.size(); ++f) {
        if (labelOfField[f] < 0)
            continue;
        labelOfField[f] = static_cast<std::int16_t>(out.keys.size());
        if (f == none) { // scored 0: a mineral's field ends where its score reaches 0
            out.keys.emplace_back();
            out.names.emplace_back();
            out.kinds.push_back(FieldKind::Aqueous);
            out.source.push_back(d.mineralKeys.size());
            continue;
        }
        const bool mineral = f >= speciesCount;
        const std::string& key = mineral ? d.mineralKeys[f - speciesCount] : d.fieldKeys[f];
        out.keys.push_back(key);
        out.names.push_back(labelOf(key));
        out.kinds.push_back(mineral ? FieldKind::Mineral : FieldKind::Aqueous);
        out.source.push_back(mineral ? f - speciesCount : f);
    }
    FieldScores s;
    s.nx = d.pH.count;
    s.ny = d.pe.count;
    // A single-value axis has step 0; it is given as 1 so that cells keep a nonzero size.
    s.axes = {d.pH.first, d.pH.step > 0 ? d.pH.step : 1.0, d.pe.first,
              d.pe.step > 0 ? d.pe.step : 1.0};
    s.fieldCount = static_cast<int>(out.keys.size());
    s.kinds = out.kinds;
    s.labels.assign(points, -1);
    for (std::size_t q = 0; q < points; ++q)
        if (whole[q] >= 0)
            s.labels[q] = labelOfField[static_cast<std::size_t>(whole[q])];
    // Each score starts as NaN; only the scores the diagram kept are filled in below.
    s.scores.assign(out.keys.size() * points, std::numeric_limits<double>::quiet_NaN());
    // Each point's scores are largest first and end at the first key -1; offset moves mineral keys
    // past the species to index labelOfField, and scores of fields that hold no point are dropped.
    const auto spread = [&](const std::vector<Diagram::Score>& scores, std::size_t width,
                            std::size_t offset) {
        for (std::size_t q = 0; q < points; ++q) {
            if (s.labels[q] < 0)
                continue;
            for (std::size_t k = 0; k < width; ++k) {
                const Diagram::Score& score = scores[q * width + k];
                if (score.key < 0)
                    break;
                const std::int16_t label =
                    labelOfField[offset + static_cast<std::size_t>(score.key)];
                if (label >= 0)
                    s.scores[static_cast<std::size_t>(label) * points + q] = score.value;
            }
        }
    };
    // Without species their scores stay NaN, so only the minerals and none compete.
    if (species)
        spread(d.speciesScores, d.speciesWidth, 0);
    if (minerals)
        spread(d.mineralScores, d.mineralWidth, speciesCount);
    if (const std::int16_t label = labelOfField[none]; label >= 0)
        for (std::size_t q = 0; q < points; ++q)
            if (s.labels[q] >= 0)
                s.scores[static_cast<std::size_t>(label) * points + q] = 0.0;
    // The half-planes the traced lines are cut to.
    std::vector<HalfPlane> keep;
    if (d.gridBand) {
        std::vector<std::uint8_t> outside(points, 0);
        for (std::int64_t j = 0; j < d.pe.count; ++j)
            for (std::int64_t i = 0; i < d.pH.count; ++i)
                outside[static_cast<std::size_t>(d.index(i, j))] =
                    d.statusAt(i, j) == Diagram::Status::NotInGrid;
        // This must precede tracing: the cells the band crosses then have fields at all their
        // corners.
        extendPastTheBand(s, outside);
        keep.push_back(HalfPlane::below(d.gridBand->slope, d.gridBand->upper));
        keep.push_back(HalfPlane::above(d.gridBand->slope, d.gridBand->lower));
    }
    if (d.water) {
        // Water's lines fall by one pe per unit of pH; the fields are kept between the oxygen line
        // above and the hydrogen line below.
        keep.push_back(HalfPlane::below(-1.0, d.water->oxygen));
        keep.push_back(HalfPlane::above(-1.0, d.water->hydrogen));
    }
    out.boundaries = traceBoundaries(s, keep);
    return out;
}

} // namespace

// A column map has no fields and gives nothing; mineral fields are traced only when asked for and
// the diagram holds minerals.
DiagramBoundaries boundariesOf(const Diagram& d, bool mineralFields) {
    using Map = DiagramRequest::Map;
    switch (d.map) {
    case Map::Predominance:
        break;
    case Map::Column:
        return {};
    }
    return trace(d, true, mineralFields && !d.mineral.empty());
}

// The minerals alone, with none where no mineral is stable; nothing when the diagram holds no
// minerals.
DiagramBoundaries mineralFieldsOf(const Diagram& d) {
    if (d.mineral.empty())
        return {};
    return trace(d, false, true);
}

// The lines are written to text before the file, and traced receives them even when the write then
// fails.
bool saveBoundaries(const Diagram& d, bool mineralFields, const std::string& path,
                    std::string& error, DiagramBoundaries* traced) {
    using Map = DiagramRequest::Map;
    switch (d.map) {
    case Map::Predominance:
        break;
    case Map::Column:
        error = "No boundaries for " + quotePath(path) +
                ": a column's map has no fields between which to draw them. Draw a predominance "
                "map for boundaries.";
        return false;
    }
    DiagramBoundaries b = boundariesOf(d, mineralFields);
    std::ostringstream text;
    writeBoundaries(b.boundaries.lines, b.names, text);
    if (traced)
        *traced = std::move(b);
    // A failed write is reported with the path and the system's message.
    if (const std::error_code ec = writeFileAtomically(path, text.view()); ec) {
        error = "Cannot write the boundaries " + quotePath(path) + ": " + ec.message() + ".";
        return false;
    }
    return true;
}

} // namespace phpegen::results
