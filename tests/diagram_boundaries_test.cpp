// The boundaries of a diagram read from results: scores that are linear in pH and pe give their
// lines to within rounding, three fields meet at one point, lines and fields stop at the band,
// and refined results take their fields and scores from the computed cells around their points.
#include "diagram.h"
#include "diagram_boundaries.h"
#include "diagram_table.h"
#include "run.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace phpegen::results {
namespace {

const std::string kFormulas = std::string(PHPEGEN_TEST_DATA) + "/formulas.dat";

// Iron's fields with known lines: log10(atoms x molality) of Fe+2 is -6, of Fe+3 -6 + (pH - 6.3),
// of the dimer Fe2(OH)2+4 -6 - (pe - 2.7). So Fe+2 | Fe+3 at pH 6.3, Fe+2 | dimer at pe 2.7,
// Fe+3 | dimer at pe = 9 - pH, meeting at (6.3, 2.7). Goethite's saturation index is pe - 8.5.
std::string row(double pH, double pe) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t%.17g\t\n", pH, pe,
                  std::pow(10.0, -6.0), std::pow(10.0, -6.0 + (pH - 6.3)),
                  std::pow(10.0, -6.0 - (pe - 2.7)) / 2.0, pe - 8.5);
    return buf;
}
const char* kHeading = "pH\tpe\tm_Fe+2\tm_Fe+3\tm_Fe2(OH)2+4\tsi_Goethite\t\n";

// The expected line of two fields at a pH, as pe; NaN for a vertical line (pH given).
struct Expected {
    std::string a, b;
    std::function<double(const AxisPoint&)> miss; // how far a vertex lies from the line
};

void expectLines(const DiagramBoundaries& b, const std::vector<Expected>& expected, double tol) {
    ASSERT_FALSE(b.boundaries.lines.empty());
    for (const BoundaryLine& line : b.boundaries.lines) {
        const std::string a = b.names[static_cast<std::size_t>(line.field1)];
        const std::string c = b.names[static_cast<std::size_t>(line.field2)];
        bool known = false;
        for (const Expected& e : expected) {
            if (!((e.a == a && e.b == c) || (e.a == c && e.b == a)))
                continue;
            known = true;
            for (const AxisPoint& p : line.points)
                EXPECT_NEAR(e.miss(p), 0.0, tol)
                    << a << " | " << c << " at " << p.pH << ", " << p.pe;
        }
        EXPECT_TRUE(known) << "a line " << a << " | " << c;
    }
}

// How many lines end (or pass) within tol of a point.
int linesThrough(const DiagramBoundaries& b, double pH, double pe, double tol) {
    int n = 0;
    for (const BoundaryLine& line : b.boundaries.lines)
        for (const AxisPoint& p : line.points)
            if (std::abs(p.pH - pH) < tol && std::abs(p.pe - pe) < tol) {
                ++n;
                break;
            }
    return n;
}

const std::vector<Expected> kIronLines{
    {"Fe+2", "Fe+3", [](const AxisPoint& p) { return p.pH - 6.3; }},
    {"Fe+2", "Fe2(OH)2+4", [](const AxisPoint& p) { return p.pe - 2.7; }},
    {"Fe+3", "Fe2(OH)2+4", [](const AxisPoint& p) { return p.pe - (9.0 - p.pH); }},
};

