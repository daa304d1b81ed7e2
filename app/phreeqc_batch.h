// The batch program's PHREEQC jobs: --run-phreeqc (PHREEQC on every core, here), --split (the
// parts and the scripts for a cluster) and --join (the results of a run folder joined).
#pragma once

#include "process_pool.h"
#include "run.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace phpegen {

struct PhreeqcRequest {
    bool run = false;   // --run-phreeqc
    bool split = false; // --split
    std::string phreeqc;
    std::string database;
    int jobs = 0; // 0: the number of cores
    bool keepReports = false;
    std::int64_t partSize = 0;    // 0: the default
    std::string scheduler;        // --scheduler: the files of only this one; empty: all
    bool submit = false;          // --submit
    int partTimeout = 0;          // seconds without progress before a part is ended; 0: never
    int refine = 0;               // --refine: levels of refinement beyond the first
    bool writeFinestGrid = false; // --write-finest-grid: the refined run's output the finest grid
};

// Before anything is written: finds PHREEQC and tries it once. Prints the error and gives nothing
// when it is missing or unusable.
std::optional<runner::PhreeqcSetup> findAndCheckPhreeqc(const PhreeqcRequest& request);

// After the output is written: writes the run folder, then runs PHREEQC on it or writes the
// cluster scripts. cancelled() tells when the user interrupted the job. Gives the exit status.
int runPhreeqcJob(const RunParameters& params, const RunOutcome& outcome,
                  const TemplateTable& table, HeadEnd headEnd, const PhreeqcRequest& request,
                  const std::optional<runner::PhreeqcSetup>& setup,
                  const std::function<bool()>& cancelled);

// The same for a refined run (request.refine > 0): params are the finest grid's, whose output was
// written, and start the starting grid's ranges. With --split it writes level 1's parts and
// scripts; --join of the run folder then writes each next level's.
int runRefineJob(const RunParameters& params, const RunParameters& start, const RunOutcome& outcome,
                 const TemplateTable& table, HeadEnd headEnd, const PhreeqcRequest& request,
                 const std::optional<runner::PhreeqcSetup>& setup,
                 const std::function<bool()>& cancelled);

// --dry-run with --run-phreeqc or --split, once the grid was counted (outcome) and nothing
// written: prints the parts PHREEQC would run and, for a refined run (request.refine > 0, params
// the finest grid's, start the starting grid's), the grid it starts from and the finest grid's
// size. Gives the exit status.
int dryRunPhreeqcJob(const RunParameters& params, const RunParameters& start,
                     const RunOutcome& outcome, const PhreeqcRequest& request);

// --join RUNFOLDER. Gives the exit status.
int joinRunFolderJob(const std::string& runFolder);

} // namespace phpegen
