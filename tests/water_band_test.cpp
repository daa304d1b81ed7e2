#include "grid.h"
#include "number_text.h"
#include "run.h"
#include "water_band.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace phpegen;
using namespace phpegen::test;

namespace {

std::optional<ThermoDatabase> phreeqcDat() {
    DatabaseRead read = readThermoDatabase(PHPEGEN_PHREEQC_DATABASE);
    return std::move(read.database);
}

Axis axis(double min, double max, double step) {
    Axis::Result r = Axis::make(min, max, step);
    EXPECT_EQ(r.problem, Axis::Problem::None);
    return *r.axis;
}

TemplateTable tableOf(const std::string& text, int& count) {
    TemplateTable table;
    count = readRecords(text, table).recordCount;
    return table;
}

} // namespace

// Water's lines from phreeqc.dat's own reactions, each a pe = a - pH line at 1 atm of the gas:
//
// O2(g)/H2O. SOLUTION_SPECIES: 2 H2O = O2 + 4 H+ + 4 e-, -analytic -1e3 -0.322 -5897.7 416.82 0
// -1.88e-5, so log a(O2) = K1 - 4 log a(H+) - 4 log a(e-) = K1 + 4 pH + 4 pe. PHASES O2(g):
// O2 = O2, -analytic -7.5001 7.8981e-3 0 0 2.0027e5, so log a(O2) = K2 + log P(O2) = K2 at 1 atm.
// Together 4 pH + 4 pe = K2 - K1: pe = (K2 - K1) / 4 - pH.
//   25 °C (298.15 K): K1 = -1000 - 96.00430 - 19.78099 + 1031.39790 - 1.67120 = -86.06256
//                     (log_k -86.06 is not used: the expression is there), K2 = -7.5001 +
//                     2.35482 + 2.25290 = -2.89236; a = (-2.89236 + 86.06256) / 4 = 20.79255.
//   50 °C (323.15 K): K1 = -1000 - 104.05430 - 18.25066 + 1046.39300 - 1.96320 = -78.29832
//                     (with 416.82 log10(323.15) = 1046.38660; sum -78.29832), K2 = -7.5001 +
//                     2.55227 + 1.91782 = -3.03001; a = (-3.03001 + 78.29832) / 4 = 18.81708.
// H2O/H2(g). SOLUTION_SPECIES: 2 H+ + 2 e- = H2, log_k -3.15, delta_h -1.759 kcal (no analytic),
// so log a(H2) = K3 - 2 pH - 2 pe. PHASES H2(g): H2 = H2, -analytic -8.841 8.6515e-3 942.8, so
// log a(H2) = K4 at 1 atm. Together pe = (K3 - K4) / 2 - pH.
//   25 °C: K3 = -3.15, K4 = -8.841 + 2.57944 + 3.16217 = -3.09939; a = (-3.15 + 3.09939) / 2 =
//          -0.02531.
//   50 °C: K3 = -3.15 - (-7.35966 kJ) (298.15 - 323.15) / (ln(10) 0.0083147 323.15 298.15)
//          = -3.15 - 183.9915 / 1844.596 = -3.24975, K4 = -8.841 + 2.79573 + 2.91753 = -3.12774;
//          a = (-3.24975 + 3.12774) / 2 = -0.06100.
// PHREEQC itself agrees: pure water at pH 7 gives si_O2(g) -3.1702 at pe 13 and 25 °C (a = 13 +
// 3.1702 / 4 + 7 = 20.79255), si_H2(g) -0.0506 at pe -7 (a = -0.0253), and at 50 °C si_O2(g)
// -3.2683 at pe 11 (a = 18.8171) and si_H2(g) -0.1220 at pe -7 (a = -0.0610).
TEST(WaterLines, FromPhreeqcDatAt25And50Celsius) {
    const auto db = phreeqcDat();
    if (!db)
        PHPEGEN_CANNOT_TEST << "no PHREEQC database at " << PHPEGEN_PHREEQC_DATABASE;
    struct Case {
        double celsius, oxygen, hydrogen;
    };
    for (const Case& c : {Case{25, 20.79255, -0.02531}, Case{50, 18.81708, -0.06100}}) {
        SCOPED_TRACE(c.celsius);
        const WaterLinesResult r = waterLines(*db, c.celsius);
        ASSERT_TRUE(r.lines.has_value()) << r.error;
        EXPECT_NEAR(r.lines->oxygen, c.oxygen, 0.01);
        EXPECT_NEAR(r.lines->hydrogen, c.hydrogen, 0.01);
        // Closer than asked: the hand sums above to their last digit.
        EXPECT_NEAR(r.lines->oxygen, c.oxygen, 2e-5);
        EXPECT_NEAR(r.lines->hydrogen, c.hydrogen, 2e-5);
        EXPECT_EQ(r.lines->band(), (Band{-1.0, r.lines->oxygen, r.lines->hydrogen}));
    }
}

