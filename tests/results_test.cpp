// Reading PHREEQC's selected output and the diagram behind it, on real PHREEQC output
// (tests/data, see its README) and on small texts that show one fault each.
#include "diagram.h"
#include "diagram_table.h"
#include "selected_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace phpegen::results {
namespace {

using Event = SelectedOutputReader::Event;
using Map = DiagramRequest::Map;

const std::string kData = PHPEGEN_TEST_DATA;
const std::string kIron = kData + "/fe-species-ph0-14x1-pe-20-20x2.sel";
const std::string kManganese = kData + "/mn-ph0-14x2-pe-20-20x4.sel";
const std::string kPrecise = kData + "/fe-precise-40C-ph2-12x2-pe-4-16x4.sel";
const std::string kMnMinerals = kData + "/mn-minerals-ph5.8-13.8x0.8-pe-8.2-19.8x1.sel";
const std::string kDimer = kData + "/fe-dimer-ph0-6x0.5-pe-4-20x2.sel";
// The minerals' formulas (our own PHASES block, see data/README.md).
const std::string kFormulas = kData + "/formulas.dat";

Diagram load(const std::string& path, const DiagramRequest& request = {}) {
    DiagramOutcome out = readDiagram(path, request);
    EXPECT_TRUE(out.diagram) << out.error;
    return out.diagram ? std::move(*out.diagram) : Diagram{};
}

std::string failure(const std::string& path, const DiagramRequest& request = {}) {
    DiagramOutcome out = readDiagram(path, request);
    EXPECT_FALSE(out.diagram);
    return out.error;
}

// The point at (pH, pe), or -1 when the grid has no such point.
std::int64_t at(const Diagram& d, double pH, double pe) {
    auto find = [](const DiagramAxis& a, double v) -> std::int64_t {
        for (std::int64_t k = 0; k < a.count; ++k) {
            if (std::abs(a.value(k) - v) <= std::max(a.step, 1e-9) / 4)
                return k;
        }
        return -1;
    };
    const std::int64_t i = find(d.pH, pH), j = find(d.pe, pe);
    return i < 0 || j < 0 ? -1 : d.index(i, j);
}

std::string fieldAt(const Diagram& d, double pH, double pe) {
    const std::int64_t p = at(d, pH, pe);
    if (p < 0 || !d.present[static_cast<std::size_t>(p)])
        return "(blank)";
    const std::int16_t f = d.field[static_cast<std::size_t>(p)];
    return f < 0 ? "(none)" : labelOf(d.fieldKeys[static_cast<std::size_t>(f)]);
}

std::string mineralAt(const Diagram& d, double pH, double pe) {
    const std::int64_t p = at(d, pH, pe);
    const std::int16_t m = p < 0 ? -1 : d.mineral[static_cast<std::size_t>(p)];
    return m < 0 ? "(none)" : labelOf(d.mineralKeys[static_cast<std::size_t>(m)]);
}

// Results' text with its second and third columns (pH and pe) dropped from every line.
std::string withoutPHAndPe(const std::string& results) {
    std::istringstream in(results);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        const std::size_t a = line.find('\t');
        const std::size_t b = line.find('\t', line.find('\t', a + 1) + 1);
        text += line.substr(0, a + 1) + line.substr(b + 1) + "\n";
    }
    return text;
}

std::string table(const Diagram& d, bool eh = false) {
    std::string out;
    writeTable(d, eh, [&](std::string_view piece) { out += piece; });
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// ---- The reader ------------------------------------------------------------------------------

TEST(SelectedOutputReader, ReadsFieldsAsPhreeqcWritesThem) {
    // Blank padding, a tab after the last field, a name with a blank, a name longer than its
    // field, a repeated name, CR LF line ends, blank lines, and a row shorter than the heading
    // (USER_PUNCH gave fewer values than it has headings).
    SelectedOutputReader r = SelectedOutputReader::fromText(
        "        soln\t          pH\t   total mol\tm_Fe2(OH)2+4\t       Fe(2)\t       Fe(2)\t\r\n"
        "\r\n"
        "           4\t           5\t  1.0000e-05\t  0.0000e+00\t  2.5000e-06\t\r\n");
    ASSERT_EQ(r.next(), Event::Heading);
    EXPECT_EQ(r.heading().names, (std::vector<std::string>{"soln", "pH", "total mol",
                                                           "m_Fe2(OH)2+4", "Fe(2)", "Fe(2)"}));
    EXPECT_EQ(r.heading().keys[5], "Fe(2)#2");
    EXPECT_EQ(r.heading().find("Fe(2)"), 4u);
    EXPECT_EQ(r.heading().find("Fe(2)#2"), 5u);
    EXPECT_EQ(r.heading().line, 1);
    ASSERT_EQ(r.next(), Event::Row);
    EXPECT_EQ(r.line(), 3);
    EXPECT_TRUE(r.rowComplete());
    ASSERT_EQ(r.fields().size(), 5u);
    EXPECT_EQ(r.fields()[2], "1.0000e-05");
    EXPECT_EQ(r.next(), Event::End);
}

TEST(SelectedOutputReader, HeadingsAgainStartSectionsOnlyWhenTheyDiffer) {
    SelectedOutputReader r = SelectedOutputReader::fromText("pH\tpe\t\n"
                                                            "1\t2\t\n"
                                                            "pH\tpe\t\n" // joined files
                                                            "3\t4\t\n"
                                                            "pH\tpe\ttemp\t\n"
                                                            "5\t6\t25.000\t\n");
    std::vector<Event> events;
    for (Event e = r.next(); e != Event::End && e != Event::Error; e = r.next())
        events.push_back(e);
    EXPECT_EQ(events, (std::vector<Event>{Event::Heading, Event::Row, Event::Row, Event::Heading,
                                          Event::Row}));
    EXPECT_EQ(r.heading().line, 5);
}

TEST(SelectedOutputReader, ReadsNumbersExactlyAndKnowsTextFromNumbers) {
    struct Case {
        const char* text;
        FieldNumber::Kind kind;
        double value;
    };
    const Case cases[] = {
        {"  1.0379e-11", FieldNumber::Kind::Number, 1.0379e-11},
        {"-999.999", FieldNumber::Kind::Number, -999.999},
        {"-9.999990000000e+02", FieldNumber::Kind::Number, -999.999},
        {"+7", FieldNumber::Kind::Number, 7},
        {"1e-400", FieldNumber::Kind::Number, 0.0},
        {"   ", FieldNumber::Kind::Empty, 0},
        {"i_soln", FieldNumber::Kind::Text, 0},
        {"1,5", FieldNumber::Kind::Text, 0},
        {"+-1", FieldNumber::Kind::Text, 0},
        {"0x10", FieldNumber::Kind::Text, 0},
    };
    for (const Case& c : cases) {
        const FieldNumber n = readField(c.text);
        EXPECT_EQ(n.kind, c.kind) << c.text;
        if (n.kind == FieldNumber::Kind::Number) {
            EXPECT_EQ(n.value, c.value) << c.text;
        }
    }
    EXPECT_TRUE(std::isnan(readField("-nan").value));
}

TEST(SelectedOutputReader, RefusesWhatIsNoSelectedOutputNamingTheLine) {
    using namespace std::string_literals;
    test::TempDir dir;
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"", "is empty"},
        {"1\t2\t\n", "Line 1 of"},
        {"SOLUTION 1\npH 7\n", "Line 1 of"},
        {"pH\tpe\t\n1\t2\t\n\x7f"
         "ELF\x01\x02\t\x00\t\n"s,
         "Line 3 of"},
        {"pH\tpe\tm_Fe+2\t\n1\t2\t3\t\n4\t5", "Line 3 of"},                      // cut short
        {"pH\tpe\tm_Fe+2\t\n1\t2\t3\t\n4\t5\t", "ends after 2 of its 3 fields"}, // after a tab
        {"pH\tpe\tm_Fe+2\t\n1\t2\t3\t\n4\t", "ends after 1 of its 3 fields"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("case.sel", c.bytes);
        SelectedOutputReader r(path);
        Event e;
        while ((e = r.next()) != Event::End && e != Event::Error) {
        }
        EXPECT_EQ(e, Event::Error) << c.message;
        EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
    }
    SelectedOutputReader missing(dir.file("none.sel"));
    EXPECT_EQ(missing.next(), Event::Error);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos)
        << missing.error();
}

