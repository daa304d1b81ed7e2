// The geometry of the fields: outlines, the fill between the points, and where names fit.
#include "diagram.h"
#include "fields.h"

#include <gtest/gtest.h>

#include <cmath>

namespace phpegen::results {
namespace {

// A grid written as it is drawn, its top row (the highest pe) first.
struct Labels {
    Labels(std::int64_t x, std::int64_t y, const std::vector<std::int16_t>& rows)
        : nx(x), ny(y), v(rows.size()) {
        for (std::int64_t j = 0; j < ny; ++j)
            for (std::int64_t i = 0; i < nx; ++i)
                v[static_cast<std::size_t>(j * nx + i)] =
                    rows[static_cast<std::size_t>((ny - 1 - j) * nx + i)];
    }
    LabelGrid grid() const { return {nx, ny, v.data()}; }
    std::int64_t nx, ny;
    std::vector<std::int16_t> v;
};

constexpr std::int16_t _ = -1;

TEST(Fields, OutlineRunsMidwayBetweenTwoFields) {
    const Labels l{4,
                   3,
                   {0, 0, 1, 1, //
                    0, 0, 1, 1, //
                    0, 0, 1, 1}};
    for (const bool againstBlank : {false, true}) {
        const std::vector<Outline> o = outlineFields(l.grid(), againstBlank);
        ASSERT_EQ(o.size(), 2u); // one line for each field, on the same place
        for (const Outline& line : o) {
            EXPECT_FALSE(line.closed);
            ASSERT_EQ(line.points.size(), 3u);
            for (const GridPoint& p : line.points)
                EXPECT_EQ(p.x, 1.5);
            EXPECT_EQ(std::min(line.points.front().y, line.points.back().y), 0.0);
            EXPECT_EQ(std::max(line.points.front().y, line.points.back().y), 2.0);
        }
    }
}

TEST(Fields, FieldAmongBlankPointsIsClosedOnlyWhenAskedFor) {
    const Labels l{5, 5, {_, _, _, _, _, //
                          _, 2, 2, 2, _, //
                          _, 2, 2, 2, _, //
                          _, 2, 2, 2, _, //
                          _, _, _, _, _}};
    const std::vector<Outline> ring = outlineFields(l.grid(), true);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_TRUE(ring[0].closed);
    EXPECT_EQ(ring[0].label, 2);
    EXPECT_EQ(ring[0].points.size(), 12u); // three edges a side, the corners cut
    for (const GridPoint& p : ring[0].points) {
        EXPECT_GE(std::min(p.x, p.y), 0.5);
        EXPECT_LE(std::max(p.x, p.y), 3.5);
    }
    EXPECT_TRUE(outlineFields(l.grid(), false).empty());
}

TEST(Fields, FillAgreesWithOutlinesAndNeverCoversBlankPoints) {
    // A blank point keeps half the way to its neighbour; the field's side wins the tie.
    const Labels row{3, 1, {4, _, _}};
    EXPECT_EQ(refineLabels(row.grid(), 4), (std::vector<std::int16_t>{4, 4, 4, _, _, _, _, _, _}));
    EXPECT_EQ(refineValues({1.0, NAN}, 2, 1, 2).size(), 3u);
    const std::vector<double> v = refineValues({1.0, NAN, 3.0}, 3, 1, 2);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 1.0);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 3.0);
    // A saddle: the lower field holds the centre and its outline joins across it.
    const Labels saddle{2,
                        2,
                        {1, 0, //
                         0, 1}};
    const std::vector<std::int16_t> fine = refineLabels(saddle.grid(), 2);
    EXPECT_EQ(fine[4], 0); // the centre
    std::size_t zeroLines = 0, oneLines = 0;
    for (const Outline& o : outlineFields(saddle.grid(), true))
        (o.label == 0 ? zeroLines : oneLines)++;
    EXPECT_EQ(zeroLines, 2u); // two lines cutting off the corners of field 1
    EXPECT_EQ(oneLines, 2u);  // its two corners, apart
    // Three fields in a cell leave no hole.
    const Labels three{2,
                       2,
                       {2, 1, //
                        0, _}};
    EXPECT_EQ(refineLabels(three.grid(), 8)[4 * 9 + 4], 0); // the centre: a tie of three
}