namespace {

// The same reactions written another way round: the O2(g) phase in terms of H+ and e- directly,
// H2 through a chain of two species, the gas 2 H2 on the left of H2(g) with its coefficient.
const char* const kOtherWayRound = R"(SOLUTION_SPECIES
H+ = H+
e- = e-
H2O = H2O
2 H+ + 2 e- = Hx ; log_k 1
Hx = H2 ; log_k -4.15
PHASES
O2(g)
    O2 + 4 H+ + 4 e- = 2 H2O
    log_k 83.1
H2(g)
    2 H2 = 2 H2
    log_k -6.2
)";

} // namespace

TEST(WaterLines, ReactionsAreRewrittenDownToHydrogenIonsAndElectrons) {
    const ThermoDatabase db = ThermoDatabase::parse(kOtherWayRound, "other.dat");
    const WaterLinesResult r = waterLines(db, 25);
    ASSERT_TRUE(r.lines.has_value()) << r.error;
    // O2(g): 2 log a(H2O) - 4 log a(H+) - 4 log a(e-) = 83.1 - log P: 4 pH + 4 pe = 83.1.
    EXPECT_NEAR(r.lines->oxygen, 20.775, 1e-12);
    // H2: log a(Hx) = 1 - 2 pH - 2 pe, log a(H2) = -4.15 + log a(Hx) = -3.15 - 2 pH - 2 pe.
    // H2(g): 2 log a(H2) - 2 log P = -6.2: 2 (-3.15 - 2 pH - 2 pe) = -6.2, pe = -0.025 - pH.
    EXPECT_NEAR(r.lines->hydrogen, -0.025, 1e-12);
}

// Far beyond the fits, as PHREEQC computes them: pure water at 1000 °C, pH 7 and pe 0 gives
// si_H2(g) -21.0516 and si_O2(g) -125.5221, so pe = 7 - 21.0516 / 2 - pH = -3.5258 - pH and
// pe = 7 + 125.5221 / 4 - pH = 38.3805 - pH. PHREEQC computes them at water's saturation pressure
// (157 atm above 350 °C), whose volume term moves the O2 line by 0.01 pe; the lines here are at
// 1 atm of the gas.
TEST(WaterLines, AtAThousandDegreesAsPhreeqcComputesThem) {
    const auto db = phreeqcDat();
    if (!db)
        PHPEGEN_CANNOT_TEST << "no PHREEQC database at " << PHPEGEN_PHREEQC_DATABASE;
    const WaterLinesResult r = waterLines(*db, 1000);
    ASSERT_TRUE(r.lines.has_value()) << r.error;
    EXPECT_NEAR(r.lines->hydrogen, -3.5258, 1e-4);
    EXPECT_NEAR(r.lines->oxygen, 38.3805, 0.011);
}