TEST(SelectedOutputReader, ReadsLinesLongerThanItsBuffer) {
    std::string heading, row;
    for (int i = 0; i < 120000; ++i) {
        heading += "m_X" + std::to_string(i) + "\t";
        row += "1.0000e-05\t";
    }
    SelectedOutputReader r = SelectedOutputReader::fromText(heading + "\n" + row + "\n");
    ASSERT_EQ(r.next(), Event::Heading);
    EXPECT_EQ(r.heading().names.size(), 120000u);
    ASSERT_EQ(r.next(), Event::Row);
    EXPECT_EQ(r.fields().size(), 120000u);
    test::TempDir dir;
    SelectedOutputReader f(dir.write("wide.sel", heading + "\n" + row + "\n"));
    ASSERT_EQ(f.next(), Event::Heading);
    ASSERT_EQ(f.next(), Event::Row) << f.error();
    EXPECT_EQ(f.fields().size(), 120000u);
}

// ---- The diagram: the chemistry the files show -----------------------------------------------

TEST(Diagram, IronPredominanceShowsTheKnownFields) {
    const Diagram d = load(kIron);
    EXPECT_EQ(d.fieldKeys.size(), 14u);
    // The grid of the rows: pH 0 to 14; pe from -14, the lowest with a row in the band, to 20.
    EXPECT_EQ(d.pH.count, 15);
    EXPECT_EQ(d.pe.count, 18);
    EXPECT_EQ(d.pH.first, 0);
    EXPECT_EQ(d.pe.first, -14);
    EXPECT_EQ(d.pe.step, 2);
    EXPECT_EQ(d.rows, 156);
    EXPECT_EQ(d.placed, 156);
    // Nothing left out; the rows fill the fixed band, so it is the grid's band; water's lines
    // need a database; and without a temp column 25 degrees is assumed.
    ASSERT_EQ(d.notes.size(), 3u);
    EXPECT_TRUE(d.temperatureAssumed);
    EXPECT_NE(d.notes[0].find("fill the fixed band"), std::string::npos) << d.notes[0];
    ASSERT_TRUE(d.gridBand);
    EXPECT_EQ(*d.gridBand, kFixedBand);
    EXPECT_NE(d.notes[1].find("Water's stability lines are not drawn"), std::string::npos);
    EXPECT_EQ(fieldAt(d, 4, 0), "Fe+2");
    EXPECT_EQ(fieldAt(d, 1, 18), "Fe+3");
    EXPECT_EQ(fieldAt(d, 12, 0), "Fe(OH)4-");
    // Outside the band of water stability there are no rows, and the points stay blank.
    EXPECT_EQ(fieldAt(d, 10, -20), "(blank)");
    EXPECT_EQ(fieldAt(d, 10, 20), "(blank)");
    for (std::int64_t j = 0; j < d.pe.count; ++j) {
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            const bool band = inBand(d.pH.value(i), d.pe.value(j));
            EXPECT_EQ(d.present[static_cast<std::size_t>(d.index(i, j))] == 1, band)
                << "pH " << d.pH.value(i) << " pe " << d.pe.value(j);
        }
    }
}

TEST(Diagram, IronFromTheFullFixtureWhenPresent) {
    const std::string path =
        std::string(PHPEGEN_PHREEQC_RESULTS) + "/fe-species-ph0-14x0.25-pe-20-20x0.5.sel";
    if (!std::filesystem::exists(path))
        PHPEGEN_CANNOT_TEST << "no " << path;
    const Diagram d = load(path);
    EXPECT_EQ(d.placed, 2385);
    EXPECT_EQ(d.pH.count * d.pe.count, 57 * 71);
    EXPECT_EQ(fieldAt(d, 4, 0), "Fe+2");
    EXPECT_EQ(fieldAt(d, 1, 18), "Fe+3");
    EXPECT_EQ(fieldAt(d, 12, 0), "Fe(OH)4-");
    EXPECT_EQ(fieldAt(d, 14, 20), "(blank)");
}

