// The batch program's PHREEQC jobs: --run-phreeqc (PHREEQC on every core, here), --split (the
// parts and the scripts for a cluster) and --join (the results of a run folder joined).
#pragma once

#include "folder_lock.h"
#include "process_pool.h"
#include "run.h"

#include <cstdint>
#include <functional>
#include <memory>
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
// Writes the output of params (nothing with outputAtEnd) and tells what it holds.
using GenerateFn = std::function<RunOutcome(const RunParameters& params, bool outputAtEnd,
                                            TemplateTable& table, HeadEnd& headEnd)>;

// runPhreeqcHere's status when nothing was written (a check failed before the output).
inline constexpr int kNotRun = -1;

// PHREEQC run here on the output of fields, refined or not, with a progress line and Ctrl-C to
// cancel; the joined results told. Gives 0 when every solution converged, 1 when not or when the
// run failed or was cancelled, kNotRun when nothing was written. fields gets the database water's
// lines were taken from.
int runPhreeqcHere(RunParameters& fields, const PhreeqcRequest& request,
                   const GenerateFn& generate);

// The parts of the output for a cluster (a refined run's first level), their scripts, and how to
// submit them. lock: the run folder's, taken before the output was written.
int splitPartsJob(const RunParameters& params, const RunOutcome& outcome,
                  const TemplateTable& table, HeadEnd headEnd, const PhreeqcRequest& request,
                  std::unique_ptr<runner::FolderLock> lock);
int splitRefineJob(const RunParameters& params, const RunParameters& start,
                   const RunOutcome& outcome, const TemplateTable& table, HeadEnd headEnd,
                   const PhreeqcRequest& request, std::unique_ptr<runner::FolderLock> lock);

int dryRunPhreeqcJob(const RunParameters& params, const RunParameters& start,
                     const RunOutcome& outcome, const PhreeqcRequest& request);

// --join RUNFOLDER. Gives the exit status.
int joinRunFolderJob(const std::string& runFolder);

} // namespace phpegen