TEST(Fields, NamesGoDeepInsideFieldsThatHoldThem) {
    const Labels l{9, 5, {0, 0, 0, 0, 0, 0, 1, 1, 1, //
                          0, 0, 0, 0, 0, 0, 1, 2, 1, //
                          0, 0, 0, 0, 0, 0, 1, 1, 1, //
                          0, 0, 0, 0, 0, 0, 3, 3, 3, //
                          0, 0, 0, 0, 0, 0, 3, 3, 3}};
    std::vector<GridRect> taken;
    const std::vector<PlacedLabel> placed =
        placeLabels(l.grid(), {{3, 1}, {2, 2}, {1.5, 0.5}, {2.5, 1}}, 1.0, taken);
    ASSERT_EQ(placed.size(), 2u); // field 1 is a ring too thin, field 2 a single point: no name
    EXPECT_EQ(placed[0].label, 0);
    EXPECT_EQ(placed[0].centre.x, 2.0); // the middle of the 6 by 5 block
    EXPECT_EQ(placed[0].centre.y, 2.0);
    EXPECT_EQ(placed[1].label, 3); // 3 by 2 points: a box 2.5 wide fits, 3.5 would not
    EXPECT_EQ(taken.size(), 2u);
    // A box already taken keeps another name off.
    std::vector<GridRect> busy{{1, 1, 3, 3}};
    const std::vector<PlacedLabel> moved = placeLabels(l.grid(), {{1, 1}}, 1.0, busy);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_FALSE((GridRect{moved[0].centre.x - 0.5, moved[0].centre.y - 0.5,
                           moved[0].centre.x + 0.5, moved[0].centre.y + 0.5})
                     .overlaps({1, 1, 3, 3}));
    // Two parts of one field each get a name.
    const Labels apart{7, 3, {5, 5, _, _, _, 5, 5, //
                              5, 5, _, _, _, 5, 5, //
                              5, 5, _, _, _, 5, 5}};
    std::vector<GridRect> none;
    std::vector<GridPoint> sizes(6, GridPoint{0, 0});
    sizes[5] = {1, 1};
    EXPECT_EQ(placeLabels(apart.grid(), sizes, 1.0, none).size(), 2u);
}

// A name stays within the bounds shown; a narrow field takes the first of its shapes that fits
// (here the turned one); a field too small for all gets its leader shape beside it, pointing at
// it, clear of the other names and within the bounds.
TEST(Fields, NamesKeepWithinTheViewTakeSmallerShapesOrALeader) {
    const Labels l{9, 5, {0, 0, 0, 0, 1, 0, 0, 0, 0, //
                          0, 0, 0, 0, 1, 0, 0, 0, 0, //
                          0, 0, 0, 0, 1, 0, 0, 2, 0, //
                          0, 0, 0, 0, 1, 0, 0, 0, 0, //
                          0, 0, 0, 0, 1, 0, 0, 0, 0}};
    LabelPlacing how;
    how.bounds = {-0.5, -0.5, 3.4, 4.5}; // the view ends left of field 1
    std::vector<GridRect> taken;
    const std::vector<LabelShapes> shapes{{{3, 1}}, {{3, 1}, {2, 0.8}, {0.8, 3}}, {{3, 1}, {2, 1}}};
    std::vector<PlacedLabel> placed = placeLabels(l.grid(), shapes, how, taken);
    ASSERT_EQ(placed.size(), 1u); // fields 1 and 2 are out of view
    EXPECT_EQ(placed[0].label, 0);
    EXPECT_LE(placed[0].centre.x + 1.5, 3.4); // wholly inside, though the field goes on
    EXPECT_GE(placed[0].centre.x - 1.5, -0.5);

    how.bounds = {};
    how.leaderShape = 1;
    taken.clear();
    placed = placeLabels(l.grid(), shapes, how, taken);
    ASSERT_EQ(placed.size(), 4u); // field 0 in both parts, 1 turned, 2 beside itself
    const PlacedLabel& narrow = placed[2];
    EXPECT_EQ(narrow.label, 1);
    EXPECT_EQ(narrow.shape, 2);
    EXPECT_EQ(narrow.centre.x, 4.0);
    EXPECT_FALSE(narrow.anchor);
    const PlacedLabel& beside = placed[3];
    EXPECT_EQ(beside.label, 2);
    EXPECT_EQ(beside.shape, 1);
    ASSERT_TRUE(beside.anchor);
    EXPECT_EQ(beside.anchor->x, 7.0);
    EXPECT_EQ(beside.anchor->y, 2.0);
    const GridRect box{beside.centre.x - 1, beside.centre.y - 0.5, beside.centre.x + 1,
                       beside.centre.y + 0.5};
    EXPECT_FALSE(box.overlaps({6.5, 1.5, 7.5, 2.5})); // not over the field it names
    EXPECT_TRUE(box.x0 >= -0.5 && box.x1 <= 8.5 && box.y0 >= -0.5 && box.y1 <= 4.5);
    for (std::size_t k = 0; k + 1 < taken.size(); ++k)
        EXPECT_FALSE(taken[k].overlaps(taken.back())) << k;
}

TEST(Fields, IronNamesLieInTheirOwnFields) {
    const DiagramOutcome out =
        readDiagram(std::string(PHPEGEN_TEST_DATA) + "/fe-species-ph0-14x1-pe-20-20x2.sel", {});
    ASSERT_TRUE(out.diagram) << out.error;
    const Diagram& d = *out.diagram;
    const LabelGrid grid{d.pH.count, d.pe.count, d.field.data()};
    std::vector<GridRect> taken;
    const std::vector<PlacedLabel> placed =
        placeLabels(grid, std::vector<GridPoint>(d.fieldKeys.size(), {1.5, 0.8}), 1.0, taken);
    std::vector<std::string> names;
    for (const PlacedLabel& p : placed) {
        names.push_back(labelOf(d.fieldKeys[static_cast<std::size_t>(p.label)]));
        EXPECT_EQ(
            grid.at(static_cast<std::int64_t>(p.centre.x), static_cast<std::int64_t>(p.centre.y)),
            p.label);
    }
    for (const char* species : {"Fe+2", "Fe+3", "Fe(OH)4-"})
        EXPECT_NE(std::find(names.begin(), names.end(), species), names.end()) << species;
}

} // namespace
} // namespace phpegen::results
