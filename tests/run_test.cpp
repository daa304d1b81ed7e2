/*
 * Exercises runGeneration from parameters to output bytes, and the grid writer beneath it. The
 * RunTest fixture writes a template into a temporary folder, fills RunParameters and calls
 * runGeneration with a shared TemplateTable, a HeadEnd it can inspect afterwards and a
 * RecordingSink that collects each message box. Assertions check the written bytes, the counts,
 * the boxes, and that a refused or cancelled run leaves an existing output as it was. The
 * WriterRange tests build the head themselves (readRecords, then scanMarkers, then HeadPattern)
 * and call writeGrid through an AtomicOutput with a PointRange, comparing pieces of a grid with
 * the whole.
 */
#include "run.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

using namespace phpegen;
using namespace phpegen::test;

namespace {

// Each test gets a fresh folder, table and sink. headEnd is handed to runGeneration by reference,
// so a test can read the value the run set and check that a later run does not reuse it.
class RunTest : public ::testing::Test {
  protected:
    TempDir dir;
    TemplateTable table;
    // Starts at 0 and is set by runGeneration. For kEightRecords it becomes 5.
    HeadEnd headEnd = 0;
    // Holds the boxes the run showed, in order. Its answer field decides how any box that asks is
    // answered.
    RecordingSink sink;

    // Writes the template as template.pqi and points the output at out.pqi in the same folder,
    // without creating it. All range fields keep their RunParameters defaults.
    RunParameters params(const std::string& templateBytes) {
        RunParameters p;
        p.templatePath = dir.write("template.pqi", templateBytes);
        p.outputPath = dir.file("out.pqi");
        return p;
    }
    // pH 7 to 8 and pe 0 to 1 in steps of 1: four points, all inside the band.
    RunParameters smallGrid(const std::string& templateBytes) {
        RunParameters p = params(templateBytes);
        p.pH_min = "7";
        p.pH_max = "8";
        p.pe_min = "0";
        p.pe_max = "1";
        return p;
    }
    // Clears the boxes first, so a test that runs twice sees only the second call's boxes.
    RunOutcome run(const RunParameters& p, const RunOptions& options = {}) {
        sink.boxes.clear();
        return runGeneration(p, table, headEnd, sink, options);
    }
    void expectDone() {
        ASSERT_EQ(sink.boxes.size(), 1u) << sink.boxes.front();
        EXPECT_EQ(sink.boxes[0], (Box{"I\xC2\xB4m done", "Message"}));
    }
};

// Splits text at each CRLF and keeps the lines that start with prefix. The match is case
// sensitive, so "pe" never picks up "pH" lines. For "a\r\nb" with prefix "b" the result is {"b"}.
std::vector<std::string> matching(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        std::string line = text.substr(pos, end - pos);
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
        // When no CRLF remains, end is npos: the last piece runs to the end of the text and pos
        // jumps to its size, which ends the loop.
        pos = end == std::string::npos ? text.size() : end + 2;
    }
    return out;
}

} // namespace

// Four points, pH 7 and 8 in each pe row, numbered 1 to 4 with pH changing fastest. Each copy is
// six lines (five head lines and an empty one), so four copies plus the three tail lines give 27
// lines.
TEST_F(RunTest, EightRecordTemplateGivesItsTwentySevenLines) {
    RunParameters p = smallGrid(kEightRecords);
    RunOutcome outcome = run(p);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Done);
    expectDone();
    EXPECT_EQ(headEnd, 5);
    EXPECT_EQ(readFile(p.outputPath),
              "Fe test\r\nSOLUTION  1 \r\npH   7 \r\npe   0 \r\nFe 1\r\n\r\n"
              "Fe test\r\nSOLUTION  2 \r\npH   8 \r\npe   0 \r\nFe 1\r\n\r\n"
              "Fe test\r\nSOLUTION  3 \r\npH   7 \r\npe   1 \r\nFe 1\r\n\r\n"
              "Fe test\r\nSOLUTION  4 \r\npH   8 \r\npe   1 \r\nFe 1\r\n\r\n"
              "SELECTED_OUTPUT\r\n-file out.sel\r\nEND\r\n");
    // No temporary file is left beside the output once it has been committed.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.pqi", "template.pqi"}));
}

