// A run that refines itself: PHREEQC on the starting grid's points, then level after level on the
// new points inside the cells whose corners differ in field (the predominant species, weighted by
// their atoms, and the stable mineral when a database is known), where a corner did not converge
// or where the band's line crosses the cell; each level halves both steps. Every solution is
// numbered on the finest grid, so each row is the row a run of the whole finest grid gives.
//
//   grid.pqi               the single output: the whole finest grid, as ever
//   grid.run/              the run folder, its manifest naming the levels and the starting grid
//     level-1/             a run folder of its own: its points, parts, and their joined results
//     level-2/ ...
//     grid.sel             the levels finished so far, joined: what the next level is chosen from
#pragma once

#include "join.h"
#include "parts_job.h"
#include "process_pool.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

// --refine takes 0 to this many levels beyond the first.
inline constexpr int kMaxRefineLevels = 10;

// A refined run split for a cluster keeps, in its run folder, the template's bytes and the note of
// the files it reads that goes first into every part: --join writes the next level's parts from
// them.
inline constexpr const char* kTemplateCopy = "template.pqi";
inline constexpr const char* kTemplateReads = "template-reads.txt";

// start with both steps halved times times, as exact decimals (the minima, maxima and files as
// they are). Nothing with the reason when a step would need more than 15 significant digits or
// the grid would number more solutions than PHREEQC can.
// setting names where a person sets the times, for the messages ("--refine").
std::optional<RunParameters> refinedRanges(const RunParameters& start, int times,
                                           std::string& error,
                                           const std::string& setting = "--refine");

// Before anything is written: whether a refined run of start with times levels beyond the first
// (finest: refinedRanges' grid) can choose its cells, which reads the results so far on grids up
// to the finest (a diagram of the fields only), and its results can be drawn on the finest grid
// (with at least the fewest scores a diagram keeps), the bytes a point counted from the
// template's molalities and saturation indices. Empty when they can; else what it would take and
// what to change.
std::string refineSizeProblem(const RunParameters& start, int times, const RunParameters& finest,
                              const std::string& setting = "--refine");
// Why the template at templatePath cannot be refined: its SELECTED_OUTPUT lists no molalities
// (-molalities), among which each level finds the predominant species. Empty when it can be, or
// when the block is not in the template itself.
std::string refineTemplateProblem(const std::string& templatePath,
                                  const std::string& setting = "--refine");

// Told when a level's round starts: the level's number from 1, of levels, its solutions and the
// round (from 1: a level goes on round after round while its new points find fields its cells
// did not show).
struct RefineLevel {
    int level = 0;
    int levels = 0;
    std::int64_t solutions = 0;
    int round = 1;
};

// "Level 3 of 5" or "Level 3 of 5, round 2".
std::string refineStepName(int level, int levels, int round);
using RefineLevelFn = std::function<void(const RefineLevel&)>;

struct RefineResult {
    RunResult::Status status = RunResult::Status::Done;
    std::string error;         // Failed: why, naming the level
    std::int64_t reused = 0;   // solutions taken from an earlier run, over the levels
    int level = 0;             // the level the run ended in
    int round = 1;             // and its round
    JoinReport report;         // Done: the levels joined into the results beside the output
    std::int64_t written = -1; // the solutions written to the output at the end; -1: none
};

// A level's run folder once its parts are written: where, its manifest (for the cluster
// scripts), and its solutions.
struct LevelWritten {
    int level = 0;
    int levels = 0;
    int round = 1;
    std::string folder;
    Manifest manifest;
    std::int64_t solutions = 0;
};

class RefineJob {
  public:
    // After runGeneration counted the finest grid (params and outcome; with finestGrid it wrote
    // it as the output, else it wrote nothing): checks that parts compute the template exactly,
    // and writes the run folder's manifest with the levels beyond the first (1 to
    // kMaxRefineLevels) and the starting grid's ranges (start). Without finestGrid the output is
    // written when the last level is joined: the solutions the levels computed (or did not
    // converge on), in solution order, each as the whole finest grid has it, so that PHREEQC on
    // it writes the joined results. lock: the run folder's, where it was taken before the output
    // was written.
    static std::unique_ptr<RefineJob> prepare(const RunParameters& params,
                                              const RunParameters& start, int levels,
                                              const RunOutcome& outcome, const TemplateTable& table,
                                              HeadEnd headEnd, const PartsOptions& options,
                                              bool finestGrid, std::string& error,
                                              std::unique_ptr<FolderLock> lock = nullptr);
    const std::string& outputPath() const { return outputPath_; }