TEST(Diagram, ChosenSpeciesCompeteOnlyAmongThemselves) {
    DiagramRequest request;
    request.species = {"m_Fe+3", "Fe(OH)3"}; // with and without the m_ of its column
    const Diagram d = load(kIron, request);
    EXPECT_EQ(d.fieldKeys, (std::vector<std::string>{"m_Fe+3", "m_Fe(OH)3"}));
    EXPECT_EQ(fieldAt(d, 1, 18), "Fe+3");
    EXPECT_EQ(fieldAt(d, 8, 10), "Fe(OH)3");
}

TEST(Diagram, MineralFieldsWhereSaturatedLargestIndexWins) {
    DiagramRequest all;
    all.allMinerals = true;
    all.databasePath = kFormulas;
    const Diagram d = load(kIron, all);
    EXPECT_EQ(d.mineralKeys.size(), 4u);
    EXPECT_EQ(mineralAt(d, 8, 4), "Hematite"); // oxidising and neutral: every iron(III) oxide
    EXPECT_EQ(mineralAt(d, 4, 0), "(none)");   // acid: iron stays dissolved
    DiagramRequest some;
    some.minerals = {"si_Siderite"};
    some.databasePath = kFormulas;
    const Diagram s = load(kIron, some);
    EXPECT_EQ(mineralAt(s, 8, -4), "Siderite"); // the carbonate of reducing waters
    EXPECT_EQ(mineralAt(s, 8, 4), "(none)");
    const std::string csv = table(d);
    EXPECT_EQ(lines(csv)[0], "pH,pe,predominant,minerals,status");
    EXPECT_NE(csv.find("\n8,4,Fe(OH)3,Hematite Fe(OH)3(a) Goethite,computed\n"), std::string::npos);
    EXPECT_NE(csv.find("\n4,0,Fe+2,,computed\n"), std::string::npos);
}

TEST(Diagram, ColumnMapsReadValuesAndMissingMarks) {
    DiagramRequest request;
    request.map = Map::Column;
    request.column = "m_MnO4-";
    const Diagram m = load(kManganese, request);
    EXPECT_EQ(m.scale, Scale::Log10); // molalities by default on a log scale
    request.column = "frac_Mn2";
    const Diagram f = load(kManganese, request);
    EXPECT_EQ(f.scale, Scale::Linear);
    EXPECT_EQ(f.value[static_cast<std::size_t>(at(f, 2, 4))], 1.0);
    // The second Mn(2) is USER_PUNCH's; its key says which.
    request.column = "Mn(2)#2";
    const Diagram p = load(kManganese, request);
    EXPECT_EQ(p.valueKey, "Mn(2)#2");
    const std::vector<std::string> t = lines(table(p));
    EXPECT_EQ(t[0], "pH,pe,Mn(2)#2,status");
    EXPECT_EQ(t.size(), 42u); // 41 rows and the heading
    // A saturation index PHREEQC could not compute (-999.999) is no value.
    SelectedOutputReader r =
        SelectedOutputReader::fromText("pH\tpe\tsi_Calcite\t\n7\t4\t-999.999\t\n8\t4\t0.5\t\n");
    request.column = "si_Calcite";
    const DiagramOutcome c = readDiagram(r, request);
    ASSERT_TRUE(c.diagram) << c.error;
    EXPECT_TRUE(std::isnan(c.diagram->value[0]));
    EXPECT_EQ(c.diagram->value[1], 0.5);
}

TEST(Diagram, HighPrecisionTextColumnsShortRowsAndTemperature) {
    const Diagram d = load(kPrecise);
    EXPECT_EQ(d.placed, 27);
    EXPECT_EQ(fieldAt(d, 6, -4), "Fe+2");
    EXPECT_EQ(d.axisTemperature, 40.0);
    EXPECT_FALSE(d.temperatureVaries);
    EXPECT_NEAR(ehPerPe(25), 0.05916, 0.000005);
    EXPECT_NEAR(ehPerPe(40), 0.062136, 0.000001);
    // Eh at the row's own temperature: pe 4 at 40 degrees.
    const std::string csv = table(d, true);
    EXPECT_EQ(lines(csv)[0], "pH,pe,Eh_V,predominant,status");
    EXPECT_NE(csv.find("\n6,4,0.248543,Fe+2,computed\n"), std::string::npos) << csv;
    // The columns USER_PUNCH named but did not fill are missing values, not errors.
    DiagramRequest request;
    request.map = Map::Column;
    request.column = "mol";
    const Diagram empty = load(kPrecise, request);
    EXPECT_TRUE(std::isnan(empty.value[static_cast<std::size_t>(at(empty, 6, -4))]));
}

TEST(Diagram, EhAndSaturationAtAPoint) {
    // Rows at 25 and 35 degrees and one without a temperature; SI 0 counts as saturated.
    SelectedOutputReader r = SelectedOutputReader::fromText("pH\tpe\ttemp\tm_A\tsi_X\tsi_Y\t\n"
                                                            "7\t4\t25\t1e-3\t0.5\t0\t\n"
                                                            "8\t4\t35\t1e-3\t-1\t0.2\t\n"
                                                            "9\t4\t\t1e-3\t-1\t-1\t\n");
    test::TempDir dir;
    DiagramRequest request;
    request.allMinerals = true;
    request.databasePath =
        dir.write("ax.dat", "PHASES\nX\n AO + 2 H+ = A+2 + H2O\nY\n A2O3 + 6 H+ = 2 A+3 + 3 H2O\n");
    const DiagramOutcome out = readDiagram(r, request);
    ASSERT_TRUE(out.diagram) << out.error;
    const Diagram& d = *out.diagram;
    EXPECT_EQ(d.axisTemperature, 30.0);
    // Eh at the row's own temperature, at the axis temperature where the row gives none.
    EXPECT_DOUBLE_EQ(d.ehAt(0, 4), ehPerPe(25) * 4);
    EXPECT_DOUBLE_EQ(d.ehAt(1, 4), ehPerPe(35) * 4);
    EXPECT_DOUBLE_EQ(d.ehAt(2, 4), ehPerPe(30) * 4);
    const bool saturated[3][2] = {{true, true}, {false, true}, {false, false}};
    for (std::size_t q = 0; q < 3; ++q)
        for (std::size_t m = 0; m < 2; ++m)
            EXPECT_EQ(d.saturatedAt(q, m), saturated[q][m]) << q << ' ' << m;
    EXPECT_EQ(table(d, true), "pH,pe,Eh_V,predominant,minerals,status\n"
                              "7,4,0.236637,A,X Y,computed\n"
                              "8,4,0.244574,A,Y,computed\n"
                              "9,4,0.240606,A,,computed\n");
}