// phreeqc.dat with O2(g) given by log_k alone, written with a decimal comma: PHREEQC reads
// "-2,8983" as -2 (pure water at pH 7 and pe 13 gives si_O2(g) -4.0626 with it, as with "-log_k
// -2"), so its line is pe = 13 + 7 + 4.0626 / 4 - pH = 21.01565 - pH; read as 0 it would
// be 21.5156.
TEST(WaterLines, ALogKIsReadAsPhreeqcReadsIt) {
    std::string text = readFile(PHPEGEN_PHREEQC_DATABASE);
    const std::string o2 = "O2(g)\n\tO2 = O2\n\t-log_k -2.8983\n\t-analytic -7.5001 7.8981e-3 0 0 "
                           "2.0027e5\n";
    const std::size_t at = text.find(o2);
    if (at == std::string::npos)
        PHPEGEN_CANNOT_TEST << "no phreeqc.dat with its O2(g) at " << PHPEGEN_PHREEQC_DATABASE;
    text.replace(at, o2.size(), "O2(g)\n\tO2 = O2\n\t-log_k -2,8983\n");
    const WaterLinesResult r = waterLines(ThermoDatabase::parse(text), 25);
    ASSERT_TRUE(r.lines.has_value()) << r.error;
    EXPECT_NEAR(r.lines->oxygen, 21.01565, 1e-4);
}