TEST(DiagramBoundaries, LinesFromLinearScoresAndTheirTriplePoint) {
    std::string text = kHeading;
    for (int pe = -4; pe <= 12; ++pe)
        for (int pH = 0; pH <= 12; ++pH)
            text += row(pH, pe);
    SelectedOutputReader r = SelectedOutputReader::fromText(text);
    DiagramRequest request;
    request.minerals = {"Goethite"};
    request.databasePath = kFormulas;
    const DiagramOutcome out = readDiagram(r, request);
    ASSERT_TRUE(out.diagram) << out.error;
    const Diagram& d = *out.diagram;

    // The species alone: the three lines exact to the scores' rounding, meeting at one point.
    const DiagramBoundaries species = boundariesOf(d, false);
    EXPECT_EQ(species.names, (std::vector<std::string>{"Fe+2", "Fe+3", "Fe2(OH)2+4"}));
    expectLines(species, kIronLines, 1e-5);
    EXPECT_EQ(species.boundaries.lines.size(), 3u);
    EXPECT_EQ(linesThrough(species, 6.3, 2.7, 1e-5), 3);

    // Goethite's field filled: it holds pe above 8.5, its edge where its index is 0.
    const DiagramBoundaries minerals = boundariesOf(d, true);
    std::vector<Expected> withGoethite = kIronLines;
    for (const char* s : {"Fe+2", "Fe+3"})
        withGoethite.push_back({"Goethite", s, [](const AxisPoint& p) { return p.pe - 8.5; }});
    expectLines(minerals, withGoethite, 1e-5);
    EXPECT_EQ(minerals.kinds.back(), FieldKind::Mineral);
    EXPECT_EQ(linesThrough(minerals, 6.3, 8.5, 1e-5), 3);
    // Goethite alone (to tint it over the species): its edge against no mineral, at pe 8.5.
    const DiagramBoundaries alone = mineralFieldsOf(d);
    EXPECT_EQ(alone.names, (std::vector<std::string>{"Goethite", ""}));
    expectLines(alone, {{"Goethite", "", [](const AxisPoint& p) { return p.pe - 8.5; }}}, 1e-5);

    // Written as CSV, atomically; a column map has no boundaries.
    test::TempDir dir;
    const std::string path = dir.write("lines.csv", "old");
    std::string error;
    ASSERT_TRUE(saveBoundaries(d, false, path, error)) << error;
    const std::string csv = test::readFile(path);
    EXPECT_EQ(csv.rfind("line,field_1,field_2,pH,pe\n1,Fe+2,Fe+3,6.3", 0), 0u) << csv;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"lines.csv"}));
    Diagram column = d;
    column.map = DiagramRequest::Map::Column;
    EXPECT_FALSE(saveBoundaries(column, false, dir.file("c.csv"), error));
    EXPECT_NE(error.find("a column's map has no fields"), std::string::npos) << error;
    EXPECT_FALSE(saveBoundaries(d, false, dir.file("no/such/folder/b.csv"), error));
    EXPECT_NE(error.find("Cannot write the boundaries"), std::string::npos) << error;
}

// The grid's band cuts lines and fields: nothing lies above pe = 14 - pH or below pe = 1 - pH.
TEST(DiagramBoundaries, LinesAndFieldsStopAtTheBand) {
    RunParameters ranges;
    ranges.pH_min = "0";
    ranges.pH_max = "12";
    ranges.pe_min = "-4";
    ranges.pe_max = "12";
    DiagramRequest request;
    request.grid = checkGrid(ranges).grid;
    ASSERT_TRUE(request.grid);
    request.grid->band = Band{-1.0, 14.0, 1.0};
    std::string text = kHeading;
    for (int pe = -4; pe <= 12; ++pe)
        for (int pH = 0; pH <= 12; ++pH)
            if (inBand(request.grid->band, pH, pe))
                text += row(pH, pe);
    SelectedOutputReader r = SelectedOutputReader::fromText(text);
    const DiagramOutcome out = readDiagram(r, request);
    ASSERT_TRUE(out.diagram) << out.error;
    const DiagramBoundaries b = boundariesOf(*out.diagram, false);
    expectLines(b, kIronLines, 1e-5);
    const auto inside = [](const AxisPoint& p) {
        return p.pe <= 14.0 - p.pH + 1e-9 && p.pe >= 1.0 - p.pH - 1e-9;
    };
    bool onUpper = false;
    for (const BoundaryLine& line : b.boundaries.lines)
        for (const AxisPoint& p : line.points) {
            EXPECT_TRUE(inside(p)) << p.pH << ", " << p.pe;
            onUpper = onUpper || std::abs(p.pe - (14.0 - p.pH)) < 1e-9;
        }
    EXPECT_TRUE(onUpper); // Fe+2 | Fe+3 runs up to the band's upper line
    for (const FieldPolygon& f : b.boundaries.fields)
        for (const auto& ring : f.rings)
            for (const AxisPoint& p : ring)
                EXPECT_TRUE(inside(p)) << p.pH << ", " << p.pe;
}