// The stable mineral is the one with the largest saturation index per atom of manganese, from
// real PHREEQC results (1e-5 mol/kgw Mn, 1 mM carbonate, phreeqc.dat). By hand, from the log K of
// phreeqc.dat at 25 degrees:
//   Pyrolusite  MnO2:H2O + 4 H+ + 2 e- = Mn+2 + 3 H2O   log K 41.38
//   Hausmannite Mn3O4    + 8 H+ + 2 e- = 3 Mn+2 + 4 H2O log K 61.03
//   SI(pyrolusite)     = log{Mn+2} + 4 pH + 2 pe - 41.38
//   SI(hausmannite) / 3 = log{Mn+2} + 8/3 pH + 2/3 pe - 61.03 / 3
// equal where 4/3 (pH + pe) = 41.38 - 20.343, that is pe = 15.78 - pH (3 MnO2 + 4 H+ + 4 e- =
// Mn3O4 + 2 H2O: (3 x 41.38 - 61.03) / 4 = 15.7775), whatever the dissolved manganese.
// Manganite (MnOOH + 3 H+ + e- = Mn+2 + 2 H2O, log K 25.34) lies between them where present:
// pyrolusite/manganite at pH + pe = 41.38 - 25.34 = 16.04, manganite/hausmannite at
// 3 x (25.34 - 20.343) = 14.99.
TEST(Diagram, StableMineralHasTheLargestIndexPerAtomOfTheElement) {
    DiagramRequest two;
    two.minerals = {"Pyrolusite", "Hausmannite"};
    two.databasePath = kFormulas;
    const Diagram d = load(kMnMinerals, two);
    EXPECT_EQ(d.element, "Mn");
    EXPECT_EQ(d.mineralAtoms, (std::vector<double>{1, 3}));
    int pyrolusite = 0, hausmannite = 0;
    for (std::int64_t j = 0; j < d.pe.count; ++j)
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            const auto q = static_cast<std::size_t>(d.index(i, j));
            if (!d.present[q] || d.mineral[q] < 0)
                continue;
            const double sum = d.pH.value(i) + d.pe.value(j);
            const std::string stable =
                labelOf(d.mineralKeys[static_cast<std::size_t>(d.mineral[q])]);
            EXPECT_EQ(stable, sum > 15.7775 ? "Pyrolusite" : "Hausmannite")
                << "pH " << d.pH.value(i) << ", pe " << d.pe.value(j);
            ++(stable == "Pyrolusite" ? pyrolusite : hausmannite);
        }
    EXPECT_GT(pyrolusite, 20);
    EXPECT_GT(hausmannite, 20);

    DiagramRequest all;
    all.allMinerals = true;
    all.databasePath = kFormulas;
    const Diagram a = load(kMnMinerals, all);
    // At pH 9.8 and pe 9.8 hausmannite has the larger SI, pyrolusite the larger SI per atom:
    // PHREEQC equilibrating this solution with the minerals forms pyrolusite there.
    const auto q = static_cast<std::size_t>(at(a, 9.8, 9.8));
    EXPECT_EQ(mineralAt(a, 9.8, 9.8), "Pyrolusite");
    EXPECT_NE(
        table(a).find("\n9.8,9.8,MnCO3,Pyrolusite Hausmannite Manganite Rhodochrosite,computed\n"),
        std::string::npos);
    EXPECT_TRUE(a.saturatedAt(q, 1));
    // Manganite between the lines pH + pe = 14.99 and 16.04, pyrolusite above.
    EXPECT_EQ(mineralAt(a, 9.8, 5.8), "Manganite");    // 15.6
    EXPECT_EQ(mineralAt(a, 9.8, 6.8), "Pyrolusite");   // 16.6
    EXPECT_EQ(mineralAt(a, 12.2, 2.8), "Manganite");   // 15.0, just above 14.99
    EXPECT_EQ(mineralAt(a, 12.2, 1.8), "Hausmannite"); // 14.0
    // The conditions, from the Mn column and the database.
    EXPECT_EQ(conditionsOf(a), "Mn total 1e-05 mol/kgw, 25 \u00B0C, database formulas.dat");
}

// Species weigh their molality times their atoms of the element: at 0.02 mol/kgw Fe the dimer
// Fe2(OH)2+4 holds more iron than FeOH+2 where its molality alone is smaller. By hand, from the
// row at pH 3.5, pe 12: m_FeOH+2 = 3.0552e-03, m_Fe(OH)2+ = 1.6239e-03, m_Fe2(OH)2+4 =
// 1.6101e-03, m_Fe+3 = 3.0636e-04: iron in the dimer 2 x 1.6101e-03 = 3.2202e-03 > 3.0552e-03.
// At pH 4, pe 12 the dimer's 2 x 8.2811e-04 stays below Fe(OH)2+'s 3.7689e-03.
TEST(Diagram, SpeciesWeighTheirAtomsOfTheElement) {
    const Diagram d = load(kDimer);
    EXPECT_EQ(d.element, "Fe");
    const auto dimer = std::find(d.fieldKeys.begin(), d.fieldKeys.end(), "m_Fe2(OH)2+4");
    ASSERT_NE(dimer, d.fieldKeys.end());
    EXPECT_EQ(d.fieldAtoms[static_cast<std::size_t>(dimer - d.fieldKeys.begin())], 2.0);
    EXPECT_EQ(fieldAt(d, 3.5, 12), "Fe2(OH)2+4");
    EXPECT_EQ(fieldAt(d, 4, 12), "Fe(OH)2+");
    EXPECT_EQ(fieldAt(d, 0.5, 4), "Fe+2");
    // Without the dimer every species holds one atom: the map is the molalities' as before.
    DiagramRequest singles;
    for (const std::string& key : d.fieldKeys)
        if (key != "m_Fe2(OH)2+4")
            singles.species.push_back(key);
    const Diagram s = load(kDimer, singles);
    EXPECT_EQ(fieldAt(s, 3.5, 12), "FeOH+2");
    // A named element: species without it leave the map, with a note.
    DiagramRequest carbon;
    carbon.element = "C";
    const Diagram c = load(kDimer, carbon);
    EXPECT_EQ(c.fieldKeys, (std::vector<std::string>{"m_FeCO3", "m_FeHCO3+"}));
    EXPECT_TRUE(std::any_of(c.notes.begin(), c.notes.end(), [](const std::string& n) {
        return n.find("hold no C and are left out") != std::string::npos;
    }));
}

