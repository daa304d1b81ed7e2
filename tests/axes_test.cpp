// Grids on other axes than pH over pe: temp and an element's total set in each head copy, every
// point kept, and the checks of the axes.
#include "run.h"

#include "test_support.h"

#include <gtest/gtest.h>

using namespace phpegen;
using namespace phpegen::test;

namespace {

// LF line endings in, but the expected copies below use CRLF. The Fe line keeps a tab, units, "as
// Fe" and a '#' comment so the tests can check that only its amount is replaced.
const std::string kTemplate = "Fe test\n"
                              "SOLUTION 1\n"
                              "  temp 25\n"
                              "  pH 7 charge\n"
                              "  pe 4\n"
                              "  Fe  1.5e-3\tmmol/kgw  as Fe # iron\n"
                              "SELECTED_OUTPUT\n"
                              "-file out.sel\n"
                              "END\n";

class AxesTest : public ::testing::Test {
  protected:
    TempDir dir;
    TemplateTable table;
    HeadEnd headEnd = 0;
    RecordingSink sink;
    int made = 0; // each case's files of their own

    // The x range goes into the pH_* fields and the y range into the pe_* fields whatever the axes
    // are named, so those fields hold the range of each axis, not of pH and pe.
    RunParameters axes(const std::string& x, const std::string& xMin, const std::string& xMax,
                       const std::string& xStep, const std::string& y, const std::string& yMin,
                       const std::string& yMax, const std::string& yStep,
                       const std::string& templateBytes = kTemplate) {
        RunParameters p;
        p.xAxis = x;
        p.yAxis = y;
        p.pH_min = xMin;
        p.pH_max = xMax;
        p.pH_delta = xStep;
        p.pe_min = yMin;
        p.pe_max = yMax;
        p.pe_delta = yStep;
        // Pre-increment numbers the first call's files 1, and every later call in the same test
        // gets a fresh template and output path.
        const std::string n = std::to_string(++made);
        p.templatePath = dir.write("template" + n + ".pqi", templateBytes);
        p.outputPath = dir.file("out" + n + ".pqi");
        return p;
    }
    RunOutcome run(const RunParameters& p, const RunOptions& options = {}) {
        // Cleared so that sink.boxes.front() is this run's first message and not one left over
        // from an earlier case in the loop.
        sink.boxes.clear();
        return runGeneration(p, table, headEnd, sink, options);
    }
};

} // namespace

TEST_F(AxesTest, TempOverPHSetsBothLinesAtEveryPoint) {
    // pH 6 and 8 over 25 and 150 degrees: no band, all four points, temp written as pH is.
    const RunParameters p = axes("pH", "6", "8", "2", "temp", "25", "150", "125");
    const RunOutcome outcome = run(p);
    ASSERT_EQ(outcome.status, RunOutcome::Status::Done) << sink.boxes.front();
    EXPECT_EQ(outcome.counts.admitted, 4);
    // One head copy per point: the SOLUTION number and the temp and pH values are rewritten, the
    // other lines are kept as written but with CRLF, and a blank line follows. The placeholders
    // %n, %t and %p are filled below.
    const std::string copy = "Fe test\r\nSOLUTION  %n \r\ntemp   %t \r\npH   %p \r\npe 4\r\n"
                             "Fe  1.5e-3\tmmol/kgw  as Fe # iron\r\n\r\n";
    std::string expected;
    int n = 0;
    // temp is outer and pH inner, so x varies fastest: copy 2 is temp 25 with pH 8, and copy 3 is
    // temp 150 with pH 6.
    for (const char* t : {"25", "150"})
        for (const char* pH : {"6", "8"}) {
            std::string c = copy;
            c.replace(c.find("%n"), 2, std::to_string(++n));
            c.replace(c.find("%t"), 2, t);
            c.replace(c.find("%p"), 2, pH);
            expected += c;
        }
    // The tail after the head is written once, after all the copies.
    expected += "SELECTED_OUTPUT\r\n-file out.sel\r\nEND\r\n";
    EXPECT_EQ(readFile(p.outputPath), expected);
    // outputBytes must count exactly the bytes in the file.
    EXPECT_EQ(outcome.outputBytes, expected.size());
}

