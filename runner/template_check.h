// What a template means for a run in parts: the selected output files its PHREEQC run writes, and
// whether parts can compute it at all. Read as PHREEQC reads its input: keywords in any letter
// case, '#' comments, ';' between two logical lines, options such as -file abbreviated.
#pragma once

#include "template_table.h"

#include <string>
#include <vector>

namespace phpegen::runner {

struct PartsTemplate {
    // The relative names of the selected output files, in the order their blocks come; each part
    // writes them in its own working folder, and the join writes them beside the output.
    std::vector<std::string> selectedOutputs;
    // For each of them, the line that names it: its -file line, else its SELECTED_OUTPUT line.
    std::vector<int> selectedOutputLines;
    // The files the template reads besides its database given to PHREEQC: the files it includes
    // and the database its DATABASE line names, as written there.
    std::vector<std::string> readFiles;
    // Empty when parts compute the template exactly; else why not, naming the line and what to
    // change.
    std::string refusal;
};

// Records 1 to recordCount of the table; the head ends at headEnd. databaseSetting names where a
// person gives the database, for the messages: "--database", or the window's settings.
PartsTemplate inspectTemplate(const TemplateTable& table, int recordCount, HeadEnd headEnd,
                              const std::string& databaseSetting = "--database");

} // namespace phpegen::runner
