// Running PHREEQC on the parts of a run folder, several at once: the PHREEQC to run and a quick
// check of it, the run itself with progress and cancel, and the parts of an earlier run with the
// same inputs reused.
#pragma once

#include "process.h"
#include "run_folder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

struct PhreeqcSetup {
    std::string program;  // absolute path
    std::string database; // absolute path; empty: PHREEQC's own
    // Checksums (as cksum gives them) of both, recorded with every finished part; "none" for
    // PHREEQC's own database.
    std::string programSum;
    std::string databaseSum = "none";
    // Where a person sets the program and the database, for the messages: the command line's
    // options, or the window's settings.
    std::string programSetting = "--phreeqc";
    std::string databaseSetting = "--database";
};

// The PHREEQC to run: the program given (a path, or a name looked for in PATH), else the one the
// PHREEQC environment variable names, else phreeqc from PATH; the database given, else the one
// PHREEQC_DATABASE names, else none (PHREEQC's own). Nothing when either is missing or unusable;
// error then says which and what to change.
// programSetting and databaseSetting name where they are given, for the messages.
std::optional<PhreeqcSetup> findPhreeqc(const std::string& program, const std::string& database,
                                        std::string& error,
                                        const std::string& programSetting = "--phreeqc",
                                        const std::string& databaseSetting = "--database");

// Runs PHREEQC once on an input of one END in a folder of its own (made in scratchDir and removed
// again): it must end with exit status 0 within a few seconds and write its report. False with the
// reason otherwise; PHREEQC that asks for a file name (it could not open its database) is ended at
// once.
bool checkPhreeqc(const PhreeqcSetup& setup, const std::string& scratchDir, ProcessOps& ops,
                  std::string& error);

// Makes the run folder beside the output (or takes the one there, when phpegen made it), writes
// every part's input and the manifest, clears the results of parts whose input changed and removes
// part folders the plan no longer has. False with the reason on failure; a folder of that name that
// phpegen did not make is left alone.
bool prepareRunFolder(const std::string& runFolder, Manifest& manifest, const PartWriter& writer,
                      std::string& error);

struct RunProgress {
    std::int64_t done = 0;         // solutions finished: computed, failed or reused
    std::int64_t total = 0;        // of the grid
    std::int64_t notConverged = 0; // so far
    int running = 0;               // PHREEQC processes now
    double secondsLeft = -1.0;     // estimated; below 0 while unknown
};
// Told how the run goes a few times a second; returns false to cancel it.
using RunProgressFn = std::function<bool(const RunProgress&)>;

// A solution PHREEQC stopped on, told as soon as the run that stopped has ended.
struct Stop {
    std::int64_t solution = 0;
    double pH = 0.0;
    double pe = 0.0;
    std::vector<std::string> errors; // PHREEQC's ERROR lines
};
using StopFn = std::function<void(const Stop&)>;

struct RunSettings {
    PhreeqcSetup phreeqc;
    int jobs = 1;             // PHREEQC processes at once
    bool keepReports = false; // keep PHREEQC's report of parts that succeed too
    RunProgressFn progress;
    StopFn stopped;
    ProcessOps* processOps = nullptr; // the system's when null
    int pollMs = 50;
};

struct RunResult {
    enum class Status { Done, Cancelled, Failed };
    Status status = Status::Done;
    std::string error;       // Failed: why (a part could not be written, PHREEQC not started)
    std::int64_t reused = 0; // solutions of parts an earlier run finished
};

// Runs PHREEQC on every part not finished yet, jobs at a time. When PHREEQC stops on a solution,
// the rest of that part is written to after-N and run in turn. A cancelled run ends every PHREEQC
// it started; the parts finished stay finished.
RunResult runParts(const std::string& runFolder, const Manifest& manifest, const Grid& grid,
                   const PartWriter& writer, const RunSettings& settings);

} // namespace phpegen::runner