TEST_F(AxesTest, LogTotalReplacesOnlyTheAmountInTheDigitsItsStepNeeds) {
    // log Fe -6 to -5 by 0.5 over pe 4: 10^-6, 10^-5.5 (3 digits: one decimal, and two more),
    // 10^-5; the units, the other words and the comment kept byte for byte.
    const RunParameters p = axes("log:Fe", "-6", "-5", "0.5", "pe", "4", "4", "1");
    const RunOutcome outcome = run(p);
    ASSERT_EQ(outcome.status, RunOutcome::Status::Done) << sink.boxes.front();
    const std::string out = readFile(p.outputPath);
    for (const char* amount : {"1e-06", "3.16e-06", "1e-05"})
        EXPECT_NE(out.find(std::string("Fe  ") + amount + "\tmmol/kgw  as Fe # iron\r\n"),
                  std::string::npos)
            << amount;
    EXPECT_NE(out.find("pH 7 charge\r\n"), std::string::npos); // pH is no axis: kept as it is
    // Three log values at the one pe value 4 give three points.
    EXPECT_EQ(outcome.counts.admitted, 3);
    EXPECT_EQ(outcome.outputBytes, out.size());

    // Finer steps take more digits, at most 15.
    const RunParameters fine = axes("log:Fe", "-6", "-5.99", "0.01", "pe", "4", "4", "1");
    ASSERT_EQ(run(fine).status, RunOutcome::Status::Done);
    EXPECT_NE(readFile(fine.outputPath).find("Fe  1.023e-06\t"), std::string::npos);
}

TEST_F(AxesTest, AxesThatCannotBeSetAreRefusedBeforeWriting) {
    struct Case {
        const char* name;
        RunParameters params;
        const char* says;
    };
    // noTemp has no temp line for the temp axis to set; noAmount has an Fe line with units but no
    // number before them.
    const std::string noTemp = "t\nSOLUTION 1\npH 7\npe 4\nFe 1\nSELECTED_OUTPUT\nEND\n";
    const std::string noAmount = "t\nSOLUTION 1\npH 7\nFe mmol/kgw\nSELECTED_OUTPUT\nEND\n";
    // Each case is refused for a different reason: an unknown axis name, one quantity on both
    // axes, pe given as x over pH, a temp range starting at -300, a missing temp line, an element
    // absent from the template (Mn), an Fe line with no amount, or x_min above x_max.
    const Case cases[] = {
        {"unknown axis", axes("pH", "2", "4", "1", "eh", "0", "1", "1"), "which is no axis"},
        {"same axis twice", axes("temp", "2", "4", "1", "temp", "0", "1", "1"), "both temp"},
        {"pe over pH", axes("pe", "2", "4", "1", "pH", "0", "1", "1"), "Swap the two axes"},
        {"below absolute zero", axes("pH", "2", "4", "1", "temp", "-300", "25", "325"),
         "absolute zero"},
        {"no temp line", axes("pH", "2", "4", "1", "temp", "25", "50", "25", noTemp),
         "has no temp line"},
        {"no element line", axes("log:Mn", "-6", "-5", "1", "pH", "7", "7", "1"), "no line for Mn"},
        {"no amount", axes("log:Fe", "-6", "-5", "1", "pH", "7", "7", "1", noAmount),
         "gives no amount after Fe"},
        {"x range reversed", axes("pH", "4", "2", "1", "temp", "25", "25", "1"), "x_min > x_max"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome outcome = run(c.params);
        EXPECT_EQ(outcome.status, RunOutcome::Status::Refused);
        ASSERT_FALSE(sink.boxes.empty());
        EXPECT_NE(sink.boxes.front().text.find(c.says), std::string::npos)
            << sink.boxes.front().text;
        // The output file must not exist, which shows the refusal came before any writing.
        EXPECT_FALSE(std::filesystem::exists(c.params.outputPath));
    }
}

// Parsing ignores letter case in the quantity and the "log:" prefix, but keeps the element as
// written. Writing back gives the canonical text, so "PH" would come back as "pH".
TEST(AxisNameText, ReadAndWrittenBack) {
    for (const char* text : {"pH", "pe", "temp", "log:Fe", "log:C(4)"})
        EXPECT_EQ(axisNameText(*parseAxisName(text)), text);
    EXPECT_EQ(parseAxisName("PH")->quantity, Quantity::PH);
    EXPECT_EQ(parseAxisName("LOG:Fe")->element, "Fe");
    // Refused inputs: empty text, "log:" with no element, text after the element, Eh, and a
    // spelled-out name.
    for (const char* bad : {"", "log:", "log:Fe 2", "Eh", "temperature"})
        EXPECT_FALSE(parseAxisName(bad)) << bad;
}
