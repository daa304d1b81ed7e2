// How exact the boundaries are on a coarse grid and on a refined one, against the chemistry
// itself: an iron template (1e-6 mol/kgw Fe, every iron species of the database) run by real
// PHREEQC through phpegen's own command line (--run-phreeqc, then --diagram --boundaries). Every
// vertex of a line between two species must lie within 0.03 pH or pe of the boundary that the
// database's log K and PHREEQC's activity coefficients at the vertex give (measured as
// bench/boundary_accuracy.h says). Skipped without PHREEQC and its database.
#include "boundary_accuracy.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace phpegen {
namespace {

const std::string kSpecies = "Fe+2 FeOH+ Fe(OH)2 Fe(OH)3- FeCl+ FeCO3 FeHCO3+ Fe+3 FeOH+2 "
                             "Fe(OH)2+ Fe(OH)3 Fe(OH)4- Fe2(OH)2+4 Fe3(OH)4+5 FeCl+2 FeCl2+ FeCl3";

struct AccuracyCase {
    const char* name;
    const char* grid; // the grid options of --run-phreeqc
};

class BoundaryAccuracyTest : public testing::TestWithParam<AccuracyCase> {};

TEST_P(BoundaryAccuracyTest, IronLinesLieWithin003OfTheDatabasesBoundaries) {
    const std::string phreeqc = test::realPhreeqc();
    const std::string db = test::realDatabase(phreeqc, PHPEGEN_PHREEQC_DATABASE);
    if (phreeqc.empty() || !std::filesystem::exists(phreeqc))
        PHPEGEN_CANNOT_TEST << "no PHREEQC: set PHREEQC, put phreeqc on PATH or build it with "
                               "scripts/phreeqc.sh";
    if (!std::filesystem::exists(db))
        PHPEGEN_CANNOT_TEST << "no PHREEQC database: set PHREEQC_DATABASE";

    test::TempDir dir;
    dir.write("fe.pqi", "TITLE Fe species, 1e-6 mol/kgw\n"
                        "SOLUTION 1\n    pH 7.0\n    pe 4.0\n    temp 25\n    units mmol/kgw\n"
                        "    Fe 0.001\n    Na 10\n    Cl 10\n    C(4) 1\n"
                        "SELECTED_OUTPUT 1\n    -file fe.sel\n    -reset false\n"
                        "    -pH true\n    -pe true\n    -molalities " +
                            kSpecies + "\nEND\n");
    const std::string cd =
        "cd '" + dir.path().string() + "' && PHREEQC='" + phreeqc + "' '" + PHPEGEN_PROGRAM + "' ";
    ASSERT_EQ(std::system((cd +
                           "--template fe.pqi --output grid.pqi --ph-min 0 --ph-max 14 "
                           "--pe-min -20 --pe-max 20 " +
                           GetParam().grid + " --run-phreeqc --database '" + db + "' >run.txt 2>&1")
                              .c_str()),
              0)
        << test::readFile(dir.file("run.txt"));
    ASSERT_EQ(std::system((cd + "--diagram grid.sel --boundaries lines.csv --database '" + db +
                           "' >diagram.txt 2>&1")
                              .c_str()),
              0)
        << test::readFile(dir.file("diagram.txt"));

    AccuracyRequest request;
    request.lines = dir.file("lines.csv");
    request.templ = dir.file("fe.pqi");
    request.phreeqc = phreeqc;
    request.database = db;
    request.workDir = dir.path().string();
    const BoundaryAccuracy a = measureBoundaryAccuracy(request);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.leftOut, 0u);
    ASSERT_GT(a.measured.size(), 20u);
    for (const BoundaryVertex& v : a.measured)
        EXPECT_LE(v.distance, 0.03)
            << v.fieldA << " | " << v.fieldB << " at pH " << v.pH << ", pe " << v.pe;
    std::printf("%s: worst of %zu vertices %.4g (pH or pe) from the boundary, %s\n",
                GetParam().name, a.measured.size(), a.worst, a.where().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Grids, BoundaryAccuracyTest,
    testing::Values(AccuracyCase{"HalfStepGrid", "--ph-delta 0.5 --pe-delta 0.5"},
                    // Refined twice from a 2.0 grid: the finest grid is the same 0.5 grid.
                    AccuracyCase{"RefinedTwiceFromA2Grid", "--ph-delta 2 --pe-delta 2 --refine 2"}),
    [](const testing::TestParamInfo<AccuracyCase>& info) { return info.param.name; });

} // namespace
} // namespace phpegen
