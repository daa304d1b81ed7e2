// The diagram of results that real PHREEQC wrote through phpegen's own command line: the
// temperature of results without a temp column (their run folder's, else their template's, else
// 25 degrees with a note), checked against the log K PHREEQC itself gives at that temperature; and
// a subset of species or minerals on refined results, checked point by point against PHREEQC's
// results on the whole finest grid. Skipped without PHREEQC and its database (failed in CI).
#include "diagram.h"
#include "results_run.h"
#include "run_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace phpegen {
namespace {

using results::Diagram;
using results::DiagramOutcome;
using results::DiagramRequest;

// A manganese template at a temperature, without a temp column in its selected output; carbonate
// (for rhodochrosite) where asked for.
std::string manganese(const std::string& temp, const std::string& file, bool carbonate) {
    return "TITLE Mn\nSOLUTION 1\n    temp " + temp +
           "\n    units mmol/kgw\n    pH 7\n    pe 4\n    Mn 0.01\n    Na 10\n    Cl 10\n" +
           (carbonate ? "    C(4) 1\n" : "") + "SELECTED_OUTPUT 1\n    -file " + file +
           "\n    -reset false\n    -pH true\n    -pe true\n    -totals Mn\n"
           "    -molalities Mn+2 Mn+3 MnOH+ Mn(OH)3- MnCl+ MnCl2 MnCl3- MnCO3 MnHCO3+\n"
           "    -saturation_indices Rhodochrosite Pyrochroite Manganite Pyrolusite Hausmannite\n"
           "END\n";
}

class DiagramPhreeqcTest : public testing::Test {
  protected:
    void SetUp() override {
        phreeqc_ = test::realPhreeqc();
        database_ = test::realDatabase(phreeqc_, PHPEGEN_PHREEQC_DATABASE);
        if (phreeqc_.empty() || !std::filesystem::exists(phreeqc_))
            PHPEGEN_CANNOT_TEST << "no PHREEQC: set PHREEQC, put phreeqc on PATH or build it "
                                   "with scripts/phreeqc.sh";
        if (!std::filesystem::exists(database_))
            PHPEGEN_CANNOT_TEST << "no PHREEQC database: set PHREEQC_DATABASE";
    }

    // Whether phpegen with these options in the test's folder succeeds. Its output goes to
    // out.txt and err.txt.
    bool phpegen(const std::string& options) {
        const std::string command = "cd '" + dir_.path().string() + "' && PHREEQC='" + phreeqc_ +
                                    "' PHREEQC_DATABASE='" + database_ + "' '" + PHPEGEN_PROGRAM +
                                    "' " + options + " >out.txt 2>err.txt";
        return std::system(command.c_str()) == 0;
    }
    std::string err() { return test::readFile(dir_.file("err.txt")); }

    // The diagram of results as --diagram reads it: the run folder beside them gives the grid,
    // its refinement and its temperature (else the template's, when one is named).
    Diagram diagram(const std::string& results, DiagramRequest request,
                    const std::string& templatePath = {}) {
        const runner::ResultsRun run = runner::findResultsRun(dir_.file(results));
        request.grid = run.grid;
        request.refineLevels = run.grid ? run.refineLevels : 0;
        const runner::ResultsTemperature t = runner::resultsTemperature(run, templatePath);
        request.temperature = t.celsius;
        request.temperatureNote = t.note;
        request.database = database_;
        request.databasePath = database_;
        const DiagramOutcome out = results::readDiagram(dir_.file(results), request);
        EXPECT_TRUE(out.diagram) << out.error;
        return out.diagram ? *out.diagram : Diagram{};
    }

