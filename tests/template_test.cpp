/*
 * Tests for reading a template's bytes into numbered records and for finding keyword markers in
 * them. readRecords fills a TemplateTable, indexed from 1, and returns a status and a record
 * count. scanMarkers then walks records 1 to that count, recording the last SOLUTION, pH, pe and
 * SELECTED_OUTPUT lines and setting a head end passed by reference.
 */
#include "template_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace phpegen;

namespace {

// Returns records 1 to recordCount in order, so a test can compare whole lists; a status other
// than Ok fails the test but still returns what was read.
std::vector<std::string> records(std::string_view bytes) {
    TemplateTable table;
    ReadResult r = readRecords(bytes, table);
    EXPECT_EQ(r.status, ReadStatus::Ok);
    std::vector<std::string> out;
    for (int p = 1; p <= r.recordCount; ++p)
        out.push_back(table[p]);
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(ReadRecords, OneRecordPerLineInEveryLineEndStyle) {
    EXPECT_EQ(records("a\r\nb\r\n"), (Lines{"a", "b"}));
    EXPECT_EQ(records("a\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(records("a\rb\r"), (Lines{"a", "b"}));
    // Three line end styles appear: CR LF counts as one end, while a lone CR or a lone LF is each
    // an end on its own.
    EXPECT_EQ(records("a\nb"), (Lines{"a", "b"})); // a last line without an end is a record
    // The line of two blanks becomes an empty record because indentation is stripped, as the next
    // test shows.
    EXPECT_EQ(records("a\n\n  \nb"), (Lines{"a", "", "", "b"}));
    // Two CRs in a row are two ends, so an empty record lies between a and b.
    EXPECT_EQ(records("a\r\rb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(records(""), Lines{});
    // Empty text has no records, but a single line end closes one empty record.
    EXPECT_EQ(records("\n"), Lines{""});
}

// Only leading blanks and tabs are dropped; trailing blanks, quotes and any other byte stay in the
// record.
TEST(ReadRecords, KeepsEveryByteButTheIndentation) {
    EXPECT_EQ(records("    10 PUNCH MOL(\"Fe+2\"), MOL(\"Fe+3\")  \n"),
              Lines{"10 PUNCH MOL(\"Fe+2\"), MOL(\"Fe+3\")  "});
    EXPECT_EQ(records(" \t pH 7\n\tpe 4\n"), (Lines{"pH 7", "pe 4"}));
    // The explicit length 9 keeps the NUL byte and the rest of the line; without it the view would
    // end at the NUL. The record holds the 8 bytes before the newline.
    EXPECT_EQ(records(std::string_view("x\0y\xe9\xff,\"z\n", 9)),
              Lines{std::string("x\0y\xe9\xff,\"z", 8)});
}

// 500 lines, each ending in a newline, give exactly 500 records. One more newline makes an empty
// 501st record, which reading reports as TooLong.
TEST(ReadRecords, HoldsAtMostFiveHundredRecords) {
    std::string text;
    for (int i = 1; i <= 500; ++i)
        text += "line " + std::to_string(i) + "\n";
    TemplateTable table;
    ReadResult r = readRecords(text, table);
    EXPECT_EQ(r.status, ReadStatus::Ok);
    EXPECT_EQ(r.recordCount, 500);
    EXPECT_EQ(table[500], "line 500");
    text += "\n";
    EXPECT_EQ(readRecords(text, table).status, ReadStatus::TooLong);
}

// The cases show a keyword matching in any case only when the record ends after it or continues
// with a blank, tab or '='. Letters, digits or an underscore after it, as in PHASES, pH7 or
// SOLUTION_SPREAD, mean no match.
TEST(Markers, WholeKeywordsInAnyCase) {
    struct Case {
        const char* record;
        const char* keyword;
        bool match;
    };
    const Case cases[] = {
        {"pH", "PH", true},
        {"pH 7", "PH", true},
        {"PH\t7", "PH", true},
        {"ph=7", "PH", true},
        {"PHASES", "PH", false},
        {"pH7", "PH", false},
        {"p", "PH", false},
        {"pe 4", "PE", true},
        {"Pe", "PE", true},
        {"pe_x", "PE", false},
        {"SOLUTION 1", "SOLUTION", true},
        {"solution", "SOLUTION", true},
        {"SOLUTION_SPECIES", "SOLUTION", false},
        {"SOLUTION_MASTER_SPECIES", "SOLUTION", false},
        {"SOLUTION_SPREAD", "SOLUTION", false},
        {"SOLUTION1", "SOLUTION", false},
        {"SELECTED_OUTPUT 1", "SELECTED_OUTPUT", true},
        {"selected_output", "SELECTED_OUTPUT", true},
        {"SELECTED_OUTPUTS", "SELECTED_OUTPUT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(isMarker(c.record, c.keyword), c.match);
    }
}

// SOLUTION is at records 2 and 5, and pH at 3 and 6, so the later ones win: 5 and 6. pe appears
// only at 4. PHASES and SOLUTION_SPECIES match neither keyword. SELECTED_OUTPUT at 9 puts the head
// end at 9 - 1 = 8.
TEST(Markers, LastMatchWinsAndHeadEndFollowsSelectedOutput) {
    TemplateTable table;
    const int n = readRecords("TITLE x\n"
                              "SOLUTION 1\n"
                              "  pH 7\n"
                              "  pe 4\n"
                              "SOLUTION 2\n"
                              "\tpH 8 charge\n"
                              "PHASES\n"
                              "SOLUTION_SPECIES\n"
                              "SELECTED_OUTPUT\n"
                              "END\n",
                              table)
                      .recordCount;
    HeadEnd headEnd = 0;
    TemplateMarkers m = scanMarkers(table, n, headEnd);
    EXPECT_EQ(m.solutionLine, 5);
    EXPECT_EQ(m.phLine, 6);
    EXPECT_EQ(m.peLine, 4);
    EXPECT_EQ(m.selectedOutputLine, 9);
    EXPECT_EQ(headEnd, 8);

    // A scan that meets no SELECTED_OUTPUT leaves headEnd alone and says so.
    const int n2 = readRecords("SOLUTION\npH 7\n", table).recordCount;
    TemplateMarkers m2 = scanMarkers(table, n2, headEnd);
    EXPECT_EQ(m2.selectedOutputLine, kNoLine);
    EXPECT_EQ(headEnd, 8);
}