// Solution numbers count every visited point, so points outside the band leave gaps. Of 231
// numbers only 188 appear, the first being 4 and the last 223, and 23 and 143 are skipped.
TEST_F(RunTest, DefaultsWriteOneHundredEightyEightOfTwoHundredThirtyOne) {
    RunParameters p = params(kEightRecords);
    RunOutcome outcome = run(p);
    EXPECT_EQ(outcome.counts.visited, 231);
    EXPECT_EQ(outcome.counts.admitted, 188);
    const std::string out = readFile(p.outputPath);
    const auto solutions = matching(out, "SOLUTION");
    ASSERT_EQ(solutions.size(), 188u);
    EXPECT_EQ(solutions.front(), "SOLUTION  4 ");
    EXPECT_EQ(solutions.back(), "SOLUTION  223 ");
    EXPECT_EQ(std::count(solutions.begin(), solutions.end(), "SOLUTION  23 "), 0);
    EXPECT_EQ(std::count(solutions.begin(), solutions.end(), "SOLUTION  143 "), 0);
    EXPECT_EQ(matching(out, "pe").front(), "pe  -4 ");
    EXPECT_EQ(matching(out, "pH").front(), "pH   5 ");
    EXPECT_EQ(matching(out, "pe").back(), "pe   16 ");
    EXPECT_EQ(matching(out, "pH").back(), "pH   4 ");
    // the empty line after the last copy, right before the tail
    EXPECT_NE(out.find("Fe 1\r\n\r\nSELECTED_OUTPUT\r\n"), std::string::npos);
}

// Only the head's SOLUTION, pH and pe lines are rewritten. Every other head line keeps its bytes,
// trailing blanks and 8-bit characters included. In the tail, the USER_PUNCH line's indentation is
// expected to be dropped.
TEST_F(RunTest, EveryByteOfOtherLinesPassesUnchanged) {
    // Commas, quotes, trailing blanks and 8-bit characters, in the head and in the tail;
    // indented and tab-indented markers; PHASES and SOLUTION_SPECIES after the solution.
    const std::string tpl = "TITLE \"Fe\", 2 \xe9t\xe9  \r\n"
                            "  SOLUTION 1 \"a, b\"\r\n"
                            "\t pH 7 charge\r\n"
                            "    pe 4 # comment, here\r\n"
                            "Fe 1 ; Cl 2,  \r\n"
                            "PHASES\r\n"
                            "Fe(OH)3(a)\r\n"
                            "SOLUTION_SPECIES\r\n"
                            "SELECTED_OUTPUT 1\r\n"
                            "USER_PUNCH\r\n"
                            "  10 PUNCH MOL(\"Fe+2\"), MOL(\"Fe+3\")\r\n"
                            "END";
    RunParameters p = smallGrid(tpl);
    run(p);
    expectDone();
    // The SOLUTION line loses its number and quoted text. The pH and pe lines lose "charge" and
    // the comment. Each line ends in CRLF, and each copy ends with an empty line.
    const std::string copy = "TITLE \"Fe\", 2 \xe9t\xe9  \r\n"
                             "SOLUTION  1 \r\n"
                             "pH   7 \r\n"
                             "pe   0 \r\n"
                             "Fe 1 ; Cl 2,  \r\n"
                             "PHASES\r\n"
                             "Fe(OH)3(a)\r\n"
                             "SOLUTION_SPECIES\r\n"
                             "\r\n";
    // The template's last line, "END", has no line end; it gets a CRLF in the output.
    const std::string tail = "SELECTED_OUTPUT 1\r\n"
                             "USER_PUNCH\r\n"
                             "10 PUNCH MOL(\"Fe+2\"), MOL(\"Fe+3\")\r\n"
                             "END\r\n";
    const std::string out = readFile(p.outputPath);
    EXPECT_EQ(out.substr(0, copy.size()), copy);
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // All four copies have the same length, because solution numbers 1 to 4, pH 7 and 8 and pe 0
    // and 1 are one character each. The output therefore holds nothing but four copies and the
    // tail.
    EXPECT_EQ(out.size(), 4 * copy.size() + tail.size());
}

// Each lone CR ends a line and is written as CRLF. The template's "pH 1" and "pe 1" are replaced
// by the grid's 7 and 0.
TEST_F(RunTest, LoneCarriageReturnsEndLines) {
    RunParameters p = smallGrid("t\rSOLUTION\rpH 1\rpe 1\rSELECTED_OUTPUT\rEND\r");
    run(p);
    expectDone();
    const std::string first = "t\r\nSOLUTION  1 \r\npH   7 \r\npe   0 \r\n\r\n";
    EXPECT_EQ(readFile(p.outputPath).substr(0, first.size()), first);
}