TEST(Diagram, SaysWhatIsMissingForTheElementAndItsMinerals) {
    DiagramRequest noDatabase;
    noDatabase.allMinerals = true;
    noDatabase.databaseHint = "Give it with --database.";
    EXPECT_NE(failure(kIron, noDatabase).find("no database is known. Give it with --database."),
              std::string::npos);
    DiagramRequest missingPhase = noDatabase;
    missingPhase.databasePath = kFormulas;
    missingPhase.allMinerals = false;
    missingPhase.minerals = {"si_Fe(OH)3(a)"};
    EXPECT_TRUE(readDiagram(kIron, missingPhase).diagram);
    missingPhase.databasePath = kData + "/fe-species.pqi"; // no database at all
    EXPECT_NE(failure(kIron, missingPhase).find("Give it with --database."), std::string::npos);
    DiagramRequest bad;
    bad.element = "fe";
    EXPECT_NE(failure(kIron, bad).find("\"fe\" is no element"), std::string::npos);
    bad.element = "Mn";
    EXPECT_NE(failure(kIron, bad).find("None of the species holds the element Mn"),
              std::string::npos);
    // A species that is 0 everywhere: a note, and no field.
    DiagramRequest absent;
    absent.species = {"MnO4-"};
    const Diagram d = load(kManganese, absent);
    EXPECT_EQ(d.emptySpecies, (std::vector<std::string>{"MnO4-"}));
    ASSERT_FALSE(d.notes.empty());
    EXPECT_TRUE(std::any_of(d.notes.begin(), d.notes.end(), [](const std::string& n) {
        return n.find("MnO4-") != std::string::npos;
    }));
}

TEST(Diagram, RowsPlacedBySolutionNumberWithoutPHAndPeColumns) {
    // The iron file without its pH and pe columns, on the grid it was made on.
    const std::string text = withoutPHAndPe(test::readFile(kIron));
    RunParameters fields;
    fields.pH_min = "0";
    fields.pH_max = "14";
    fields.pe_min = "-20";
    fields.pe_max = "20";
    fields.pe_delta = "2";
    DiagramRequest request;
    request.solutionGrid = checkGrid(fields).grid;
    ASSERT_TRUE(request.solutionGrid);
    SelectedOutputReader r = SelectedOutputReader::fromText(text);
    const DiagramOutcome bySolution = readDiagram(r, request);
    ASSERT_TRUE(bySolution.diagram) << bySolution.error;
    const Diagram byPosition = load(kIron);
    EXPECT_TRUE(bySolution.diagram->bySolution);
    EXPECT_EQ(fieldAt(*bySolution.diagram, 4, 0), "Fe+2");
    EXPECT_EQ(table(*bySolution.diagram), table(byPosition));
}

// Results without a known run take the fixed band only where their rows fill it exactly: a row
// missing inside it, or a row past it, and the band stays unknown.
TEST(Diagram, TheFixedBandIsTakenOnlyWhereTheRowsFillItExactly) {
    const std::string text = test::readFile(kIron);
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string withoutOne, withExtra;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k != 40)
            withoutOne += lines[k] + "\n";
        withExtra += lines[k] + "\n";
    }
    // pH 14, pe 20: on the grid, far above the band.
    std::string extra = lines[1];
    std::stringstream fields(lines[1]);
    std::vector<std::string> f;
    for (std::string x; std::getline(fields, x, '\t');)
        f.push_back(x);
    const Heading heading = load(kIron).heading;
    std::string row;
    for (std::size_t c = 0; c < f.size(); ++c) {
        const std::string& key = c < heading.keys.size() ? heading.keys[c] : std::string();
        row += (key == "pH" ? std::string("14") : key == "pe" ? std::string("20") : f[c]) + "\t";
    }
    withExtra += row + "\n";
    for (const std::string& t : {withoutOne, withExtra}) {
        SelectedOutputReader r = SelectedOutputReader::fromText(t);
        const DiagramOutcome out = readDiagram(r, {});
        ASSERT_TRUE(out.diagram) << out.error;
        EXPECT_FALSE(out.diagram->gridBand);
        for (const std::string& note : out.diagram->notes)
            EXPECT_EQ(note.find("fixed band"), std::string::npos) << note;
    }
}

TEST(Diagram, RowsOfOtherSimulationsAreLeftOutAndCounted) {
    std::string text = test::readFile(kIron);
    // A later simulation's solutions: one between the grid's values, one on a grid point.
    std::string values;
    for (int k = 0; k < 21; ++k)
        values += "  1.0000e-30\t";
    text += "        1000\t      7.0123\t           4\t" + values + "\n";
    text += "        1001\t           7\t           4\t" + values + "\n";
    text += "        soln\t        temp\t\n        1002\t      25.000\t\n";
    SelectedOutputReader r = SelectedOutputReader::fromText(text);
    const DiagramOutcome out = readDiagram(r, {});
    ASSERT_TRUE(out.diagram) << out.error;
    const Diagram& d = *out.diagram;
    EXPECT_EQ(d.rows, 159);
    EXPECT_EQ(d.placed, 156);
    EXPECT_EQ(d.offGrid, 1);
    EXPECT_EQ(d.duplicates, 1);
    EXPECT_EQ(d.otherSections, 1);
    EXPECT_EQ(d.pH.count, 15); // the stray pH does not change the grid
    EXPECT_EQ(fieldAt(d, 7, 4), fieldAt(load(kIron), 7, 4));
    // The rows placed still fill the fixed band exactly, so it is taken (a note); the last notes:
    // no database for water's lines, 25 degrees assumed.
    ASSERT_EQ(d.notes.size(), 6u);
    EXPECT_TRUE(d.gridBand);
    EXPECT_NE(d.notes[2].find("\"pH\" (the first from line 160)"), std::string::npos) << d.notes[2];
}

