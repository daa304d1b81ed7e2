// Which PHREEQC database a diagram of joined results counts its minerals' atoms with: the one the
// run used, as its run folder records it, else the one given, else PHREEQC_DATABASE.
#pragma once

#include "run_folder.h"

#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

// The run folder whose joined results a selected output file is: a NAME.run folder beside the
// file (or a folder or two above it, for a -file in a folder) whose manifest lists the file among
// its selected outputs. Nothing when there is none.
struct ResultsRun {
    std::string runFolder;
    Manifest manifest;
};
std::optional<ResultsRun> runOfResults(const std::string& resultsPath);

struct DatabaseChoice {
    std::string path; // empty: none known
    std::string from; // where it came from, in words
    std::vector<std::string> notes;
};

// The database for the results: the run's (a relative path is taken from the working folder,
// else from the folder of the run's output), else given (named by givenName: "--database"),
// else the PHREEQC_DATABASE environment variable. A recorded database that is not found is passed
// over with a note.
DatabaseChoice chooseResultsDatabase(const std::string& resultsPath, const std::string& given,
                                     const std::string& givenName);

} // namespace phpegen::runner