TEST(WaterLines, WhatTheDatabaseLacksIsNamed) {
    struct Case {
        const char* text;
        const char* named;
    };
    const Case cases[] = {
        {"PHASES\nH2(g)\n H2 = H2\n", "has no phase O2(g) in PHASES"},
        {"SOLUTION_SPECIES\nH+ = H+\ne- = e-\nH2O = H2O\nPHASES\nO2(g)\n O2 = O2\n",
         "it has no species O2 in SOLUTION_SPECIES, which phase O2(g) needs"},
        {"SOLUTION_SPECIES\nH+ = H+\ne- = e-\nH2O = H2O\nO2 = O2\nPHASES\nO2(g)\n O2 = O2\n",
         "the reaction of species O2 (line 5) cannot be written with H+, e- and H2O"},
        {"SOLUTION_SPECIES\nH+ = H+\ne- = e-\nH2O = H2O\nPHASES\nO2(g)\n O2 + 2 H+ + 4 e- = 2 "
         "H2O\n",
         "the reaction of phase O2(g) (line 6) does not give a line pe = a - pH"},
        {"SOLUTION_SPECIES\nH+ = H+\ne- = e-\nH2O = H2O\nPHASES\nO2(g)\n O2 + 4 H+ + 4 e- = 2 H2O\n"
         " -add_logk Log_K_O2 1\n",
         "the log K of phase O2(g) (line 6) adds named expressions"},
        {"SOLUTION_SPECIES\nH+ = H+\ne- = e-\nH2O = H2O\nPHASES\nO2(g)\n O2 + 4 H+ + 4 e- = 2 H2O\n"
         " log_k 83\nH2(g)\n H2 = 2 H+ + 2 e-\n log_k -50\n",
         "puts water's O2(g) line below its H2(g) line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const WaterLinesResult r = waterLines(ThermoDatabase::parse(c.text, "x.dat"), 25);
        EXPECT_FALSE(r.lines.has_value());
        EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
        EXPECT_EQ(r.error.rfind("The PHREEQC database \"x.dat\"", 0), 0u) << r.error;
    }
}

TEST(TemplateTemperature, TheSolutionBlocksTempOption) {
    struct Case {
        const char* text;
        double celsius;
        bool given;
    };
    const Case cases[] = {
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n", 25, false},
        {"TITLE temp 90\nSOLUTION 1\n  temp  50\npH 7\n", 50, true},
        {"solution 1\n-temperature 10.5 # cool\n", 10.5, true},
        {"SOLUTION 1\n-t 30\n", 30, true},
        {"SOLUTION 1\n units mmol/kgw; Temp 40; pH 7\n", 40, true},
        {"SOLUTION 1\ntemp 60\nEND\nSOLUTION 2\npH 7\n", 25, false}, // the last block decides
        // The head's last SOLUTION decides; the tail's own solution does not.
        {"SOLUTION 1\ntemp 50\npH 7\npe 4\nSELECTED_OUTPUT\nEND\nSOLUTION 2\ntemp 10\nEND\n", 50,
         true},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\n-file a.sel\nEND\nSOLUTION 2\ntemp 10\n", 25,
         false},
        {"SOLUTION_SPREAD\ntemp 70\nSOLUTION 1\n", 25, false},
        {"SOLUTION 1\nTemperature 5\nREACTION_TEMPERATURE\n80\n", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int count = 0;
        const TemplateTable table = tableOf(c.text, count);
        const TemplateTemperature t = templateTemperature(table, count);
        EXPECT_EQ(t.error, "");
        EXPECT_EQ(t.celsius, c.celsius);
        EXPECT_EQ(t.given, c.given);
    }
    for (const char* bad :
         {"SOLUTION 1\ntemp warm\n", "SOLUTION 1\ntemp\n", "SOLUTION 1\ntemp -300\n"}) {
        SCOPED_TRACE(bad);
        int count = 0;
        const TemplateTable table = tableOf(bad, count);
        const TemplateTemperature t = templateTemperature(table, count);
        EXPECT_NE(t.error.find("(line 2)"), std::string::npos) << t.error;
        EXPECT_NE(t.error.find("Write it as, for example, temp 25."), std::string::npos);
    }
}

// The sweep's fast row bounds and the counts with a band of slope -1, against the band test point
// by point, as for the fixed band.
TEST(WaterBandGrid, SweepAndCountsFollowTheBand) {
    struct Case {
        double pHMin, pHMax, pHStep, peMin, peMax, peStep;
    };
    const Case cases[] = {
        {2, 12, 1, -4, 16, 1},    {0, 14, 0.25, -20, 20, 0.5},     {0, 14, 0.1, -16, 22, 0.1},
        {0, 1, 1, -20, 20, 0.01}, {-40, 60, 20, -100, 100, 0.125}, {0, 14, 1, 30, 40, 1},
        {0, 14, 1, -60, -50, 1},  {0, 2, 0.001, 18, 21, 0.0025},
    };
    const Band water{-1.0, 20.79255, -0.02531};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pH " << c.pHMin << " to " << c.pHMax << " pe "
                                        << c.peMin << " to " << c.peMax);
        Grid grid{axis(c.pHMin, c.pHMax, c.pHStep), axis(c.peMin, c.peMax, c.peStep), water};
        std::vector<std::int64_t> visited;
        sweepRows(grid, [&](const RowSpan& span) {
            visited.push_back(span.row);
            return true;
        });
        std::vector<std::int64_t> holding;
        GridCounts expected;
        for (std::int64_t r = 0; r < grid.pe.count(); ++r) {
            const RowSpan span = rowSpan(grid, r);
            std::int64_t inRow = 0;
            for (std::int64_t i = 0; i < grid.pH.count(); ++i) {
                const bool inside = inBand(water, grid.pH.value(i), span.pe);
                EXPECT_EQ(inside, i >= span.first && i <= span.last)
                    << "pH " << grid.pH.value(i) << " pe " << span.pe;
                if (!inside)
                    continue;
                ++inRow;
                expected.pHText += static_cast<std::int64_t>(printNumber(grid.pH.value(i)).size());
                expected.peText += static_cast<std::int64_t>(printNumber(span.pe).size());
                expected.solutionText +=
                    static_cast<std::int64_t>(printNumber(r * grid.pH.count() + i + 1).size());
            }
            if (inRow > 0)
                holding.push_back(r);
            expected.admitted += inRow;
        }
        EXPECT_EQ(visited, holding);
        const GridCounts got = countGrid(grid);
        EXPECT_EQ(got.admitted, expected.admitted);
        EXPECT_EQ(got.pHText, expected.pHText);
        EXPECT_EQ(got.peText, expected.peText);
        EXPECT_EQ(got.solutionText, expected.solutionText);
    }
    // The band's lines themselves: points on them are inside.
    EXPECT_TRUE(inBand(water, 0.79255, 20.0));
    EXPECT_FALSE(inBand(water, 0.79255, 20.0001));
    EXPECT_TRUE(inBand(Band{-1.0, 21, 0}, 7, -7));
    EXPECT_FALSE(inBand(Band{-1.0, 21, 0}, 7, -7.0001));
}