TEST(Diagram, ErrorsNameTheFileTheLineAndWhatToChange) {
    test::TempDir dir;
    struct Case {
        std::string text;
        DiagramRequest request;
        std::string message;
    };
    DiagramRequest column;
    column.map = Map::Column;
    column.column = "state";
    DiagramRequest unknown;
    unknown.species = {"m_Fe+9"};
    DiagramRequest noMinerals;
    noMinerals.allMinerals = true;
    const Case cases[] = {
        {"soln\tpH\tpe\tm_A\t\n1\t7\t4\t1e-3\t\n2\tseven\t4\t1e-3\t\n",
         {},
         "Line 3 of \"" + dir.file("case.sel") + "\": pH is \"seven\", not a number."},
        {"soln\tpH\tpe\tm_A\t\n1\t7\t\n", {}, "(the first row, line 2, ends after 2 of its 4"},
        {"soln\tpH\tpe\tm_A\t\n1\t7\t4\t1e-3\t\n", unknown,
         "has no column \"m_Fe+9\". Its m_ columns are: m_A."},
        {"soln\tpH\tpe\tsi_A\t\n1\t7\t4\t0\t\n", {}, "has no m_ columns"},
        {"soln\tpH\tpe\tm_A\t\n1\t7\t4\t1e-3\t\n", noMinerals, "has no si_ columns"},
        {"sim\tstate\tpH\tpe\t\n1\ti_soln\t7\t4\t\n", column, "holds \"i_soln\", not a number"},
        {"soln\tm_A\t\n1\t1e-3\t\n", {}, "has no pH and pe columns"},
        {"soln\tpH\tpe\tm_A\t\n1\t2\t4\t1\t\n2\t3\t4\t1\t\n3\t5\t4\t1\t\n4\t8\t4\t1\t\n"
         "5\t13\t4\t1\t\n",
         {},
         "lie on no pe-pH grid: its pH values (2, 3, 5, 8, 13) do not lie on an evenly"},
        {"soln\tpH\tpe\tm_A\t\n", {}, "holds no rows"},
    };
    for (const Case& c : cases) {
        const std::string error = failure(dir.write("case.sel", c.text), c.request);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A row cut short mid-file: drawn, its point would go to the one species whose column it still
// holds. It is left out with a note; a row short only of a USER_PUNCH heading PHREEQC wrote no
// value for is whole for the diagram.
TEST(Diagram, RowsEndingBeforeTheColumnsReadAreLeftOutWithANote) {
    SelectedOutputReader r =
        SelectedOutputReader::fromText("pH\tpe\tm_Fe+2\tm_Fe(OH)3\tsi_Goethite\tmol\t\n"
                                       "7\t4\t1e-5\t1e-9\t-1\t\n"
                                       "8\t4\t1e-9\t\n"
                                       "9\t4\t1e-12\t1e-5\t2\t\n");
    const DiagramOutcome out = readDiagram(r, {});
    ASSERT_TRUE(out.diagram) << out.error;
    const Diagram& d = *out.diagram;
    EXPECT_EQ(d.shortRows, 1);
    EXPECT_EQ(d.placed, 2);
    EXPECT_EQ(fieldAt(d, 8, 4), "(blank)");
    EXPECT_EQ(fieldAt(d, 7, 4), "Fe+2");
    EXPECT_EQ(fieldAt(d, 9, 4), "Fe(OH)3");
    EXPECT_TRUE(std::any_of(d.notes.begin(), d.notes.end(), [](const std::string& n) {
        return n.find("1 row holds fewer fields than the heading names and ends before columns the "
                      "diagram reads (the first, line 3, 3 of 6)") != std::string::npos &&
               n.find("left out") != std::string::npos;
    })) << d.notes.front();
}

// A mineral's formula read as PHREEQC reads its reaction, blanks or none; a formula that still
// cannot be read leaves the mineral out with a note, never counted as holding no iron.
TEST(Diagram, MineralFormulasAsPhreeqcReadsThemOrTheMineralLeftOut) {
    test::TempDir dir;
    std::string formulas = test::readFile(kFormulas);
    const std::string hematite = "Fe2O3 + 6 H+ = 2 Fe+3 + 3 H2O";
    const std::size_t at = formulas.find(hematite);
    ASSERT_NE(at, std::string::npos);
    DiagramRequest all;
    all.allMinerals = true;
    all.databasePath = dir.write(
        "glued.dat", std::string(formulas).replace(at, hematite.size(), "Fe2O3+6H+=2Fe+3+3H2O"));
    const Diagram glued = load(kIron, all);
    EXPECT_EQ(mineralAt(glued, 8, 4), "Hematite");
    all.databasePath =
        dir.write("unread.dat", std::string(formulas).replace(at, hematite.size(),
                                                              "Fe2O3x + 6 H+ = 2 Fe+3 + 3 H2O"));
    const Diagram unread = load(kIron, all);
    EXPECT_EQ(std::count(unread.mineralKeys.begin(), unread.mineralKeys.end(), "si_Hematite"), 0);
    EXPECT_EQ(unread.mineralKeys.size(), 3u);
    EXPECT_EQ(unread.mineralAtoms.size(), 3u);
    EXPECT_TRUE(std::any_of(unread.notes.begin(), unread.notes.end(), [](const std::string& n) {
        return n.find("The mineral Hematite is left out: its formula \"Fe2O3x\"") !=
               std::string::npos;
    }));
}

// Water's lines where PHREEQC would stop with the database are not drawn, with the reason; above
// 350 degrees, where PHREEQC takes water's properties at 350 (and warns), a note says the
// results and lines are extrapolations.
TEST(Diagram, WaterLinesOnlyWherePhreeqcComputesWithTheDatabase) {
    test::TempDir dir;
    const std::string flat = "SOLUTION_SPECIES\nH+ = H+\ne- = e-\nH2O = H2O\nPHASES\n"
                             "O2(g)\n O2 + 4 H+ + 4 e- = 2 H2O\n log_k 84\n"
                             "H2(g)\n H2 = 2 H+ + 2 e-\n log_k 0\n";
    struct Case {
        const char* temp;
        std::string database;
        bool drawn;
        const char* note;
    };
    const Case cases[] = {
        {"-5",
         dir.write("llnl-like.dat",
                   "LLNL_AQUEOUS_MODEL_PARAMETERS\n-temperatures\n 0.01 300\n" + flat),
         false, "Water's stability lines are not drawn: The diagram's temperature is -5 \u00B0C"},
        {"25", dir.file("llnl-like.dat"), true, nullptr},
        {"400", dir.write("flat.dat", flat), true,
         "At 400 degrees PHREEQC takes water's dielectric constant and density at 350 degrees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temp);
        SelectedOutputReader r = SelectedOutputReader::fromText(
            std::string("pH\tpe\ttemp\tm_A\t\n7\t4\t") + c.temp + "\t1e-3\t\n");
        DiagramRequest request;
        request.database = c.database;
        const DiagramOutcome out = readDiagram(r, request);
        ASSERT_TRUE(out.diagram) << out.error;
        EXPECT_EQ(out.diagram->water.has_value(), c.drawn);
        const auto& notes = out.diagram->notes;
        if (c.note) {
            EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
                return n.find(c.note) != std::string::npos;
            })) << (notes.empty() ? std::string("no notes") : notes.front());
        }
    }
}