// The lines a copy replaces are the head's last SOLUTION, pH and pe lines: such lines in the tail
// (a solution computed once after the grid's) pass as they stand, and a head that lacks one is
// refused, naming it and, when only the tail has it, where it is.
TEST_F(RunTest, TheHeadsLinesAreReplacedAndTheTailsKept) {
    const std::string head =
        "TITLE t\nSOLUTION 1\npH 7\npe 4\nFe 1\nSELECTED_OUTPUT\n-file o.sel\n";
    // The expected first copy for the smallGrid point pH 7, pe 0: "pe 4" in the template becomes
    // "pe   0 ".
    const std::string copy = "TITLE t\r\nSOLUTION  1 \r\npH   7 \r\npe   0 \r\nFe 1\r\n\r\n";
    struct Case {
        const char* name;
        std::string tpl;
        std::string firstCopy; // empty: refused
        std::string error;     // the refusal, whole
    };
    const std::string head4 = "(lines 1 to 4, before SELECTED_OUTPUT on line 5)";
    const std::string needs = ". Every head copy needs a SOLUTION, a pH and a pe line for its grid "
                              "point: put the SOLUTION block with its pH and pe lines before "
                              "SELECTED_OUTPUT.";
    // In the first five cases the run succeeds. In "lines before the head's", only the last
    // SOLUTION, pH and pe lines before SELECTED_OUTPUT are replaced, and the earlier ones are
    // copied as they stand.
    const Case cases[] = {
        {"all three in the tail", head + "SOLUTION 500\npH 7\npe 4\nEND\n", copy, ""},
        {"a SOLUTION block in the tail", head + "SOLUTION 500\nFe 2\nEND\n", copy, ""},
        {"a pH line in the tail", head + "pH true\nEND\n", copy, ""},
        {"a pe line in the tail", head + "pe true\nEND\n", copy, ""},
        {"lines before the head's", "SOLUTION 9\npH 1\npe 2\n" + head + "END\n",
         "SOLUTION 9\r\npH 1\r\npe 2\r\n" + copy, ""},
        {"no pe in the head, one in the tail",
         "SOLUTION 1\npH 7\nFe 1\nNa 1\nSELECTED_OUTPUT\nSOLUTION 500\npH 7\npe 4\nEND\n", "",
         "has no pe line in its head " + head4 +
             "; the only such line lies in the tail (pe on line 8), which is written once as "
             "it stands and not for each grid point" +
             needs},
        {"no SOLUTION and no pH in the head, both in the tail",
         "TITLE t\nFe 1\npe 4\nNa 1\nSELECTED_OUTPUT\nSOLUTION 5\npH 7\nEND\n", "",
         "has no SOLUTION line and no pH line in its head " + head4 +
             "; the only such lines lie in the tail (SOLUTION on line 6, pH on line 7), which "
             "is written once as it stands and not for each grid point" +
             needs},
        {"no pH and no pe anywhere",
         "TITLE t\nSOLUTION 1\nFe 1\nSOLUTION_SPECIES\nSELECTED_OUTPUT\nEND\n", "",
         "has no pH line and no pe line in its head " + head4 + needs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunParameters p = smallGrid(c.tpl);
        // Removed first, so the exists check shows that a refused run creates no output at all.
        std::filesystem::remove(p.outputPath);
        const RunOutcome outcome = run(p);
        // An empty firstCopy marks a refusal. It must name the file and give the whole expected
        // message in one error box, and it must hold for the output-shape preview and for a dry
        // run too.
        if (c.firstCopy.empty()) {
            EXPECT_EQ(outcome.status, RunOutcome::Status::Refused);
            EXPECT_EQ(sink.errors(), std::vector<std::string>{"The template file \"" +
                                                              p.templatePath + "\" " + c.error});
            EXPECT_FALSE(std::filesystem::exists(p.outputPath));
            EXPECT_FALSE(readOutputShape(p.templatePath)); // the preview tells no size either
            RunOptions dry;
            dry.dryRun = true;
            EXPECT_EQ(run(p, dry).status, RunOutcome::Status::Refused);
            continue;
        }
        EXPECT_EQ(outcome.status, RunOutcome::Status::Done);
        const std::string out = readFile(p.outputPath);
        EXPECT_EQ(out.substr(0, c.firstCopy.size()), c.firstCopy);
        // Four copies, then the tail as it stands.
        std::string tail;
        // Rebuilds the expected tail from the first SELECTED_OUTPUT to the end, re-ending each
        // line with CRLF. This relies on every case's template ending in a newline, so that each
        // find returns a position.
        for (std::size_t at = c.tpl.find("SELECTED_OUTPUT"); at < c.tpl.size();) {
            const std::size_t end = c.tpl.find('\n', at);
            tail += c.tpl.substr(at, end - at) + "\r\n";
            at = end + 1;
        }
        EXPECT_EQ(out.size(), 4 * c.firstCopy.size() + tail.size());
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        // Two blanks after SOLUTION match only rewritten lines, never a tail line such as
        // "SOLUTION 500".
        EXPECT_EQ(matching(out, "SOLUTION  ").size(), 4u);
        // The byte count the run reports and the tail size readOutputShape reports must both agree
        // with the file written.
        EXPECT_EQ(outcome.outputBytes, out.size());
        EXPECT_EQ(readOutputShape(p.templatePath)->tailBytes, tail.size());
    }
}

// pH 2 to 3 and pe -1 to 1 in steps of 0.1 give 11 times 21 points. Each value must print as the
// decimal meant, with no binary rounding residue.
TEST_F(RunTest, GridValuesAreTheDecimalsMeant) {
    RunParameters p = params(kEightRecords);
    p.pH_min = "2";
    p.pH_max = "3";
    p.pH_delta = "0.1";
    p.pe_min = "-1";
    p.pe_max = "1";
    p.pe_delta = "0.1";
    RunOutcome outcome = run(p);
    EXPECT_EQ(outcome.counts.visited, 11 * 21);
    const std::string out = readFile(p.outputPath);
    std::vector<std::string> pe, pH;
    // Each pe row holds a single pe value, so dropping repeated neighbours gives one line per row.
    // pH values repeat in every row, so they are deduplicated in full and then sorted.
    for (const std::string& line : matching(out, "pe"))
        if (pe.empty() || pe.back() != line)
            pe.push_back(line);
    for (const std::string& line : matching(out, "pH"))
        if (std::find(pH.begin(), pH.end(), line) == pH.end())
            pH.push_back(line);
    const std::vector<std::string> pH_expected = {
        "pH   2 ",   "pH   2.1 ", "pH   2.2 ", "pH   2.3 ", "pH   2.4 ", "pH   2.5 ",
        "pH   2.6 ", "pH   2.7 ", "pH   2.8 ", "pH   2.9 ", "pH   3 "};
    std::sort(pH.begin(), pH.end());
    EXPECT_EQ(pH, pH_expected);
    // the rows that hold admitted points, around 0
    EXPECT_NE(std::find(pe.begin(), pe.end(), "pe  -0.1 "), pe.end());
    EXPECT_NE(std::find(pe.begin(), pe.end(), "pe   0 "), pe.end());
    EXPECT_NE(std::find(pe.begin(), pe.end(), "pe   0.1 "), pe.end());
    EXPECT_EQ(pe.back(), "pe   1 ");
    // No exponent form such as 1e-1 and no residue such as 2.99999.
    EXPECT_EQ(out.find("e-1"), std::string::npos);
    EXPECT_EQ(out.find("99999"), std::string::npos);
}

TEST_F(RunTest, MaximumInAnotherFormEndsTheSweep) {
    RunParameters p = params(kEightRecords);
    run(p);
    const std::string reference = readFile(p.outputPath);
    // Each form parses to the same number as the default maximum, so the sweep stops at the same
    // point and the bytes match the default run.
    for (const char* form : {"12.0", "1.2E1", " 12 ", "+12", "12."}) {
        SCOPED_TRACE(form);
        p.pH_max = form;
        RunOutcome outcome = run(p);
        EXPECT_EQ(outcome.status, RunOutcome::Status::Done);
        EXPECT_EQ(readFile(p.outputPath), reference);
    }
}

// pe 30 to 31 lies wholly outside the band: no copies are written, only the tail, and the done box
// still shows.
TEST_F(RunTest, NoPointInTheBandLeavesOnlyTheTail) {
    RunParameters p = params(kEightRecords);
    p.pe_min = "30";
    p.pe_max = "31";
    run(p);
    expectDone();
    EXPECT_EQ(readFile(p.outputPath), "SELECTED_OUTPUT\r\n-file out.sel\r\nEND\r\n");
}

// Every refusal: its boxes in order, and an existing output keeps its bytes.
TEST_F(RunTest, RefusalsTouchNothing) {
    // change edits the default parameters. messages holds one regular expression for each expected
    // error box, in order.
    struct Case {
        const char* name;
        void (*change)(RunParameters&, const TempDir&);
        std::vector<std::string> messages; // regular expressions, one box each
    };
    const std::vector<Case> cases = {
        {"all four checks, in order",
         [](RunParameters& p, const TempDir&) {
             p.pH_min = "12";
             p.pH_max = "2";
             p.pe_min = "5";
             p.pe_max = "5";
             // An empty template path and a wildcard output path count as missing. All four
             // problems are reported together, the range checks first.
             p.templatePath = "";
             p.outputPath = "*.*";
         },
         {"pH_min >=pH_max", "pe_min >=pe_max", "In_File missing", "Out_File missing"}},
        {"range fields that are no numbers",
         [](RunParameters& p, const TempDir&) {
             p.pH_min = "abc";
             // 1e999 parses but overflows a double, so it gets its own message rather than "not a
             // number".
             p.pe_max = "1e999";
             p.templatePath = "*.*";
         },
         {"pH_min is \"abc\", which is not a number.*",
          "pe_max is \"1e999\", a number too large or too small.*", "In_File missing"}},
        {"steps that do not move up",
         [](RunParameters& p, const TempDir&) {
             p.pH_delta = "0";
             p.pe_delta = "-1";
         },
         {"pH_delta is \"0\"; the step must be greater than 0.*",
          "pe_delta is \"-1\"; the step must be greater than 0.*"}},
        {"a step that is no number",
         [](RunParameters& p, const TempDir&) { p.pe_delta = "1,5"; },
         {"pe_delta is \"1,5\", which is not a number.*"}},
        {"a maximum the sweep jumps over",
         [](RunParameters& p, const TempDir&) {
             // Starting from 2 in steps of 2, the sweep visits 10 and then 12 and never equals 11,
             // so the maximum is refused.
             p.pH_max = "11";
             p.pH_delta = "2";
         },
         {"pH_max is \"11\", which the pH sweep from 2 in steps of 2 does not meet: it passes 10 "
          "and then 12.*"}},
        {"a grid PHREEQC cannot number",
         [](RunParameters& p, const TempDir&) {
             // With these steps there are 1,000,001 pH values from 2 to 12 and 20,001 pe values.
             // Their product, 20,001,020,001, is more than PHREEQC can number.
             p.pH_delta = "0.00001";
             p.pe_delta = "0.001";
         },
         {"The grid has 20,001,020,001 points \\(1,000,001 pH values times 20,001 pe "
          "values\\).*"}},
        {"the template is the output",
         [](RunParameters& p, const TempDir& d) {
             // Changing the working folder makes "./out.pqi" and "out.pqi" name the same file. The
             // folder is restored after runGeneration for every case.
             std::filesystem::current_path(d.path());
             p.templatePath = "./out.pqi";
             p.outputPath = "out.pqi";
         },
         {"The template and the output are the same file .*"}},
        {"a missing template",
         [](RunParameters& p, const TempDir& d) { p.templatePath = d.file("none.pqi"); },
         {"Cannot read the template file .*none.pqi\": No such file or directory.*"}},
        {"a folder as template",
         [](RunParameters& p, const TempDir& d) { p.templatePath = d.path().string(); },
         {"Cannot read the template file .*: Is a directory.*"}},
        {"an empty template",
         [](RunParameters& p, const TempDir& d) { p.templatePath = d.write("empty.pqi", ""); },
         {"The template file .*empty.pqi\" is empty.*"}},
        {"a template of 501 lines",
         [](RunParameters& p, const TempDir& d) {
             // Two marker lines and 499 filler lines make 501 lines, one over the limit.
             std::string text = "SOLUTION\nSELECTED_OUTPUT\n";
             for (int i = 0; i < 499; ++i)
                 text += "x\n";
             p.templatePath = d.write("long.pqi", text);
         },
         {"The template file .* has more than 500 lines.*"}},
        {"no SELECTED_OUTPUT",
         [](RunParameters& p, const TempDir& d) {
             // "selected_outputs" does not count as the SELECTED_OUTPUT marker.
             p.templatePath = d.write("nosel.pqi", "SOLUTION\npH 7\nselected_outputs\nEND\n");
         },
         {"The template file .* has no SELECTED_OUTPUT line after its first line.*"}},
        {"SELECTED_OUTPUT only as the first line",
         [](RunParameters& p, const TempDir& d) {
             // A SELECTED_OUTPUT on the first line does not count: the marker must come after it.
             p.templatePath = d.write("first.pqi", "SELECTED_OUTPUT\nSOLUTION\npH 7\nEND\n");
         },
         {"The template file .* has no SELECTED_OUTPUT line after its first line.*"}},
    };
    const auto cwd = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        RunParameters p;
        p.templatePath = d.write("template.pqi", kEightRecords);
        // The output already holds bytes, so each refusal can be shown to leave them unchanged.
        p.outputPath = d.write("out.pqi", "precious bytes\n");
        c.change(p, d);
        sink.boxes.clear();
        // Should any box ask a question, answering Cancel must still end in Refused and change
        // nothing.
        sink.answer = Button::Cancel; // Cancel in a box changes nothing
        RunOutcome outcome = runGeneration(p, table, headEnd, sink);
        // Restored before any ASSERT can leave the loop, so no later case runs inside a removed
        // temporary folder.
        std::filesystem::current_path(cwd);
        EXPECT_EQ(outcome.status, RunOutcome::Status::Refused);
        ASSERT_EQ(sink.boxes.size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(sink.boxes[i].title, "Error");
            EXPECT_TRUE(std::regex_match(sink.boxes[i].text, std::regex(c.messages[i])))
                << sink.boxes[i].text;
        }
        EXPECT_EQ(readFile(d.file("out.pqi")), "precious bytes\n");
    }
}