namespace {

class WaterBandRun : public ::testing::Test {
  protected:
    TempDir dir;
    TemplateTable table;
    HeadEnd headEnd = 0;
    RecordingSink sink;

    RunParameters params(const std::string& templateBytes, const std::string& database) {
        RunParameters p;
        p.templatePath = dir.write("template.pqi", templateBytes);
        p.outputPath = dir.file("out.pqi");
        p.band = BandChoice::Water;
        p.database = database;
        return p;
    }
};

const std::string kWarmTemplate = "Fe at 50 C\n"
                                  "SOLUTION 1\n"
                                  "temp 50\n"
                                  "pH 7\n"
                                  "pe 4\n"
                                  "Fe 1\n"
                                  "SELECTED_OUTPUT\n"
                                  "-file out.sel\n"
                                  "END\n";

// A database with the lines pe = 21 - pH and pe = 0 - pH at any temperature.
const std::string kFlatDatabase = "SOLUTION_SPECIES\nH+ = H+\ne- = e-\nH2O = H2O\nPHASES\n"
                                  "O2(g)\n O2 + 4 H+ + 4 e- = 2 H2O\n log_k 84\n"
                                  "H2(g)\n H2 = 2 H+ + 2 e-\n log_k 0\n";

} // namespace

TEST_F(WaterBandRun, WritesThePointsBetweenWatersLines) {
    const RunParameters p = params(kWarmTemplate, dir.write("flat.dat", kFlatDatabase));
    const RunOutcome outcome = runGeneration(p, table, headEnd, sink);
    ASSERT_EQ(outcome.status, RunOutcome::Status::Done) << sink.boxes.front();
    EXPECT_EQ(outcome.grid.band, (Band{-1.0, 21.0, 0.0}));
    // pH 2..12, pe -4..16: the points with 0 <= pH + pe <= 21. By rows pe = -4..16, pH in
    // [max(2, -pe), min(12, 21 - pe)]: pe -4..-2 hold 9, 10, 11 points; pe -1..9 hold 11 each
    // (121); pe 10..16 hold 10, 9, ..., 4 (49).
    EXPECT_EQ(outcome.counts.admitted, 9 + 10 + 11 + 121 + 49);
    const std::string out = readFile(p.outputPath);
    EXPECT_EQ(out.size(), outcome.outputBytes);
    EXPECT_NE(out.find("SOLUTION  3 \r\ntemp 50\r\npH   4 \r\npe  -4 \r\n"), std::string::npos);
    EXPECT_EQ(out.find("SOLUTION  2 \r\n"), std::string::npos); // pH 3, pe -4: below
    EXPECT_NE(out.find("pH   5 \r\npe   16 \r\n"), std::string::npos);
    EXPECT_EQ(out.find("pH   6 \r\npe   16 \r\n"), std::string::npos); // above
}