TEST(Diagram, NoteRowsLongerThanTheirHeading) {
    // A row cut after its pe, with the next row written on behind it.
    SelectedOutputReader r = SelectedOutputReader::fromText(
        "pH\tpe\tm_A\t\n7\t4\t1e-3\t\n8\t4\t7\t5\t1e-3\t\n9\t4\t1e-3\t\n");
    const DiagramOutcome out = readDiagram(r, {});
    ASSERT_TRUE(out.diagram) << out.error;
    EXPECT_EQ(out.diagram->longRows, 1);
    // Besides the notes that no database gives water's lines and that 25 degrees is assumed.
    const std::vector<std::string>& notes = out.diagram->notes;
    EXPECT_EQ(notes.size(), 3u);
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.find("1 row holds more fields than the heading names (the first, line 3, 5 of "
                      "3)") != std::string::npos;
    }));
}

// Rows without pH and pe columns are placed only where the grid given writes their solution
// numbers inside its band; the first number that does not fit is named, with what to give.
TEST(Diagram, RowsPlacedBySolutionNumberOnlyWhereTheGridWritesThem) {
    test::TempDir dir;
    RunParameters fields; // pH 2 to 12 by 1, pe -4 to 16 by 1: 231 solutions, 188 in the band
    DiagramRequest bySolution;
    bySolution.solutionGrid = checkGrid(fields).grid;
    ASSERT_TRUE(bySolution.solutionGrid);
    const std::string grid = ", the grid of pH 2 to 12 by 1 and pe -4 to 16 by 1 (solutions 1 to "
                             "231, 188 of them inside its band). The file has no pH and pe columns";
    struct Case {
        std::string rows; // after the heading soln, m_A
        std::string message;
    };
    const Case cases[] = {
        // Beyond the grid; 0 and a number that is not whole; solution 1 (pH 2, pe -4), which
        // lies below the band, after solution 100 (pH 2, pe 5), which lies in it.
        {"500\t1e-3\t\n", "Line 2 of \"" + dir.file("case.sel") + "\": solution 500 is not one"},
        {"0\t1e-3\t\n", "Line 2 of \"" + dir.file("case.sel") + "\": solution 0 is not one"},
        {"1.5\t1e-3\t\n", ": solution 1.5 is not one"},
        {"100\t1e-3\t\n1\t1e-3\t\n", "Line 3 of \"" + dir.file("case.sel") + "\": solution 1 is"},
    };
    for (const Case& c : cases) {
        const std::string error =
            failure(dir.write("case.sel", "soln\tm_A\t\n" + c.rows), bySolution);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find(grid), std::string::npos) << error;
        EXPECT_NE(error.find("draw the results beside their run folder, or give the ranges they "
                             "were made with"),
                  std::string::npos)
            << error;
    }
    // The iron results without their pH and pe columns, given ranges that are not theirs: their
    // numbers run past what the grid writes in its band, and the map is not drawn distorted.
    const std::string text = withoutPHAndPe(test::readFile(kIron));
    const std::string error = failure(dir.write("moved.sel", text), bySolution);
    EXPECT_NE(error.find(grid), std::string::npos) << error;
}

