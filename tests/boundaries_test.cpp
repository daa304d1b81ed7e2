// Boundaries between the grid points: scores that are linear in pH and pe give their lines
// exactly, three fields meet at one point, fields are cut at half-planes, blank points keep their
// half of the way.
#include "boundaries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>

namespace phpegen::results {
namespace {

using Score = std::function<double(double pH, double pe)>;

struct Grid {
    GridAxes axes;
    std::int64_t nx, ny;
};

// Scores sampled on the grid, each point in the field the diagram would give it: the mineral
// with the largest score >= 0, else the species with the largest score.
FieldScores sample(const Grid& g, const std::vector<Score>& fields,
                   const std::vector<FieldKind>& kinds = {},
                   const std::function<bool(std::int64_t, std::int64_t)>& blank = {}) {
    FieldScores s;
    s.nx = g.nx;
    s.ny = g.ny;
    s.axes = g.axes;
    s.fieldCount = static_cast<int>(fields.size());
    s.kinds = kinds;
    const auto points = static_cast<std::size_t>(g.nx * g.ny);
    s.scores.assign(fields.size() * points, NAN);
    s.labels.assign(points, -1);
    for (std::int64_t j = 0; j < g.ny; ++j)
        for (std::int64_t i = 0; i < g.nx; ++i) {
            const auto p = static_cast<std::size_t>(j * g.nx + i);
            if (blank && blank(i, j))
                continue;
            const double pH = g.axes.pH0 + static_cast<double>(i) * g.axes.pHStep;
            const double pe = g.axes.pe0 + static_cast<double>(j) * g.axes.peStep;
            int best = -1;
            bool bestMineral = false;
            for (std::size_t k = 0; k < fields.size(); ++k) {
                const double v = fields[k](pH, pe);
                s.scores[k * points + p] = v;
                const bool mineral = !kinds.empty() && kinds[k] == FieldKind::Mineral;
                if (mineral && v < 0)
                    continue;
                if (best < 0 || (mineral && !bestMineral) ||
                    (mineral == bestMineral &&
                     v > s.scores[static_cast<std::size_t>(best) * points + p])) {
                    best = static_cast<int>(k);
                    bestMineral = mineral;
                }
            }
            s.labels[p] = static_cast<std::int16_t>(best);
        }
    return s;
}

double area(const std::vector<AxisPoint>& ring) {
    double twice = 0;
    for (std::size_t k = 0; k < ring.size(); ++k) {
        const AxisPoint& p = ring[k];
        const AxisPoint& q = ring[(k + 1) % ring.size()];
        twice += p.pH * q.pe - q.pH * p.pe;
    }
    return twice / 2;
}

double totalArea(const Boundaries& b, int label = -2) {
    double sum = 0;
    for (const FieldPolygon& f : b.fields)
        if (label == -2 || f.label == label)
            for (const auto& ring : f.rings)
                sum += area(ring);
    return sum;
}

bool near(const AxisPoint& p, double pH, double pe) {
    return std::abs(p.pH - pH) <= 1e-9 && std::abs(p.pe - pe) <= 1e-9;
}

// Three fields meeting at (5.3, 5.81): a = 0, b = pH - 5.3, c = pe - 0.7 pH - 2.1.
const std::vector<Score> kThree{[](double, double) { return 0.0; },
                                [](double pH, double) { return pH - 5.3; },
                                [](double pH, double pe) { return pe - 0.7 * pH - 2.1; }};
// Two species against a mineral (its score: SI per atom) saturated above pe 8.2; they meet at
// (5.3, 8.2) whatever the species' scores are there.
const std::vector<Score> kMineral{[](double, double) { return 0.0; },
                                  [](double pH, double) { return pH - 5.3; },
                                  [](double, double pe) { return (pe - 8.2) / 2; }};
const std::vector<FieldKind> kMineralKinds{FieldKind::Aqueous, FieldKind::Aqueous,
                                           FieldKind::Mineral};

TEST(Boundaries, LinearScoresGiveTheirLinesAndMeetingPointExactly) {
    struct Case {
        const std::vector<Score>* fields;
        const std::vector<FieldKind>* kinds;
        Grid grid;
        AxisPoint meet;
    };
    const std::vector<FieldKind> aqueous;
    const Case cases[] = {
        {&kThree, &aqueous, {{0, 0.8, -10, 1.0}, 17, 31}, {5.3, 5.81}},
        // a's wedge reaches into the cell above the last point of a: on its lower edge it lies
        // between a c and a b point.
        {&kThree, &aqueous, {{0, 0.8, -20, 1.5}, 16, 31}, {5.3, 5.81}},
        {&kThree, &aqueous, {{0.1, 0.5, -9.7, 0.7}, 25, 40}, {5.3, 5.81}},
        {&kThree, &aqueous, {{-0.3, 1.3, -12, 1.9}, 11, 16}, {5.3, 5.81}},
        {&kMineral, &kMineralKinds, {{0, 0.8, -10, 1.0}, 17, 31}, {5.3, 8.2}},
        {&kMineral, &kMineralKinds, {{0.25, 0.5, -9.9, 0.45}, 25, 50}, {5.3, 8.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "grid from pH " << c.grid.axes.pH0 << " step " << c.grid.axes.pHStep
                     << (c.kinds->empty() ? "" : ", mineral"));
        const FieldScores s = sample(c.grid, *c.fields, *c.kinds);
        const Boundaries b = traceBoundaries(s);
        // One line for each pair of fields, joined across the cells.
        ASSERT_EQ(b.lines.size(), 3u);
        std::map<std::pair<int, int>, const BoundaryLine*> byPair;
        for (const BoundaryLine& line : b.lines)
            byPair[{line.field1, line.field2}] = &line;
        ASSERT_EQ(byPair.size(), 3u);
        for (const auto& [pair, line] : byPair) {
            const bool mineral = !c.kinds->empty() && (*c.kinds)[2] == FieldKind::Mineral;
            for (const AxisPoint& p : line->points) {
                // Every vertex on the line where the two fields are equal.
                const double a = (*c.fields)[static_cast<std::size_t>(pair.first)](p.pH, p.pe);
                const double z = (*c.fields)[static_cast<std::size_t>(pair.second)](p.pH, p.pe);
                EXPECT_NEAR(mineral && pair.second == 2 ? z : a - z, 0.0, 1e-9)
                    << pair.first << "|" << pair.second << " at " << p.pH << " " << p.pe;
            }
            // Each line ends at the meeting point, and the other end on the grid's edge.
            const AxisPoint& front = line->points.front();
            const AxisPoint& back = line->points.back();
            EXPECT_TRUE(near(front, c.meet.pH, c.meet.pe) || near(back, c.meet.pH, c.meet.pe))
                << pair.first << "|" << pair.second;
        }
        // The a|b line is the vertical pH 5.3 from the bottom of the grid.
        const BoundaryLine& ab = *byPair.at({0, 1});
        for (const AxisPoint& p : ab.points)
            EXPECT_NEAR(p.pH, 5.3, 1e-9);
        EXPECT_NEAR(std::min(ab.points.front().pe, ab.points.back().pe), c.grid.axes.pe0, 1e-9);
        // The polygons tile the grid.
        const double width = static_cast<double>(c.grid.nx - 1) * c.grid.axes.pHStep;
        const double height = static_cast<double>(c.grid.ny - 1) * c.grid.axes.peStep;
        EXPECT_NEAR(totalArea(b), width * height, 1e-9);
        EXPECT_EQ(b.fields.size(), 3u);
    }
}

TEST(Boundaries, FieldsAreCutAtHalfPlanes) {
    const Grid grid{{0, 0.8, -20, 1.5}, 16, 31}; // pH 0 to 12, pe -20 to 25
    const std::vector<HalfPlane> band{HalfPlane::below(-1.1429, 21.714),
                                      HalfPlane::above(-1.1429, 0.7143)};
    std::vector<HalfPlane> water = band;
    water.push_back(HalfPlane::below(-1, 20.79));
    // The band over pH 0 to 12, and with water's upper line, which crosses the band's at
    // pH (21.714 - 20.79) / 0.1429.
    const double kink = (21.714 - 20.79) / 0.1429;
    const double bandArea = 12 * (21.714 - 0.7143);
    const double waterArea = bandArea - kink * kink * 0.1429 / 2;
    const struct {
        const std::vector<HalfPlane>* keep;
        double area;
    } cases[] = {{&band, bandArea}, {&water, waterArea}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep->size());
        const Boundaries b = traceBoundaries(sample(grid, kThree), *c.keep);
        const auto keeps = [&](const AxisPoint& p) {
            for (const HalfPlane& h : *c.keep)
                if (h.a * p.pH + h.b * p.pe + h.c < -1e-9)
                    return false;
            return true;
        };
        for (const FieldPolygon& f : b.fields)
            for (const auto& ring : f.rings)
                for (const AxisPoint& p : ring)
                    EXPECT_TRUE(keeps(p)) << f.label << " at " << p.pH << " " << p.pe;
        for (const BoundaryLine& line : b.lines)
            for (const AxisPoint& p : line.points)
                EXPECT_TRUE(keeps(p)) << line.field1 << "|" << line.field2;
        EXPECT_NEAR(totalArea(b), c.area, 1e-9);
        // Field a lies left of pH 5.3 and below the c line: cut by the band's lower line only.
        EXPECT_NEAR(totalArea(b, 0), 5.3 * (2.1 - 0.7143) + (0.7 + 1.1429) * 5.3 * 5.3 / 2, 1e-9);
        EXPECT_EQ(b.lines.size(), 3u);
    }
}

TEST(Boundaries, BlankPointsKeepHalfTheWayAndHaveNoLine) {
    // pH 0 to 2, pe 0 to 1; a = 0, b = pH - 1.7; the point (2, 1) not computed.
    const Grid grid{{0, 1, 0, 1}, 3, 2};
    const std::vector<Score> fields{[](double, double) { return 0.0; },
                                    [](double pH, double) { return pH - 1.7; }};
    const Boundaries b = traceBoundaries(
        sample(grid, fields, {}, [](std::int64_t i, std::int64_t j) { return i == 2 && j == 1; }));
    // The blank point keeps the corner up to the midpoints of its edges (1/8 of a cell); the
    // a|b line runs up to that cut, and none runs along it.
    EXPECT_NEAR(totalArea(b), 2 - 0.125, 1e-12);
    EXPECT_NEAR(totalArea(b, 0), 1.7 - 0.02, 1e-12);
    EXPECT_NEAR(totalArea(b, 1), 0.3 - 0.105, 1e-12);
    ASSERT_EQ(b.lines.size(), 1u);
    ASSERT_EQ(b.lines[0].points.size(), 2u);
    const AxisPoint& p = b.lines[0].points.front();
    const AxisPoint& q = b.lines[0].points.back();
    EXPECT_TRUE((near(p, 1.7, 0) && near(q, 1.7, 0.8)) || (near(q, 1.7, 0) && near(p, 1.7, 0.8)));

    // A field among blank points: a ring midway, no line.
    const Boundaries island =
        traceBoundaries(sample({{0, 1, 0, 1}, 3, 3}, fields, {},
                               [](std::int64_t i, std::int64_t j) { return i != 1 || j != 1; }));
    EXPECT_TRUE(island.lines.empty());
    ASSERT_EQ(island.fields.size(), 1u);
    EXPECT_NEAR(totalArea(island), 0.5, 1e-12); // the diamond through the four midpoints
}

TEST(Boundaries, FieldInsideAnotherIsAHoleAndAClosedLine) {
    // b wins in a disc of radius 1.5 around (3, 3), its score falls off as a cone.
    const std::vector<Score> fields{
        [](double, double) { return 0.0; },
        [](double pH, double pe) { return 1.5 - std::hypot(pH - 3, pe - 3); }};
    const Boundaries b = traceBoundaries(sample({{0, 0.5, 0, 0.5}, 13, 13}, fields));
    ASSERT_EQ(b.lines.size(), 1u);
    const BoundaryLine& ring = b.lines[0];
    EXPECT_TRUE(near(ring.points.front(), ring.points.back().pH, ring.points.back().pe));
    ASSERT_EQ(b.fields.size(), 2u);
    const FieldPolygon& outer = b.fields[0].label == 0 ? b.fields[0] : b.fields[1];
    ASSERT_EQ(outer.rings.size(), 2u);
    EXPECT_LT(area(outer.rings[1]), 0); // the hole runs clockwise
    EXPECT_NEAR(totalArea(b), 36, 1e-9);
    EXPECT_NEAR(totalArea(b, 1), -area(outer.rings[1]), 1e-9);
}

TEST(Boundaries, WritesLinesAsCsvThatReadsBack) {
    const std::vector<BoundaryLine> lines{{0, 1, {{5.3, -10}, {5.3, 5.81}}},
                                          {0, 2, {{0.1 + 0.2, -0.0}}}};
    std::ostringstream out;
    writeBoundaries(lines, {"Fe+2", "Fe(OH)3,am", "Fe+3"}, out);
    EXPECT_EQ(out.str(), "line,field_1,field_2,pH,pe\n"
                         "1,Fe+2,\"Fe(OH)3,am\",5.3,-10\n"
                         "1,Fe+2,\"Fe(OH)3,am\",5.3,5.81\n"
                         "2,Fe+2,Fe+3,0.30000000000000004,0\n");
}

} // namespace
} // namespace phpegen::results