    test::TempDir dir_;
    std::string phreeqc_;
    std::string database_;
};

// Water's lines at the temperature of a 90 degree template whose results have no temp column: the
// log K of O2(g) and H2(g) as PHREEQC itself gives them at 90 degrees (pe = 16.36 - pH and
// pe = -0.139 - pH with phreeqc.dat), from the run folder's record, else the template's.
TEST_F(DiagramPhreeqcTest, ResultsWithoutATempColumnAreDrawnAtTheirRunsTemperature) {
    // PHREEQC's own log K at 90 degrees: O2(g) + 4 H+ + 4 e- = 2 H2O from the phase O2(g) = O2
    // and the species 2 H2O = O2 + 4 H+ + 4 e-; 2 H+ + 2 e- = H2(g) likewise.
    dir_.write("lk.pqi",
               "SOLUTION 1\n    temp 90\n    pH 7\nSELECTED_OUTPUT 1\n    -file lk.sel\n"
               "    -reset false\nUSER_PUNCH 1\n    -headings o2 o2g h2 h2g\n"
               "    10 PUNCH LK_SPECIES(\"O2\"), LK_PHASE(\"O2(g)\"), LK_SPECIES(\"H2\"), "
               "LK_PHASE(\"H2(g)\")\nEND\n");
    ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && '" + phreeqc_ +
                           "' lk.pqi lk.out '" + database_ + "' >/dev/null 2>&1")
                              .c_str()),
              0);
    std::istringstream lk(test::readFile(dir_.file("lk.sel")));
    std::string names;
    std::getline(lk, names);
    double o2 = 0, o2g = 0, h2 = 0, h2g = 0;
    ASSERT_TRUE(lk >> o2 >> o2g >> h2 >> h2g);
    const double oxygen = (o2g - o2) / 4.0, hydrogen = (h2 - h2g) / 2.0;

    dir_.write("mn90.pqi", manganese("90", "mn90.sel", false));
    ASSERT_TRUE(
        phpegen("--template mn90.pqi --output hot.pqi --ph-min 0 --ph-max 10 --ph-delta 1 "
                "--pe-min -10 --pe-max 16 --pe-delta 2 --run-phreeqc --band water --database '" +
                database_ + "'"))
        << err();
    const Diagram d = diagram("hot.sel", {});
    ASSERT_TRUE(d.water);
    EXPECT_EQ(d.axisTemperature, 90.0);
    EXPECT_FALSE(d.temperatureAssumed);
    EXPECT_NEAR(d.water->oxygen, oxygen, 0.001);
    EXPECT_NEAR(d.water->hydrogen, hydrogen, 0.001);
    // phreeqc.dat's values at 90 °C.
    EXPECT_NEAR(d.water->oxygen, 16.36, 0.005);
    EXPECT_NEAR(d.water->hydrogen, -0.139, 0.001);
    EXPECT_NE(results::conditionsOf(d).find("90 \u00B0C"), std::string::npos)
        << results::conditionsOf(d);
    EXPECT_NEAR(d.ehAt(0, 5.0), 0.360, 0.0005); // 0.296 V at 25 degrees
    // The command line: Eh at 90 degrees in the table, and no note of 25 degrees.
    ASSERT_TRUE(phpegen("--diagram hot.sel --table hot.csv --eh")) << err();
    EXPECT_NE(test::readFile(dir_.file("hot.csv")).find("\n5,4,0.288227,"), std::string::npos);
    EXPECT_EQ(err().find("25 \u00B0C"), std::string::npos) << err();

    // A run folder that records no temperature (written before it was recorded): the template
    // named gives it, with a note; without one 25 degrees is assumed, and a note says so.
    const std::string manifest = dir_.file("hot.run/" + std::string(runner::kManifestName));
    std::string text = test::readFile(manifest);
    const std::size_t at = text.find("temperature\t90\n");
    ASSERT_NE(at, std::string::npos) << text;
    dir_.write("hot.run/" + std::string(runner::kManifestName),
               text.erase(at, std::string("temperature\t90\n").size()));
    const Diagram fromTemplate = diagram("hot.sel", {}, dir_.file("mn90.pqi"));
    ASSERT_TRUE(fromTemplate.water);
    EXPECT_NEAR(fromTemplate.water->oxygen, oxygen, 0.001);
    EXPECT_FALSE(fromTemplate.temperatureAssumed);
    ASSERT_TRUE(phpegen("--diagram hot.sel --table hot.csv --eh --template mn90.pqi")) << err();
    EXPECT_NE(err().find("drawn at 90 \u00B0C, the temperature of the template"), std::string::npos)
        << err();
    const Diagram assumed = diagram("hot.sel", {});
    EXPECT_TRUE(assumed.temperatureAssumed);
    EXPECT_EQ(assumed.axisTemperature, 25.0);
    ASSERT_TRUE(phpegen("--diagram hot.sel --table hot.csv --eh")) << err();
    EXPECT_NE(err().find("water's lines and Eh are drawn at 25 \u00B0C. Write it with -temperature "
                         "true in SELECTED_OUTPUT, or give their template with --template FILE."),
              std::string::npos)
        << err();
}