// The first run leaves headEnd at 5. The second template has no SELECTED_OUTPUT, and the run must
// refuse rather than fall back on the 5 it was handed.
TEST_F(RunTest, HeadEndOfAnEarlierRunIsNeverUsed) {
    RunParameters p = params(kEightRecords);
    run(p);
    EXPECT_EQ(headEnd, 5);
    p.templatePath = dir.write("nosel.pqi", "SOLUTION\npH 7\npe 4\nEND\n");
    dir.write("out.pqi", "kept\n");
    EXPECT_EQ(run(p).status, RunOutcome::Status::Refused);
    EXPECT_EQ(readFile(p.outputPath), "kept\n");
}

// A dry run gives the same admitted count as the default run, but shows no box and creates no
// file.
TEST_F(RunTest, DryRunCountsAndWritesNothing) {
    RunParameters p = params(kEightRecords);
    RunOptions options;
    options.dryRun = true;
    RunOutcome outcome = run(p, options);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Done);
    EXPECT_EQ(outcome.counts.admitted, 188);
    EXPECT_TRUE(sink.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(p.outputPath));
}

// pe -4 to a billion: the run writes the 42 points of the band's 22 rows at once, not after
// stepping through a billion rows (the test's time limit stops that). Progress still counts the
// whole grid and ends with it.
TEST_F(RunTest, RowsOutsideTheBandCostNothing) {
    // pH 2 and 3 give two columns, and pe from -4 to a billion in steps of 1 gives 1,000,000,005
    // rows, so the progress total is their product.
    RunParameters p = params(kEightRecords);
    p.pH_max = "3";
    p.pe_max = "1000000000";
    RunOptions options;
    std::vector<std::int64_t> done;
    options.progress = [&](std::int64_t d, std::int64_t total) {
        EXPECT_EQ(total, 2 * 1000000005LL);
        done.push_back(d);
        return true;
    };
    const RunOutcome outcome = run(p, options);
    EXPECT_EQ(outcome.status, RunOutcome::Status::Done);
    EXPECT_EQ(outcome.counts.admitted, 42);
    const std::string out = readFile(p.outputPath);
    EXPECT_EQ(matching(out, "SOLUTION").size(), 42u);
    // pe 19 is row 23 counting from pe -4, and pH 2 is the first of two columns, so its number is
    // 23 × 2 + 1 = 47.
    EXPECT_EQ(matching(out, "SOLUTION").back(), "SOLUTION  47 "); // pe 19 at pH 2
    ASSERT_EQ(done.size(), 23u); // each row written, then the whole grid
    EXPECT_EQ(done.back(), 2 * 1000000005LL);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
}

