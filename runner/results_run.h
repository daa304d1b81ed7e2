// The run behind a joined results file: the run folder beside it whose manifest names the file as
// one of its selected outputs, its grid (in its band), its database, and the solutions that did
// not converge (the failures file of its output). For drawing the results as the run asked for.
#pragma once

#include "diagram.h"
#include "grid.h"
#include "join.h"
#include "results_database.h"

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
    std::vector<std::string> notes; // what could not be read, in words
};

// Looks in the results' folder for run folders (a folder holding phpegen's manifest) whose output
// lies there and whose selected outputs include the results' name; of several, the one whose
// manifest was written last.
ResultsRun findResultsRun(const std::string& resultsPath);

// The temperature of results that give none themselves (no temp column): the one their run
// folder records, else that of the template at templatePath (empty: none given), with a note that
// says so; nothing where neither is known. A template that cannot be read gives its error.
struct ResultsTemperature {
    std::optional<double> celsius;
    std::string note;  // where the template's is taken
    std::string error; // the template cannot be read, or its temp is no temperature
};
ResultsTemperature resultsTemperature(const ResultsRun& run, const std::string& templatePath);

// What a diagram of results takes from the run behind them, found with one look at the results'
// folder: the database for the minerals' formulas (the run's, else the one the front end gives,
// else PHREEQC_DATABASE: chooseRunDatabase) into request.databasePath; the grid of the run folder
// beside them, else rangesGrid (range options given on purpose), else none; its failures; the
// database for water's lines: the one the run was given where it can be read, else
// bandDatabase, else the one chosen for the minerals; and the temperature for results without a
// temp column: the one the run folder records, else that of the template at templatePath (empty:
// none given). What could not be read goes into the request's notes; what the database choice
// notes is returned with it, for the front end to show.
struct ResultsSources {
    std::string database = {}; // given by the front end; empty: none
    std::string databaseName =
        {}; // how the front end names it: "--database", "the PHREEQC settings"
    std::optional<std::string> bandDatabase = {};
    std::optional<Grid> rangesGrid = {};
    std::string templatePath = {};
};
DatabaseChoice addResultsRun(const std::string& resultsPath, const ResultsSources& sources,
                             results::DiagramRequest& request);

} // namespace phpegen::runner
