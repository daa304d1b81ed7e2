// The exact join: every selected output file of the parts joined into one, header once and rows in
// solution order, without the row of a solution PHREEQC stopped on; those solutions listed in a
// small tab-separated file beside the results. When every solution converged, each joined file is
// byte for byte what one PHREEQC run on the single output writes. Streamed: memory stays flat.
#pragma once

#include "failures_file.h"
#include "grid.h"
#include "manifest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phpegen::runner {

struct JoinReport {
    std::int64_t total = 0;        // solutions of the grid
    std::int64_t computed = 0;     // in the joined results
    std::int64_t notComputed = 0;  // in parts not run or failed, or after a stop not run again
    std::vector<Failure> failures; // did not converge
    // One sentence for each part not run or failed and each file that could not be joined.
    std::vector<std::string> problems;
    std::vector<std::string> joined; // the files written
    std::string failuresFile;        // written too
    std::string error;               // a file could not be written

    bool allConverged() const {
        return error.empty() && problems.empty() && failures.empty() && computed == total;
    }
    // "N of M solutions computed; K did not converge"
    std::string summary() const;
};

// The checksums of the PHREEQC program and the database a run's parts must have been run with,
// as their done records give them. Empty: those most of the parts were run with.
struct RunSums {
    std::string program;
    std::string database;
    // What runs a part that failed again, as the front end names it for the messages.
    std::string runAgain = "the same command with --run-phreeqc";
};

// Joins the parts of the run folder into outputFolder, under the names resultsNamesFor gives; the
// failures go to failuresFile. Each part's rows are counted against the solutions it holds: a
// part whose results are short, cut or missing, or that was run with another PHREEQC or
// database than sums, is named and its rows left out.
JoinReport joinRun(const std::string& runFolder, const Manifest& manifest, const Grid& grid,
                   const std::string& outputFolder, const std::string& failuresFile,
                   const RunSums& sums = {});

// Where the joined files go: the folder above the run folder.
std::string outputFolderOf(const std::string& runFolder);

} // namespace phpegen::runner
