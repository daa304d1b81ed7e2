// The run behind a joined results file: the run folder beside it whose manifest names the file as
// one of its selected outputs, its grid (in its band), its database, and the solutions that did
// not converge (the failures file of its output). For drawing the results as the run asked for.
#pragma once

#include "grid.h"
#include "join.h"

#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

struct ResultsRun {
    std::string runFolder;    // empty: no run folder beside the results names them
    std::optional<Grid> grid; // the grid of its ranges, in its band
    // A refined run's levels beyond the first (0: none); grid is then its finest grid.
    int refineLevels = 0;
    std::string database;    // as the run recorded it; may be empty
    std::string databaseSum; // its checksum then; empty when not recorded
    // The temperature of the run's solutions in degrees Celsius, as its manifest records it;
    // none in run folders written before it was recorded.
    std::optional<double> temperature;
    std::vector<Failure> failures; // from its failures file, when there is one
    std::string failuresFile;
    std::string output;              // the run's output, beside the results
    std::vector<std::string> joined; // its joined results files, beside the results
    std::vector<std::string> notes;  // what could not be read, in words
};

// Looks in the results' folder for run folders (a folder holding phpegen's manifest) whose output
// lies there and whose selected outputs include the results' name; of several, the one whose
// manifest was written last.
ResultsRun findResultsRun(const std::string& resultsPath);

// What writing path would replace of the run behind the results (its output, its joined results,
// its failures file, any file in its run folder) or of the template given (empty: none), in
// words for a message ("the run's output \"g.pqi\""); links are followed. Empty when nothing.
std::string runFileAt(const ResultsRun& run, const std::string& templatePath,
                      const std::string& path);

// The temperature of results that give none themselves (no temp column): the one their run
// folder records, else that of the template at templatePath (empty: none given), with a note that
// says so; nothing where neither is known. A template that cannot be read gives its error.
struct ResultsTemperature {
    std::optional<double> celsius;
    std::string note;  // where the template's is taken
    std::string error; // the template cannot be read, or its temp is no temperature
};
ResultsTemperature resultsTemperature(const ResultsRun& run, const std::string& templatePath);

} // namespace phpegen::runner
