// The local process pool: PHREEQC on the parts of a run folder, several processes at once on this
// machine, with progress and cancel; the parts an earlier run finished with the same inputs are
// reused. Each run ends with the done record a cluster's run of a part leaves too.
#pragma once

#include "child_process.h"
#include "phreeqc_setup.h"
#include "run_folder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace phpegen::runner {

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
    // A PHREEQC whose screen output has not grown for this long is ended and its run recorded
    // as failed with that reason; 0: never.
    int partTimeoutSeconds = 0;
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
