// One PHREEQC run on a grid, the same for the command line and the window: the refined ranges and
// the run folder's place checked, PHREEQC found and tried, the output generated, its parts (or a
// refined run's first level) prepared, run here and joined. What differs between the front ends
// is said in PhreeqcRunPolicy; what they show and ask goes through PhreeqcRunSeam, called on the
// thread that runs the sequence. Also the join of a run folder on its own, plain or refined.
#pragma once

#include "join.h"
#include "parts_job.h"
#include "process_pool.h"
#include "refine_job.h"
#include "run.h"

#include <cstdint>
#include <optional>
#include <string>

namespace phpegen::runner {

// How a front end sets what a run takes, and which of the choices that differ between the
// front ends it makes.
struct PhreeqcRunPolicy {
    std::string program;  // as given; empty: found as phpegen finds it
    std::string database; // as given; empty: found as phpegen finds it
    // Where a person sets them, for the messages: "--phreeqc", or the window's settings.
    std::string programSetting = "--phreeqc";
    std::string databaseSetting = "--database";
    std::string refineSetting = "--refine";
    // What runs a part that failed again: "the same command with --run-phreeqc", or the menu.
    std::string runAgain = "the same command with --run-phreeqc";
    // Where PHREEQC is tried first; empty: the system's folder for temporary files.
    std::string tempFolder;
    int refine = 0;               // levels of refinement beyond the first
    bool writeFinestGrid = false; // a refined run's output the whole finest grid
    PartsOptions parts;           // its database is the one found
    int partTimeout = 0;          // seconds without progress before a part is ended; 0: never
    int pollMs = 50;
    // Results of the same name that another run made are replaced only when the seam says so.
    bool askBeforeReplacing = false;
    // A run on the water band without a database of its own takes water's lines from the
    // database PHREEQC runs with.
    bool waterFromRunDatabase = false;
};

// What a run here starts with, told once before PHREEQC runs.
struct PhreeqcRunStart {
    std::string runFolder;
    std::int64_t solutions = 0; // of the output (a refined run: of the finest grid)
    int parts = 0;              // a plain run's parts
    int jobs = 1;
    bool refined = false;
};

class PhreeqcRunSeam {
  public:
    // The template's table and head end that generate fills, which the run's parts are made from.
    PhreeqcRunSeam(TemplateTable& table, HeadEnd& headEnd) : table(table), headEnd(headEnd) {}
    virtual ~PhreeqcRunSeam() = default;
    PhreeqcRunSeam(const PhreeqcRunSeam&) = delete;
    PhreeqcRunSeam& operator=(const PhreeqcRunSeam&) = delete;

    // Writes the output of params (nothing with outputAtEnd: a refined run writes it at its end)
    // after reading the template into table and headEnd, telling its own errors.
    virtual RunOutcome writeRunOutput(const RunParameters& params, bool outputAtEnd) = 0;
    // Whether the results file another run made may be replaced.
    virtual bool mayReplaceResults(const std::string& /*file*/) { return true; }
    virtual void tellStart(const PhreeqcRunStart& /*start*/) {}
    virtual void tellLevel(const RefineLevel& /*level*/) {}
    // A few times a second; false cancels the run.
    virtual bool tellProgress(const RunProgress& /*progress*/) { return true; }
    virtual void tellStop(const Stop& /*stop*/) {}

    TemplateTable& table;
    HeadEnd& headEnd;
};

struct PhreeqcRunResult {
    enum class Status {
        NotRun,    // a check failed (error says why; empty: the seam's generate told it)
        Declined,  // the seam would not replace another run's results
        Cancelled, // every PHREEQC ended; the parts finished are kept
        Failed,    // error says why
        Done       // report says what was joined
    };
    Status status = Status::NotRun;
    std::string error;
    RunParameters params; // as run: the finest grid's ranges, the database water's lines come from
    RunOutcome outcome;
    std::string runFolder;
    bool refined = false;
    int refinements = 0;       // a refined run's levels beyond the first
    int level = 0;             // Cancelled: the level it ended in
    std::int64_t reused = 0;   // solutions taken from an earlier run
    std::int64_t written = -1; // a refined run's solutions written to the output at its end
    JoinReport report;
};

// Before the output is written: the parameters the run writes (a refined run's finest grid, for
// fields that make a grid) and whether its run folder can go beside the output. Nothing, with the
// reason, when either cannot be.
std::optional<RunParameters> phreeqcRunParameters(const RunParameters& fields, int refine,
                                                  std::string& error,
                                                  const std::string& refineSetting = "--refine");

// PHREEQC found as policy says and tried in the folder for temporary files; nothing, with the
// reason, when it is missing or unusable.
std::optional<PhreeqcSetup> findAndCheckPhreeqc(const PhreeqcRunPolicy& policy, std::string& error);

// The whole run here, from the window's fields or the command line's ranges.
PhreeqcRunResult runPhreeqc(const RunParameters& fields, const PhreeqcRunPolicy& policy,
                            PhreeqcRunSeam& seam);

// Joins a run folder on its own (after a cluster ran its parts). Nothing, with the reason, when the
// folder is no run folder of phpegen. A refined run's folder is joined a level at a time
// (joinRefinedFolder): what that did goes to refined, where one is given.
std::optional<JoinReport> joinRunFolder(const std::string& runFolder, std::string& error,
                                        RefineJoin* refined = nullptr);

} // namespace phpegen::runner
