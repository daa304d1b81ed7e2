// What a template means for parts: the selected output files PHREEQC writes, and what parts
// cannot compute exactly.
#include "template_check.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace phpegen;
using namespace phpegen::runner;
using namespace phpegen::test;
namespace fs = std::filesystem;

// Each tail follows the same three-record head. The cases show a -file option matched in any case,
// abbreviated or without its dash, a name with a blank kept whole, text after # or ; dropped, a
// block without -file named by its number, and -filename not taken as -file.
TEST(TemplateCheck, NamesTheSelectedOutputFilesAsPhreeqcDoes) {
    struct Case {
        std::string tail; // after the head's SOLUTION block
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"SELECTED_OUTPUT\n-file fe.sel\nEND\n", {"fe.sel"}},
        {"SELECTED_OUTPUT\nEND\n", {"selected_output_1.sel"}},
        {"selected_output 3\n  -FI   three.sel   # comment\nEND\n", {"three.sel"}},
        {"SELECTED_OUTPUT\nfile plain.sel\nEND\n", {"plain.sel"}},
        {"SELECTED_OUTPUT 2\n-f two.sel; -pH\nUSER_PUNCH\n10 PUNCH 1\nEND\n", {"two.sel"}},
        {"SELECTED_OUTPUT 1\n-file a b.sel\nSELECT_OUT 2\nEND\n",
         {"a b.sel", "selected_output_2.sel"}},
        // Block 1 read again keeps its file; a title line that looks like an option is no option.
        {"SELECTED_OUTPUT\n-file one.sel\nSELECTED_OUTPUT\n-reset false\nTITLE x\n-file "
         "no.sel\nEND\n",
         {"one.sel"}},
        {"SELECTED_OUTPUT\n-file results/fe.sel\nEND\nEND\n# done\n", {"results/fe.sel"}},
        {"SELECTED_OUTPUT\n-filename x.sel\nEND\n", {"selected_output_1.sel"}},
    };
    for (const Case& c : cases) {
        TemplateTable table;
        // The head always ends at record 3, the pe line, which is why 3 is passed as the head end
        // below.
        const std::string tpl = "SOLUTION 1\npH 7\npe 4\n" + c.tail;
        const int records = readRecords(tpl, table).recordCount;
        const PartsTemplate t = inspectTemplate(table, records, 3);
        EXPECT_EQ(t.selectedOutputs, c.names) << c.tail;
        // An empty refusal means the template is accepted for parts.
        EXPECT_EQ(t.refusal, "") << c.tail;
    }
}

// Each case gives a template, the record its head ends on, and one piece of the expected refusal;
// find checks only that piece, so the full message may say more.
TEST(TemplateCheck, RefusesWhatPartsCannotComputeExactly) {
    struct Case {
        std::string tpl;
        int headEnd;
        std::string says;
    };
    const Case cases[] = {
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\n-file /tmp/fe.sel\nEND\n", 3,
         "writes to \"/tmp/fe.sel\" (line 5), a full path"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\n-file ../fe.sel\nEND\n", 3,
         "outside the folder PHREEQC runs in"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\nSOLUTION 2\nEND\n", 3,
         "a further simulation after END (line 5): its SOLUTION block (line 6)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\nuse solution 4; end\n", 3,
         "further simulation after END"},
        {"SOLUTION 1\npH 7\npe 4\nEND\nSELECTED_OUTPUT\nEND\n", 4, "head holds END (line 4)"},
        // A solution of the tail: computed once by one run, once in every part.
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nSOLUTION 500\npH 7\npe 4\nEND\n", 3,
         "tail holds a SOLUTION block (line 5) of its own, after SELECTED_OUTPUT: every part "
         "would compute it again"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nsolution_spread\npH\n7\nEND\n", 3,
         "tail holds a solution_spread block (line 5)"},
        {"DATABASE phreeqc.dat\nSOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n", 4,
         "names its database by the relative path \"phreeqc.dat\" (line 1)"},
        {"SOLUTION 1\npH 7\npe 4\nINCLUDE$ species.txt\nSELECTED_OUTPUT\nEND\n", 4,
         "includes the file \"species.txt\" by a relative path (line 4)"},
        // Blocks PHREEQC computes once in a simulation: once in every part.
        {"SOLUTION 1\npH 7\npe 4\nEQUILIBRIUM_PHASES 1\nCalcite 0 0\nSELECTED_OUTPUT\nEND\n", 5,
         "The template's EQUILIBRIUM_PHASES block (line 4) is computed once in a simulation"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nMIX 1\n1 0.5\nEND\n", 3,
         "The template's MIX block (line 5)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nreaction 1\nNaCl 1\nEND\n", 3,
         "reaction block (line 5)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nUSE solution 1\nEND\n", 3, "USE block (line 5)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nSOLUTION_MODIFY 1\nEND\n", 3,
         "SOLUTION_MODIFY block (line 5)"},
        {"SOLUTION 9\npH 7\nSOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n", 5,
         "head holds a second SOLUTION block (line 3, after line 1)"},
    };
    for (const Case& c : cases) {
        TemplateTable table;
        const int records = readRecords(c.tpl, table).recordCount;
        const PartsTemplate t = inspectTemplate(table, records, static_cast<HeadEnd>(c.headEnd));
        EXPECT_NE(t.refusal.find(c.says), std::string::npos) << c.tpl << "\n" << t.refusal;
    }
    // The database is given where the front end gives it.
    TemplateTable relative;
    const std::string db = "DATABASE phreeqc.dat\nSOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n";
    const int dbRecords = readRecords(db, relative).recordCount;
    // With no fourth argument, the message points to the --database option.
    EXPECT_NE(
        inspectTemplate(relative, dbRecords, 4)
            .refusal.find("leave the DATABASE line out and give the database with --database."),
        std::string::npos);
    // A fourth argument names the place to give the database instead, and the message uses that
    // text.
    EXPECT_NE(inspectTemplate(relative, dbRecords, 4, "PHREEQC \u203A Settings")
                  .refusal.find("give the database with PHREEQC \u203A Settings."),
              std::string::npos);
    // Absolute paths for the database and included files are fine.
    TemplateTable table;
    // Records: DATABASE 1, SOLUTION 2, pH 3, pe 4, INCLUDE$ 5, SELECTED_OUTPUT 6; the head ends at
    // 5 and so holds the INCLUDE$ line.
    const std::string tpl = "DATABASE /db/phreeqc.dat\nSOLUTION 1\npH 7\npe 4\nINCLUDE$ "
                            "/db/x\nSELECTED_OUTPUT\nEND\n";
    EXPECT_EQ(inspectTemplate(table, readRecords(tpl, table).recordCount, 5).refusal, "");
}