// The size the run knows before writing is the size of what it writes, to the byte, whichever
// lines the template holds and whatever the numbers' forms.
TEST_F(RunTest, OutputSizeIsKnownExactlyBeforeWriting) {
    struct Case {
        const char* name;
        std::string templateBytes;
        RunParameters fields;
    };
    // Fine steps whose pe values lie below 10^-4 in size. They test that the size computed in
    // advance matches the way such small values are printed.
    RunParameters fine;
    fine.pH_min = "-0.5";
    fine.pH_max = "14.25";
    fine.pH_delta = "0.05";
    fine.pe_min = "-0.0002";
    fine.pe_max = "0.0003";
    fine.pe_delta = "0.00001";
    const Case cases[] = {
        {"defaults", kEightRecords, {}},
        {"fine steps, values below 10^-4", kEightRecords, fine},
        {"SOLUTION, pH and pe lines in the tail too",
         "t\nSOLUTION\npH 1\npe 1\nSELECTED_OUTPUT\nSOLUTION 500\npH 7\npe 4\nEND", fine},
        {"lone CRs, a long tail",
         "t\rSOLUTION\rpH 1\rpe 1\rSELECTED_OUTPUT\r" + std::string(5000, 'x'),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunParameters p = c.fields;
        p.templatePath = dir.write("template.pqi", c.templateBytes);
        p.outputPath = dir.file("out.pqi");
        RunOptions options;
        std::uint64_t told = 0;
        // sized is called with the byte count before the output is written. It must equal both the
        // reported outputBytes and the file's real size.
        options.sized = [&](std::uint64_t bytes) { told = bytes; };
        const RunOutcome outcome = run(p, options);
        ASSERT_EQ(outcome.status, RunOutcome::Status::Done);
        EXPECT_EQ(outcome.outputBytes, std::filesystem::file_size(p.outputPath));
        EXPECT_EQ(told, outcome.outputBytes);
    }
}

TEST_F(RunTest, CancelledRunKeepsTheOldOutput) {
    // Stopped while writing (progress), before the template is read, and after the last byte is
    // written but before the output replaces the old one.
    enum class When { Writing, BeforeReading, BeforeReplacing };
    // Three stop points: progress returns false on its third call; cancelled is true before the
    // template is read; or cancelled becomes true once progress has run, after the last byte.
    for (When when : {When::Writing, When::BeforeReading, When::BeforeReplacing}) {
        SCOPED_TRACE(static_cast<int>(when));
        RunParameters p = params(kEightRecords);
        dir.write("out.pqi", "old output\n");
        RunOptions options;
        int calls = 0;
        options.progress = [&](std::int64_t done, std::int64_t total) {
            EXPECT_LE(done, total);
            ++calls;
            return when != When::Writing || calls < 3;
        };
        options.cancelled = [&] {
            // In the BeforeReplacing case, progress having been called (calls above 0) means
            // writing has begun, so cancelling then happens after the write.
            return when == When::BeforeReading || (when == When::BeforeReplacing && calls > 0);
        };
        EXPECT_EQ(run(p, options).status, RunOutcome::Status::Cancelled);
        // Each cancellation shows a single message box naming the output.
        ASSERT_EQ(sink.boxes.size(), 1u);
        EXPECT_EQ(sink.boxes[0], (Box{"The run was cancelled; nothing was written to \"" +
                                          p.outputPath + "\", which was left as it was.",
                                      "Message"}));
        EXPECT_EQ(readFile(p.outputPath), "old output\n");
        // No temporary file is left behind after a cancelled run.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.pqi", "template.pqi"}));
    }
}

// Ranges of admitted points: consecutive ranges written one after the other give the head copies
// of the whole grid byte for byte, wherever a range starts (inside a row, before the band in its
// row, on a row without points) and whatever its length.
TEST(WriterRange, ConsecutiveRangesGiveTheWholeGrid) {
    TempDir dir;
    TemplateTable table;
    // Builds the head pattern directly from kEightRecords, the same steps runGeneration takes,
    // without any run parameters.
    const ReadResult read = readRecords(kEightRecords, table);
    HeadEnd headEnd = 0;
    const TemplateMarkers markers = scanMarkers(table, read.recordCount, headEnd);
    const HeadPattern head(table, markers, headEnd);
    // pH 0 to 14 and pe -20 to 24: rows below and above the band hold no point at all.
    const Grid grid{*Axis::make(0, 14, 2).axis, *Axis::make(-20, 24, 2).axis};
    const std::int64_t admitted = countGrid(grid).admitted;

    // Writes one range through an AtomicOutput (open, writeGrid, commit) and returns the bytes. An
    // empty range writes the whole grid.
    auto write = [&](const PointRange& range) {
        AtomicOutput out(dir.file("part.pqi"));
        EXPECT_TRUE(out.open());
        EXPECT_EQ(writeGrid(grid, head, out, {}, range), WriteStatus::Done);
        EXPECT_TRUE(out.commit());
        return readFile(dir.file("part.pqi"));
    };
    const std::string whole = write({});

    // Where each admitted point lies, from the sweep itself.
    std::vector<PointRange> starts;
    // Records the row and column of every admitted point in sweep order. The count is set per
    // range later.
    sweepRows(grid, [&](const RowSpan& span) {
        for (std::int64_t i = span.first; i <= span.last; ++i)
            starts.push_back({span.row, i, 0});
        return true;
    });
    ASSERT_EQ(static_cast<std::int64_t>(starts.size()), admitted);

    // The sizes include ranges of 1, ranges that do not divide the point count, and ranges that
    // reach past the last point. A range past the end just stops with the grid.
    for (const std::int64_t size : {std::int64_t{1}, std::int64_t{7}, std::int64_t{8}, admitted - 1,
                                    admitted, admitted + 5}) {
        std::string joined;
        for (std::int64_t k = 0; k < admitted; k += size) {
            PointRange range = starts[static_cast<std::size_t>(k)];
            range.count = size;
            joined += write(range);
        }
        EXPECT_EQ(joined, whole) << "ranges of " << size;
    }
    // A start before the band's points in its row, or on a row without any, moves on to the next
    // admitted point.
    EXPECT_EQ(write({0, 0}), whole);
    // Column 0 of the row holding the 21st admitted point, against that row's first admitted
    // point, both with count 3. Equal bytes show that a start before the points of a row moves
    // forward to them.
    PointRange fromRowStart{starts[20].row, 0, 3};
    PointRange fromPoint = starts[static_cast<std::size_t>(
        std::find_if(starts.begin(), starts.end(),
                     [&](const PointRange& s) { return s.row == starts[20].row; }) -
        starts.begin())];
    fromPoint.count = 3;
    EXPECT_EQ(write(fromRowStart), write(fromPoint));
    // The top row, pe 24, holds no admitted point, so nothing is written.
    EXPECT_EQ(write({grid.pe.count() - 1, 0}), ""); // the top row lies above the band
    EXPECT_EQ(write({0, 0, 0}), "");
}

// A grid limited to some of its points (a level of a refined run) writes each point's copy byte
// for byte as the whole grid writes it, its solution number the whole grid's; ranges of it, as
// the parts cut it, follow one another; a solution number finds its segment again.
TEST(WriterRange, LimitedGridWritesThePointsAsTheWholeGridDoes) {
    TempDir dir;
    TemplateTable table;
    const ReadResult read = readRecords(kEightRecords, table);
    HeadEnd headEnd = 0;
    const TemplateMarkers markers = scanMarkers(table, read.recordCount, headEnd);
    const HeadPattern head(table, markers, headEnd);
    // pH 0 to 14 in steps of 0.5 gives 29 columns, and pe -20 to 24 in steps of 1 gives 45 rows.
    const Grid whole{*Axis::make(0, 14, 0.5).axis, *Axis::make(-20, 24, 1).axis};
    auto write = [&](const Grid& grid, const PointRange& range) {
        AtomicOutput out(dir.file("part.pqi"));
        EXPECT_TRUE(out.open());
        EXPECT_EQ(writeGrid(grid, head, out, {}, range), WriteStatus::Done);
        EXPECT_TRUE(out.commit());
        return readFile(dir.file("part.pqi"));
    };
    // The whole grid's copy of each solution.
    std::map<std::int64_t, std::string> copies;
    // Each admitted point is written alone, with count 1, and keyed by its whole-grid solution
    // number.
    sweepRows(whole, [&](const RowSpan& span) {
        for (std::int64_t i = span.first; i <= span.last; ++i)
            copies[solutionNumber(whole, span.row, i)] = write(whole, {span.row, i, 1});
        return true;
    });
    // Runs of neighbours and lone points, on rows far apart.
    std::vector<std::int64_t> chosen;
    // The map iterates in ascending order, so chosen is sorted, which binary_search below relies
    // on. For example 14, 15 and 16 are chosen because n % 7 < 3, and 22 because n % 11 == 0.
    for (const auto& [solution, copy] : copies)
        if (solution % 7 < 3 || solution % 11 == 0)
            chosen.push_back(solution);
    Grid limited = whole;
    // The limited grid keeps the whole grid's axes and adds the segments built from the chosen
    // numbers.
    limited.segments = std::make_shared<const std::vector<Segment>>(segmentsOf(whole, chosen));
    std::string expected;
    for (const std::int64_t solution : chosen)
        expected += copies[solution];
    // Writing the limited grid must give exactly the chosen points' whole-grid copies, in order
    // and with the same numbers.
    EXPECT_EQ(write(limited, {}), expected);

    std::vector<PointRange> starts;
    std::vector<std::int64_t> swept;
    // Sweeping the limited grid must visit exactly the chosen solutions, in the same order.
    sweepRows(limited, [&](const RowSpan& span) {
        for (std::int64_t i = span.first; i <= span.last; ++i) {
            starts.push_back({span.row, i, 0});
            swept.push_back(solutionNumber(limited, span.row, i));
        }
        return true;
    });
    EXPECT_EQ(swept, chosen);
    std::string joined;
    // Ranges of five, each starting at every fifth admitted point, must join up to the whole
    // limited output.
    for (std::size_t k = 0; k < starts.size(); k += 5) {
        PointRange range = starts[k];
        range.count = 5;
        joined += write(limited, range);
    }
    EXPECT_EQ(joined, expected);
    // indexOfSolution must map each chosen number back to the row and column the sweep found for
    // it.
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const GridIndex at = indexOfSolution(limited, chosen[k]);
        EXPECT_EQ(at.row, starts[k].row);
        EXPECT_EQ(at.column, starts[k].column);
    }
    // A solution the limited grid does not hold lies in no segment.
    for (const auto& [solution, copy] : copies) {
        // Any number outside the limited grid must report column -1.
        if (!std::binary_search(chosen.begin(), chosen.end(), solution)) {
            EXPECT_EQ(indexOfSolution(limited, solution).column, -1) << solution;
        }
    }
}
