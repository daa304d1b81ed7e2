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

namespace phpegen::runner {

// --refine takes 0 to this many levels beyond the first.
inline constexpr int kMaxRefineLevels = 10;

// The ranges with both steps halved times times (minimum and maximum as they are), as exact
// decimals. Nothing with the reason when a step would need more than 15 significant digits or
// the grid would number more solutions than PHREEQC can.
std::optional<RunParameters> refinedRanges(const RunParameters& start, int times,
                                           std::string& error);

// Told when a level starts: its number from 1, of levels, and its solutions.
struct RefineLevel {
    int level = 0;
    int levels = 0;
    std::int64_t solutions = 0;
};
using RefineLevelFn = std::function<void(const RefineLevel&)>;

struct RefineResult {
    RunResult::Status status = RunResult::Status::Done;
    std::string error;       // Failed: why, naming the level
    std::int64_t reused = 0; // solutions taken from an earlier run, over the levels
    int level = 0;           // the level the run ended in
    JoinReport report;       // Done: the levels joined into the results beside the output
};

class RefineJob {
  public:
    // After runGeneration wrote the output of the finest grid (params and outcome): checks that
    // parts compute the template exactly, and writes the run folder's manifest with the levels
    // beyond the first (1 to kMaxRefineLevels) and the starting grid's ranges (start).
    static std::unique_ptr<RefineJob> prepare(const RunParameters& params,
                                              const RunParameters& start, int levels,
                                              const RunOutcome& outcome, const TemplateTable& table,
                                              HeadEnd headEnd, const PartsOptions& options,
                                              std::string& error);

    const std::string& runFolder() const { return runFolder_; }
    int levelCount() const { return manifest_.refineLevels + 1; }
    const Grid& grid() const { return grid_; }

    // Runs the levels in turn, each in parts on settings.jobs processes (the parts an earlier run
    // finished with the same input are taken as they are), then joins every level's rows into the
    // results beside the output in solution order. Stops at a level that was cancelled or whose
    // parts could not all be run; sums as for PartsJob::join.
    RefineResult run(const RunSettings& settings, const RefineLevelFn& levelStarted,
                     const RunSums& sums) const;

  private:
    RefineJob() = default;
    std::string outputPath_;
    std::string runFolder_;
    Grid grid_; // the finest
    Manifest manifest_;
    const TemplateTable* table_ = nullptr;
    int recordCount_ = 0;
    HeadEnd headEnd_ = 0;
    std::string prefix_;
    int jobs_ = 1; // each level's parts are a multiple of it
    std::unique_ptr<FolderLock> lock_;
};

// --join of a refined run's folder: each level's parts joined again, then the levels into the
// results beside the output. Nothing, with the reason, when a level cannot be read.
std::optional<JoinReport> joinRefinedFolder(const std::string& runFolder, const Manifest& manifest,
                                            std::string& error);

} // namespace phpegen::runner