// Refined results: rows on the coarse grid (steps of 4) and, where fields differ, on the finer
// ones. The other points of the band take the field of the smallest computed cell around them.
TEST(DiagramBoundaries, RefinedResultsInferTheirPointsFromTheCellsAround) {
    RunParameters ranges;
    ranges.pH_min = "0";
    ranges.pH_max = "8";
    ranges.pe_min = "0";
    ranges.pe_max = "4";
    DiagramRequest request;
    request.grid = checkGrid(ranges).grid;
    ASSERT_TRUE(request.grid);
    request.grid->band = Band{-1.0, 100.0, -100.0};
    request.refineLevels = 2;
    // Fe+2 | Fe+3 at pH 5.5 here: log10 Fe+3 is -6 + (pH - 5.5); the dimer stays far below.
    const auto at = [](double pH, double pe) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%.17g\t%.17g\t1e-6\t%.17g\t1e-30\t\n", pH, pe,
                      std::pow(10.0, -6.0 + (pH - 5.5)));
        return std::string(buf);
    };
    std::string text = "pH\tpe\tm_Fe+2\tm_Fe+3\tm_Fe2(OH)2+4\t\n";
    // Level 0: pH 0, 4, 8 at pe 0 and 4, but pH 0, pe 4 failed.
    for (const int pe : {0, 4})
        for (const int pH : {0, 4, 8})
            if (!(pH == 0 && pe == 4))
                text += at(pH, pe);
    request.failed = {{0.0, 4.0}};
    // Level 1 in the cell from pH 4 to 8: pH 6 and pe 2 (Fe+3 at pH 6).
    for (const auto& [pH, pe] :
         std::vector<std::pair<int, int>>{{4, 2}, {6, 0}, {6, 2}, {6, 4}, {8, 2}})
        text += at(pH, pe);
    // Level 2 in the cells from pH 4 to 6, where Fe+2 meets Fe+3.
    for (const int pe : {0, 1, 2, 3, 4})
        text += at(5, pe);
    for (const int pe : {1, 3})
        for (const int pH : {4, 6})
            text += at(pH, pe);
    SelectedOutputReader r = SelectedOutputReader::fromText(text);
    const DiagramOutcome out = readDiagram(r, request);
    ASSERT_TRUE(out.diagram) << out.error;
    const Diagram& d = *out.diagram;
    using Status = Diagram::Status;
    EXPECT_EQ(d.statusAt(5, 1), Status::Computed);
    EXPECT_EQ(d.statusAt(7, 1), Status::Inferred); // the cell pH 6-8, pe 0-2: Fe+3
    EXPECT_EQ(d.statusAt(7, 3), Status::Inferred);
    EXPECT_EQ(d.statusAt(0, 4), Status::DidNotConverge);
    EXPECT_EQ(d.statusAt(1, 1), Status::NotComputed); // its cell has a failed corner
    EXPECT_EQ(d.field[static_cast<std::size_t>(d.index(7, 1))], 1);
    EXPECT_NEAR(d.value[static_cast<std::size_t>(d.index(7, 1))], std::pow(10.0, -6.0 + 1.5), 1e-9);
    std::string table;
    writeTable(d, false, [&](std::string_view piece) { table += piece; });
    EXPECT_NE(table.find("\n7,1,Fe+3,inferred\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n1,1,,not computed\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n0,4,,did not converge\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\n5,1,Fe+2,computed\n"), std::string::npos) << table;
    // The line lies at pH 5.5, interpolated inside the finest cells.
    const DiagramBoundaries b = boundariesOf(d, false);
    ASSERT_EQ(b.boundaries.lines.size(), 1u);
    for (const AxisPoint& p : b.boundaries.lines[0].points)
        EXPECT_NEAR(p.pH, 5.5, 1e-5) << p.pe;
    EXPECT_NEAR(b.boundaries.lines[0].points.front().pe, 0.0, 1e-9);
    EXPECT_NEAR(b.boundaries.lines[0].points.back().pe, 4.0, 1e-9);
}