// Manganese refined twice from a 1.0 grid, drawn with fewer species or minerals than the run
// refined by: no point of the band is left without a field, and every point's field and stable
// mineral are those of PHREEQC's results on the whole finest grid.
TEST_F(DiagramPhreeqcTest, ASubsetOnRefinedResultsLeavesNoHoleAndMatchesTheFinestGrid) {
    dir_.write("mn.pqi", manganese("25", "mn.sel", true));
    const std::string ranges = "--ph-min 0 --ph-max 14 --pe-min -20 --pe-max 20 --run-phreeqc ";
    ASSERT_TRUE(phpegen(
        "--template mn.pqi --output refined.pqi --ph-delta 1 --pe-delta 1 --refine 2 " + ranges))
        << err();
    ASSERT_TRUE(
        phpegen("--template mn.pqi --output full.pqi --ph-delta 0.25 --pe-delta 0.25 " + ranges))
        << err();
    struct Case {
        std::vector<std::string> species, minerals;
    };
    const Case cases[] = {
        {{"Mn+2", "MnOH+", "Mn(OH)3-"}, {}},
        {{}, {"Rhodochrosite"}},
        {{"Mn+2", "MnOH+", "Mn(OH)3-"}, {"Rhodochrosite"}},
    };
    for (const Case& c : cases) {
        DiagramRequest request;
        request.species = c.species;
        request.minerals = c.minerals;
        const Diagram refined = diagram("refined.sel", request);
        const Diagram full = diagram("full.sel", request);
        ASSERT_EQ(refined.pH.count, full.pH.count);
        ASSERT_EQ(refined.pe.count, full.pe.count);
        std::int64_t band = 0, differ = 0;
        for (std::int64_t j = 0; j < refined.pe.count; ++j) {
            for (std::int64_t i = 0; i < refined.pH.count; ++i) {
                const Diagram::Status s = refined.statusAt(i, j);
                EXPECT_NE(s, Diagram::Status::NotComputed)
                    << "pH " << refined.pHAt(i) << ", pe " << refined.peAt(j);
                if (s != Diagram::Status::Computed && s != Diagram::Status::Inferred)
                    continue;
                ++band;
                const auto q = static_cast<std::size_t>(refined.index(i, j));
                differ += refined.field[q] != full.field[q] ||
                          (!refined.mineral.empty() && refined.mineral[q] != full.mineral[q]);
            }
        }
        std::printf("species %zu, minerals %zu: %lld points, %lld from a cell coarser than the "
                    "finest, %lld differ from the finest grid\n",
                    c.species.size(), c.minerals.size(), static_cast<long long>(band),
                    static_cast<long long>(refined.coarseInferredCount),
                    static_cast<long long>(differ));
        EXPECT_GT(refined.coarseInferredCount, 0);
        EXPECT_EQ(differ, 0);
    }
}

} // namespace
} // namespace phpegen
