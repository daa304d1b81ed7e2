// A run of PHREEQC in parts from start to end, for the command line and the window alike: after the
// single output is written, the parts are written into the run folder beside it; then PHREEQC runs
// on them here (or on a cluster, through the scripts), and the results are joined.
#pragma once

#include "join.h"
#include "process_pool.h"
#include "run.h"
#include "run_folder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

struct PartsOptions {
    std::int64_t partSize = kDefaultPartSize;
    std::string phreeqc; // as given, for the cluster scripts
    // The database: the one a run here uses (PhreeqcSetup's), with its checksum; for a split, as
    // given. Recorded in the manifest.
    std::string database;
    std::string databaseSum;
    // The program's checksum: the one a run here uses; for a split, the one found as its scripts
    // find it (empty when none is found there).
    std::string programSum;
    bool keepReports = false;
    int jobs = 1; // processes that will run the parts at once: their number is a multiple of it
    // Where a person gives the database, for the messages (PhreeqcRunPolicy's databaseSetting).
    std::string databaseSetting = "--database";
};

// Why a grid with no point in the band cannot be run in parts.
inline constexpr const char* kNoPointInBand =
    "No point of the grid lies in the stability band of water: there is no solution for PHREEQC "
    "to compute. Choose ranges that reach into the band.";

// What the template gives a run in parts, once checked: its selected output files and the note
// of the files it reads that goes first into every part (see PartWriter).
struct PartsInputs {
    std::vector<std::string> selectedOutputs;
    std::string prefix;
    // The files the template reads, with their checksums now (the prefix notes them).
    std::vector<Manifest::ReadFile> reads;
    // The temperature of the template's head (its temp, else 25 degrees); none where its temp is
    // no temperature.
    std::optional<double> temperature;
};

// The checks PartsJob::prepare makes before anything is written: the template can be run in
// parts, and no name it or the output gives clashes with another file or cannot stand in the
// manifest. Nothing, with the reason, when one fails.
std::optional<PartsInputs> checkPartsInputs(const RunParameters& params, const RunOutcome& outcome,
                                            const TemplateTable& table, HeadEnd headEnd,
                                            const PartsOptions& options, std::string& error);

// The manifest of a run of params whose output was written (outcome), as far as every run folder
// has it: the output's name, the ranges without the files' names, the band, the counts, the part
// size, the selected output files, PHREEQC, the database and whether reports are kept.
Manifest manifestOf(const RunParameters& params, const RunOutcome& outcome,
                    const PartsOptions& options, const PartsInputs& inputs);

class PartsJob {
  public:
    // After runGeneration wrote the output: checks that parts compute the template exactly and
    // writes the run folder. Nothing, with the reason, when the template cannot be run in parts
    // or the folder cannot be written.
    static std::unique_ptr<PartsJob> prepare(const RunParameters& params, const RunOutcome& outcome,
                                             const TemplateTable& table, HeadEnd headEnd,
                                             const PartsOptions& options, std::string& error);

    const std::string& runFolder() const { return runFolder_; }
    const Manifest& manifest() const { return manifest_; }
    const Grid& grid() const { return grid_; }

    RunResult run(const RunSettings& settings) const;
    // sums: the PHREEQC and database the parts must have been run with (those of the run).
    JoinReport join(const RunSums& sums = {}) const;

  private:
    PartsJob() = default;
    std::string outputPath_;
    std::string runFolder_;
    Grid grid_;
    Manifest manifest_;
    std::unique_ptr<PartWriter> writer_;
    std::unique_ptr<FolderLock> lock_; // held while the job lives
};

// The joined results files beside the output that a run of params would replace though no earlier
// run of that output made them (its run folder holds no manifest): the files a person is asked
// about first.
std::vector<std::string> resultsOfAnotherRun(const RunParameters& params,
                                             const TemplateTable& table, int recordCount,
                                             HeadEnd headEnd);

// Why a name the run folder's manifest keeps (the output's file name, a selected output file, the
// PHREEQC program, the database) cannot stand in it: the manifest holds one name a line between
// tabs, so a tab or a line end in it would make a run that --join cannot read. Empty when it can.
// what names the name for the message ("The output file name").
std::string manifestNameProblem(const std::string& what, const std::string& name);

// Before the output is written: whether the run folder beside it (and the failures file) can be
// made without harm. False with the reason when the run folder's name is the output's own
// (x.run) or the template's, the failures file's is the template's, or a file or a folder
// phpegen did not make stands where the run folder goes.
bool checkRunFolderPlace(const RunParameters& params, std::string& error);

// The report of a join for a person: the counts, the files, and every problem, one to a line.
std::string describe(const JoinReport& report);

} // namespace phpegen::runner