// A run refines by all its species and minerals: where it saw MnO4- and Pyrochroite everywhere it
// refined nothing. Drawn with fewer of them, a coarse cell's corners can differ; every point of
// the band still gets a field, from the scores interpolated in that cell, and is counted.
TEST(DiagramBoundaries, ASubsetOnRefinedResultsLeavesNoPointWithoutAField) {
    RunParameters ranges;
    ranges.pH_min = "0";
    ranges.pH_max = "4";
    ranges.pe_min = "0";
    ranges.pe_max = "2";
    // log10 Mn+2 is -3 - pH, of MnOH+ -5.5 + pH: Mn+2 | MnOH+ at pH 1.25; Rhodochrosite's
    // saturation index -2.5 + pH: saturated from pH 2.5.
    std::string text = "pH\tpe\tm_Mn+2\tm_MnOH+\tm_MnO4-\tsi_Rhodochrosite\tsi_Pyrochroite\t\n";
    for (const int pe : {0, 2})
        for (const int pH : {0, 2, 4}) {
            char buf[200];
            std::snprintf(buf, sizeof buf, "%d\t%d\t%.17g\t%.17g\t0.1\t%.17g\t5\t\n", pH, pe,
                          std::pow(10.0, -3.0 - pH), std::pow(10.0, -5.5 + pH), -2.5 + pH);
            text += buf;
        }
    struct Case {
        std::vector<std::string> species, minerals;
        const char* atPH1; // the table's field and minerals at pH 1, pe 1, and at pH 3
        const char* atPH3;
        std::int64_t coarse; // points from a cell whose corners differ
    };
    const Case cases[] = {
        {{"Mn+2", "MnOH+"}, {}, "1,1,Mn+2,inferred", "3,1,MnOH+,inferred", 4},
        {{}, {"Rhodochrosite"}, "1,1,MnO4-,,inferred", "3,1,MnO4-,Rhodochrosite,inferred", 4},
        {{},
         {"Rhodochrosite", "Pyrochroite"},
         "1,1,MnO4-,Pyrochroite,inferred",
         "3,1,MnO4-,Pyrochroite,inferred",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.atPH1);
        DiagramRequest request;
        request.grid = checkGrid(ranges).grid;
        ASSERT_TRUE(request.grid);
        request.grid->band = Band{-1.0, 100.0, -100.0};
        request.refineLevels = 1;
        request.species = c.species;
        request.minerals = c.minerals;
        request.databasePath = kFormulas;
        SelectedOutputReader r = SelectedOutputReader::fromText(text);
        const DiagramOutcome out = readDiagram(r, request);
        ASSERT_TRUE(out.diagram) << out.error;
        const Diagram& d = *out.diagram;
        EXPECT_EQ(d.inferredCount, 9);
        EXPECT_EQ(d.coarseInferredCount, c.coarse);
        std::string table;
        writeTable(d, false, [&](std::string_view piece) { table += piece; });
        EXPECT_EQ(table.find("not computed"), std::string::npos) << table;
        EXPECT_NE(table.find(std::string("\n") + c.atPH1 + "\n"), std::string::npos) << table;
        EXPECT_NE(table.find(std::string("\n") + c.atPH3 + "\n"), std::string::npos) << table;
        const bool noted = std::any_of(d.notes.begin(), d.notes.end(), [](const std::string& n) {
            return n.find("4 points lie in a cell whose corners differ") != std::string::npos;
        });
        EXPECT_EQ(noted, c.coarse > 0);
    }
}

} // namespace
} // namespace phpegen::results