    const std::string& runFolder() const { return runFolder_; }
    int levelCount() const { return manifest_.refineLevels + 1; }
    const Grid& grid() const { return grid_; }

    // Runs the levels in turn, each in parts on settings.jobs processes (the parts an earlier run
    // finished with the same input are taken as they are), then joins every level's rows into the
    // results beside the output in solution order. Stops at a level that was cancelled or whose
    // parts could not all be run; sums as for PartsJob::join.
    RefineResult run(const RunSettings& settings, const RefineLevelFn& levelStarted,
                     const RunSums& sums) const;

    // For a cluster: keeps a copy of the template at templatePath (which must hold the records
    // the output was written from) and of its note in the run folder, and the scheduler (empty:
    // every one), submit and part timeout in its manifest; then writes level 1's parts. Nothing,
    // with the reason, on failure.
    std::optional<LevelWritten> splitFirstLevel(const std::string& templatePath,
                                                const std::string& scheduler, bool submit,
                                                int partTimeout, std::string& error);

    // The job of a refined run's folder split for a cluster, from its manifest and the
    // template's copy (refused when the copy's checksum is not the manifest's). Nothing, with
    // the reason, when they cannot be read.
    static std::unique_ptr<RefineJob> reopen(const std::string& runFolder, const Manifest& manifest,
                                             std::string& error);
    // Writes a level's run folder with its parts for the points given (solution numbers of the
    // finest grid, ascending).
    std::optional<LevelWritten> writeLevel(int level, int round,
                                           const std::vector<std::int64_t>& points,
                                           std::string& error) const;

    // The output of the solutions the steps computed (solution numbers of the finest grid,
    // ascending; see prepare), written whole or not at all; false with the reason.
    bool writeComputedOutput(const std::vector<std::int64_t>& points, std::string& error) const;

  private:
    struct LevelFolder;
    std::unique_ptr<LevelFolder> prepareLevel(int level, int round,
                                              const std::vector<std::int64_t>& points,
                                              std::string& error) const;
    RefineJob() = default;
    std::string outputPath_;
    std::string runFolder_;
    Grid grid_; // the finest
    Manifest manifest_;
    const TemplateTable* table_ = nullptr;
    std::unique_ptr<TemplateTable> ownTable_; // read from the run folder's copy by --join
    int recordCount_ = 0;
    HeadEnd headEnd_ = 0;
    std::string prefix_;
    int jobs_ = 1; // each level's parts are a multiple of it
    std::unique_ptr<FolderLock> lock_;
};

// What --join of a refined run's folder did.
struct RefineJoin {
    enum class Kind {
        NotDone,   // the level's parts are not all done: report is its join, nothing else written
        NextLevel, // the level is joined and the next one's parts written (next)
        Finished   // the last level is joined: report is the results beside the output
    };
    Kind kind = Kind::Finished;
    Manifest manifest; // the run folder's: its levels, and the options of the scripts
    int level = 0;     // the level joined
    int round = 1;     // and its round
    JoinReport report;
    std::optional<LevelWritten> next;
    std::int64_t written = -1; // Finished: the solutions written to the output; -1: none
};

// --join of a refined run's folder (its lock held): the levels written so far joined again; when
// the last of them is done and levels remain, the next level's cells chosen as a run here chooses
// them and its parts written (from the template's copy the folder keeps); after the last level
// the results beside the output, as a run here writes them. Nothing, with the reason, when a level
// or the template's copy cannot be read.
std::optional<RefineJoin> joinRefinedFolder(const std::string& runFolder, const Manifest& manifest,
                                            std::string& error);

} // namespace phpegen::runner