TEST_F(WaterBandRun, DefaultGridWithPhreeqcDat) {
    if (!phreeqcDat())
        PHPEGEN_CANNOT_TEST << "no PHREEQC database at " << PHPEGEN_PHREEQC_DATABASE;
    const RunParameters p = params(kWarmTemplate, PHPEGEN_PHREEQC_DATABASE);
    RunOptions dry;
    dry.dryRun = true;
    const RunOutcome outcome = runGeneration(p, table, headEnd, sink, dry);
    ASSERT_EQ(outcome.status, RunOutcome::Status::Done) << sink.boxes.front();
    // At 50 °C: -0.0610 <= pH + pe <= 18.8171 on pH 2..12, pe -4..16, so pH + pe from 0 to 18:
    // rows pe -4..-2 hold 9, 10, 11; pe -1..6 hold 11 each (88); pe 7..16 hold 10 down to 1
    // (55). The fixed band holds 188.
    EXPECT_EQ(outcome.counts.admitted, 9 + 10 + 11 + 88 + 55);
    EXPECT_NEAR(outcome.grid.band.upper, 18.81708, 2e-5);
    EXPECT_NEAR(outcome.grid.band.lower, -0.06100, 2e-5);
}

// What stops a water band stops the run before anything is written, in one box that says what to
// change; a fixed band reads no database at all.
TEST_F(WaterBandRun, WithoutTheBandsDatabaseNothingIsWritten) {
    struct Case {
        std::string database;
        std::string templateText;
        RunBand::Problem problem;
        std::string says;
    };
    const Case cases[] = {
        {"", kWarmTemplate, RunBand::Problem::NoDatabase, "none was named"},
        {dir.file("none.dat"), kWarmTemplate, RunBand::Problem::Database, "none.dat"},
        {dir.write("empty.dat", "# nothing\n"), kWarmTemplate, RunBand::Problem::Database,
         "is no PHREEQC database"},
        {dir.write("gasless.dat", "PHASES\nCalcite\n CaCO3 = Ca+2 + CO3-2\n"), kWarmTemplate,
         RunBand::Problem::Lines, "has no phase O2(g)"},
        {dir.write("flat2.dat", kFlatDatabase),
         "SOLUTION 1\ntemp hot\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n", RunBand::Problem::Template,
         "temp hot"},
        {dir.write("comma.dat", kFlatDatabase + " -delta_h x\n"), kWarmTemplate,
         RunBand::Problem::Database, "at line 12 (\"-delta_h x\"): PHREEQC stops at it"},
        // PHREEQC stops outside the temperatures of LLNL_AQUEOUS_MODEL_PARAMETERS.
        {dir.write("llnl-like.dat",
                   "LLNL_AQUEOUS_MODEL_PARAMETERS\n-temperatures\n 0.01 25 60 100\n" +
                       kFlatDatabase),
         "SOLUTION 1\ntemp -5\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n", RunBand::Problem::Temperature,
         "The temperature of the template's SOLUTION block (temp) is -5 \u00B0C, outside the "
         "temperatures of the PHREEQC database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const RunParameters p = params(c.templateText, c.database);
        sink.boxes.clear();
        const RunOutcome outcome = runGeneration(p, table, headEnd, sink);
        EXPECT_EQ(outcome.status, RunOutcome::Status::Refused);
        ASSERT_EQ(sink.errors().size(), 1u);
        EXPECT_NE(sink.errors()[0].find(c.says), std::string::npos) << sink.errors()[0];
        EXPECT_FALSE(std::filesystem::exists(p.outputPath));
        const RunBand band = runBand(BandChoice::Water, p.templatePath, p.database);
        EXPECT_EQ(band.problem, c.problem);
        EXPECT_EQ(band.error, sink.errors()[0]);
        EXPECT_EQ(band.band, kFixedBand);
    }
    // The fixed band: the same output as ever, whatever database is named.
    RunParameters fixed = params(kWarmTemplate, dir.file("none.dat"));
    fixed.band = BandChoice::Fixed;
    sink.boxes.clear();
    const RunOutcome outcome = runGeneration(fixed, table, headEnd, sink);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Done);
    EXPECT_EQ(outcome.counts.admitted, 188);
    EXPECT_EQ(outcome.grid.band, kFixedBand);
    EXPECT_TRUE(runBand(BandChoice::Fixed, dir.file("no-template.pqi"), "").ok());
    EXPECT_EQ(runBand(BandChoice::Water, dir.file("no-template.pqi"), "").problem,
              RunBand::Problem::Template);
}