TEST(Diagram, RefusesGridsWithoutRowsAndGridsBeyondItsMemory) {
    test::TempDir dir;
    std::string diagonal = "pH\tpe\tm_A\t\n";
    for (int k = 0; k < 7999; ++k)
        diagonal += std::to_string(k) + "\t" + std::to_string(k) + "\t1e-3\t\n";
    std::string manySpecies, oneRow = "7\t4\t";
    for (int k = 0; k < 32001; ++k) {
        manySpecies += "\tm_X" + std::to_string(k);
        oneRow += "1\t";
    }
    struct Case {
        std::string text;
        DiagramRequest request;
        std::string message;
    };
    const Case cases[] = {
        {diagonal,
         {},
         "lie on a grid of 7,999 pH by 7,999 pe values: its 63,984,001 points would take 1.47 GB "
         "(23 bytes a point), more than the 268 MB a diagram may take. Its 7,999 rows fill too "
         "little"},
        {"pH\tpe" + manySpecies + "\t\n" + oneRow + "\n",
         {},
         "The file \"" + dir.file("case.sel") +
             "\" gives 32001 species to compare (m_ columns); a diagram compares at most 32000."},
    };
    for (const Case& c : cases) {
        const std::string error = failure(dir.write("case.sel", c.text), c.request);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Water's stability lines at the results' temperature (their temp column, else 25 degrees), from
// the database: the lines waterLines gives there, to 0.01 pe.
TEST(Diagram, WaterLinesAtTheResultsTemperatureFromTheDatabase) {
    const std::string db = PHPEGEN_PHREEQC_DATABASE;
    if (!std::filesystem::exists(db))
        PHPEGEN_CANNOT_TEST << "no PHREEQC database at " << db;
    const DatabaseRead read = readThermoDatabase(db);
    ASSERT_TRUE(read.database) << read.error;
    struct Case {
        const char* temp; // the temp column's text; none: no column
        double celsius;
    };
    for (const Case& c : {Case{nullptr, 25.0}, Case{"25", 25.0}, Case{"50", 50.0}}) {
        SCOPED_TRACE(c.celsius);
        const std::string t = c.temp ? std::string("\t") + c.temp : "";
        SelectedOutputReader r = SelectedOutputReader::fromText(
            std::string("pH\tpe") + (c.temp ? "\ttemp" : "") + "\tm_A\t\n7\t4" + t +
            "\t1e-3\t\n8\t4" + t + "\t1e-3\t\n");
        DiagramRequest request;
        request.database = db;
        const DiagramOutcome out = readDiagram(r, request);
        ASSERT_TRUE(out.diagram) << out.error;
        const Diagram& d = *out.diagram;
        ASSERT_TRUE(d.water);
        const WaterLinesResult expected = waterLines(*read.database, c.celsius);
        ASSERT_TRUE(expected.lines) << expected.error;
        EXPECT_EQ(d.water->celsius, c.celsius);
        EXPECT_NEAR(d.water->oxygen, expected.lines->oxygen, 0.01);
        EXPECT_NEAR(d.water->hydrogen, expected.lines->hydrogen, 0.01);
        if (c.celsius == 25.0) { // pe = 20.78 - pH and pe = -0.03 - pH with phreeqc.dat
            EXPECT_NEAR(d.water->oxygen, 20.78, 0.02);
            EXPECT_NEAR(d.water->hydrogen, -0.03, 0.02);
        }
    }
    // Without a database there are no lines, and a note says how to give one.
    SelectedOutputReader r = SelectedOutputReader::fromText("pH\tpe\tm_A\t\n7\t4\t1e-3\t\n");
    const DiagramOutcome none = readDiagram(r, {});
    ASSERT_TRUE(none.diagram) << none.error;
    EXPECT_FALSE(none.diagram->water);
    ASSERT_EQ(none.diagram->notes.size(), 2u);
    EXPECT_NE(none.diagram->notes[0].find("--database or PHREEQC_DATABASE"), std::string::npos);
}

// With the grid the results were computed on, the diagram spans it whole; the points that did not
// converge are marked, and the table lists every point inside the grid's band with its status.
TEST(Diagram, SpansTheRunsGridAndListsEveryPointWithItsStatus) {
    // Rows at pH 2 and 3, pe 0; the grid runs pH 2 to 5, pe -1 to 0; pH 4, pe 0 failed.
    SelectedOutputReader r = SelectedOutputReader::fromText(
        "pH\tpe\tm_A\t\n2.000000000000e+00\t0\t1e-3\t\n3.000000000000e+00\t0\t1e-3\t\n");
    RunParameters ranges;
    ranges.pH_min = "2";
    ranges.pH_max = "5";
    ranges.pe_min = "-1";
    ranges.pe_max = "0";
    DiagramRequest request;
    request.grid = checkGrid(ranges).grid;
    ASSERT_TRUE(request.grid);
    // A band whose lower line pe = 1.5 - pH leaves out pH 2, pe -1 alone.
    request.grid->band = Band{-1.0, 30.0, 1.5};
    request.failed = {{4.0, 0.0}, {9.0, 9.0}};
    const DiagramOutcome out = readDiagram(r, request);
    ASSERT_TRUE(out.diagram) << out.error;
    const Diagram& d = *out.diagram;
    EXPECT_EQ(d.pH.first, 2.0);
    EXPECT_EQ(d.pH.count, 4);
    EXPECT_EQ(d.pe.count, 2);
    EXPECT_EQ(d.failedCount, 1);
    ASSERT_EQ(d.notes.size(), 3u); // the one failure off the grid, no database, 25 degrees
    EXPECT_EQ(d.notes[0], "1 solution that did not converge lies off the diagram's grid.");
    EXPECT_EQ(table(d), "pH,pe,predominant,status\n"
                        "3,-1,,not computed\n"
                        "4,-1,,not computed\n"
                        "5,-1,,not computed\n"
                        "2,0,A,computed\n"
                        "3,0,A,computed\n"
                        "4,0,,did not converge\n"
                        "5,0,,not computed\n");
    // Rows that do not lie on the grid given are drawn on their own grid, with a note.
    ranges.pH_min = "2.5";
    ranges.pH_max = "5.5";
    request.grid = checkGrid(ranges).grid;
    SelectedOutputReader again =
        SelectedOutputReader::fromText("pH\tpe\tm_A\t\n2\t0\t1e-3\t\n3\t0\t1e-3\t\n");
    const DiagramOutcome off = readDiagram(again, request);
    ASSERT_TRUE(off.diagram) << off.error;
    EXPECT_EQ(off.diagram->pH.first, 2.0);
    EXPECT_EQ(off.diagram->pH.count, 2);
    EXPECT_FALSE(off.diagram->gridBand);
    EXPECT_NE(off.diagram->notes[0].find("do not lie on the grid"), std::string::npos);
}

TEST(Diagram, TableIsWrittenAtomically) {
    test::TempDir dir;
    const Diagram d = load(kIron);
    const std::string path = dir.write("table.csv", "old");
    std::string error;
    ASSERT_TRUE(saveTable(d, false, path, error)) << error;
    EXPECT_EQ(test::readFile(path), table(d));
    EXPECT_EQ(lines(table(d)).size(), 157u);
    EXPECT_FALSE(saveTable(d, false, dir.file("no/such/folder/t.csv"), error));
    EXPECT_NE(error.find("Cannot write the table"), std::string::npos) << error;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"table.csv"}));
}

} // namespace
} // namespace phpegen::results
