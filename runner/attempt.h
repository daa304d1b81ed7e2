// One PHREEQC run in a part and how it ended: the whole part, or after PHREEQC stopped on a
// solution the rest of it; read from its done record, its screen output and its selected output
// files.
#pragma once

#include "grid.h"
#include "writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phpegen::runner {

// One PHREEQC run in a part: the whole part (in the part folder) or, after PHREEQC stopped on a
// solution, the rest of it (in after-N).
struct Attempt {
    std::string folder;
    PointRange range; // its first point and its number of points
};

// How a finished PHREEQC run ended, from its done record and its screen output.
struct AttemptResult {
    enum class Kind {
        NotRun,   // no done record: not run, or stopped before it ended
        Complete, // every solution computed
        Stopped,  // PHREEQC stopped on one solution: those before it computed
        Failed    // PHREEQC failed without naming a solution (bad input, a crash)
    };
    Kind kind = Kind::NotRun;
    std::string exit;                // how PHREEQC ended, in words
    std::int64_t stoppedAt = 0;      // Stopped: the solution's number
    std::int64_t computed = 0;       // its solutions before the one it stopped on
    std::vector<std::string> errors; // PHREEQC's ERROR lines
    // As recorded: the checksums of the input, the PHREEQC program and the database ("none" for
    // PHREEQC's own) of the run.
    std::string input;
    std::string program;
    std::string database;
};

AttemptResult analyseAttempt(const Grid& grid, const Attempt& attempt);

// The pH and pe of a solution number of the grid.
struct SolutionPoint {
    double pH = 0.0;
    double pe = 0.0;
};
SolutionPoint pointOf(const Grid& grid, std::int64_t solution);

// The attempt after this one stopped on its solution: the rest of the part.
Attempt continuation(const Grid& grid, const Attempt& stopped, const AttemptResult& result,
                     const std::string& partFolder);

// Whether the selected output files of an attempt hold the rows it must: a header line, then
// rows whole rows, exactly that many, or at least that many with atLeast (a run PHREEQC stopped
// on a solution, whose rows after those are not taken). With rows 0 and atLeast a missing file
// is no fault. Empty when they do; else what is wrong, naming the file by its name in the folder.
std::string checkResultRows(const std::string& folder, const std::vector<std::string>& names,
                            std::int64_t rows, bool atLeast);

// Whether the first range.count rows of an attempt's selected output files are those of its
// solutions, in order: where a file's first column is PHREEQC's solution number (soln), each row
// must name the next solution of range on grid. Empty when they are (or a file has no such
// column); else what is wrong, naming the file by its name in the folder and the row's line.
std::string checkRowSolutions(const Grid& grid, const std::string& folder,
                              const std::vector<std::string>& names, const PointRange& range);
} // namespace phpegen::runner
