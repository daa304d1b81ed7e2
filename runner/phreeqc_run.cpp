/*
 * Carries a PHREEQC run from the form's fields to joined results. It settles the parameters (the
 * finest grid when refining) and checks the run folder's place, finds and tries PHREEQC, and
 * refuses a template temperature the database stops at, all before the seam writes the output;
 * then it may ask before replacing results, prepares a plain or refined job behind PreparedRun,
 * and runs and joins it. The seam supplies the template table, head end, output writing, questions
 * and progress; each early failure returns with result.error set and nothing further done.
 * joinRunFolder joins an existing run folder under its lock.
 */
#include "phreeqc_run.h"

#include "cluster.h"
#include "grid.h"
#include "text.h"
#include "water_band.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::optional<RunParameters> phreeqcRunParameters(const RunParameters& fields, int refine,
                                                  std::string& error,
                                                  const std::string& refineSetting) {
    // A refined run writes the finest grid, the one its solutions are numbered on; fields that
    // make no grid are told as ever, by the generation.
    RunParameters params = fields;
    // Fields that make no grid are left untouched, so the generation reports their fault as in any
    // run.
    if (refine > 0 && checkGrid(fields).grid) {
        const auto finest = refinedRanges(fields, refine, error, refineSetting);
        if (!finest)
            return std::nullopt;
        // The finest ranges must also pass the size check before they replace the fields.
        if (error = refineSizeProblem(fields, refine, *finest, refineSetting); !error.empty())
            return std::nullopt;
        params = *finest;
    }
    // The run folder's place before the output is written: nothing is written where it cannot go.
    if (!checkRunFolderPlace(params, error))
        return std::nullopt;
    return params;
}

std::optional<PhreeqcSetup> findAndCheckPhreeqc(const PhreeqcRunPolicy& policy,
                                                std::string& error) {
    auto setup = findPhreeqc(policy.program, policy.database, error, policy.programSetting,
                             policy.databaseSetting);
    if (!setup)
        return std::nullopt;
    // The policy's folder wins; otherwise the system's temporary folder is asked for.
    std::string temp = policy.tempFolder;
    if (temp.empty()) {
        std::error_code ec;
        temp = fs::temp_directory_path(ec).string();
        if (ec) {
            // The message names TMPDIR when it is set and not empty, else "/tmp".
            const char* named = std::getenv("TMPDIR");
            error = "Cannot use the folder for temporary files " +
                    inQuotes(named && *named ? named : "/tmp") +
                    " to try PHREEQC: " + ec.message() +
                    ". Set TMPDIR to a folder that is there and can be written.";
            return std::nullopt;
        }
    }
    // PHREEQC is tried in the temporary folder before any output or run folder is written.
    if (!checkPhreeqc(*setup, temp, systemProcessOps(), error))
        return std::nullopt;
    return setup;
}

namespace {

// A plain run or a refined one, prepared: run and joined the same way.
class PreparedRun {
  public:
    virtual ~PreparedRun() = default;
    virtual const std::string& runFolder() const = 0;
    virtual void runAndJoin(const RunSettings& settings, const RunSums& sums, PhreeqcRunSeam& seam,
                            PhreeqcRunResult& result) = 0;
};

class PlainRun final : public PreparedRun {
  public:
    explicit PlainRun(std::unique_ptr<PartsJob> job) : job_(std::move(job)) {}
    const std::string& runFolder() const override { return job_->runFolder(); }
    void runAndJoin(const RunSettings& settings, const RunSums& sums, PhreeqcRunSeam& seam,
                    PhreeqcRunResult& result) override {
        // Tells the start with the run's part count and false for a plain run.
        seam.tellStart({job_->runFolder(), result.outcome.counts.admitted,
                        static_cast<int>(job_->manifest().parts.size()), settings.jobs, false});
        const RunResult ran = job_->run(settings);
        result.reused = ran.reused;
        result.error = ran.error;
        result.status = statusOf(ran.status);
        // The join happens only after a finished run; a cancelled or failed run leaves report
        // untouched.
        if (result.status == PhreeqcRunResult::Status::Done)
            result.report = job_->join(sums);
    }
    // Failed, and any value outside the three listed, maps to Failed.
    static PhreeqcRunResult::Status statusOf(RunResult::Status status) {
        switch (status) {
        case RunResult::Status::Done:
            return PhreeqcRunResult::Status::Done;
        case RunResult::Status::Cancelled:
            return PhreeqcRunResult::Status::Cancelled;
        case RunResult::Status::Failed:
            break;
        }
        return PhreeqcRunResult::Status::Failed;
    }

  private:
    std::unique_ptr<PartsJob> job_;
};

class RefinedRun final : public PreparedRun {
  public:
    explicit RefinedRun(std::unique_ptr<RefineJob> job) : job_(std::move(job)) {}
    const std::string& runFolder() const override { return job_->runFolder(); }
    void runAndJoin(const RunSettings& settings, const RunSums& sums, PhreeqcRunSeam& seam,
                    PhreeqcRunResult& result) override {
        result.refined = true;
        // Reports the levels beyond the first as refinements; the start carries no part count and
        // true for a refined run.
        result.refinements = job_->levelCount() - 1;
        seam.tellStart({job_->runFolder(), result.outcome.counts.admitted, 0, settings.jobs, true});
        const RefineResult ran = job_->run(
            settings, [&seam](const RefineLevel& level) { seam.tellLevel(level); }, sums);
        result.reused = ran.reused;
        result.error = ran.error;
        result.level = ran.level;
        result.written = ran.written;
        result.report = ran.report;
        result.status = PlainRun::statusOf(ran.status);
    }

  private:
    std::unique_ptr<RefineJob> job_;
};

} // namespace

PhreeqcRunResult runPhreeqc(const RunParameters& fields, const PhreeqcRunPolicy& policy,
                            PhreeqcRunSeam& seam) {
    PhreeqcRunResult result;
    std::string why;
    const auto params = phreeqcRunParameters(fields, policy.refine, why, policy.refineSetting);
    if (!params) {
        result.error = why + " PHREEQC was not run.";
        return result;
    }
    result.params = *params;
    // PHREEQC before anything is written: a missing or unusable one is found out first.
    const auto setup = findAndCheckPhreeqc(policy, why);
    if (!setup) {
        result.error = why;
        return result;
    }
    // A temperature at which PHREEQC stops with this database, before anything is written.
    if (const std::string refusal =
            templateTemperatureRefusal(result.params.templatePath, setup->database);
        !refusal.empty()) {
        result.error = refusal + " PHREEQC was not run.";
        return result;
    }
    // start keeps the unrefined fields for RefineJob, while result.params may hold the finest
    // ranges.
    RunParameters start = fields;
    // A water band with no database given takes the one PHREEQC will use, in both the run's
    // parameters and start.
    if (policy.waterFromRunDatabase && result.params.band == BandChoice::Water &&
        result.params.database.empty())
        result.params.database = start.database = setup->database;

    TemplateTable& table = seam.table;
    const HeadEnd& headEnd = seam.headEnd;
    // A refined run writes its output at its end, the solutions it computed; the whole finest
    // grid only when asked.
    const bool outputAtEnd = policy.refine > 0 && !policy.writeFinestGrid;
    result.outcome = seam.writeRunOutput(result.params, outputAtEnd);
    if (result.outcome.status != RunOutcome::Status::Done)
        return result;
    // Each result file found is asked about in turn; the first refusal declines the whole run
    // before any job is prepared.
    if (policy.askBeforeReplacing)
        for (const std::string& found :
             resultsOfAnotherRun(result.params, table, result.outcome.recordCount, headEnd))
            if (!seam.mayReplaceResults(found)) {
                result.status = PhreeqcRunResult::Status::Declined;
                return result;
            }

    PartsOptions parts = policy.parts;
    // The run folder records the database the run uses, so that a diagram drawn later finds it.
    parts.database = setup->database;
    parts.databaseSum = setup->databaseSum;
    parts.programSum = setup->programSum;
    parts.databaseSetting = policy.databaseSetting;
    std::unique_ptr<PreparedRun> prepared;
    if (policy.refine > 0) {
        if (auto job = RefineJob::prepare(result.params, start, policy.refine, result.outcome,
                                          table, headEnd, parts, policy.writeFinestGrid, why))
            prepared = std::make_unique<RefinedRun>(std::move(job));
    } else if (auto job =
                   PartsJob::prepare(result.params, result.outcome, table, headEnd, parts, why)) {
        prepared = std::make_unique<PlainRun>(std::move(job));
    }
    if (!prepared) {
        result.error = why + " PHREEQC was not run.";
        return result;
    }
    result.runFolder = prepared->runFolder();

    RunSettings settings;
    settings.phreeqc = *setup;
    // jobs here is the same number planParts used as its multiple.
    settings.jobs = parts.jobs;
    settings.keepReports = parts.keepReports;
    settings.partTimeoutSeconds = policy.partTimeout;
    settings.pollMs = policy.pollMs;
    settings.progress = [&seam](const RunProgress& p) { return seam.tellProgress(p); };
    settings.stopped = [&seam](const Stop& stop) { seam.tellStop(stop); };
    // The sums carry the program's and database's checksums and whether to run again.
    prepared->runAndJoin(settings, {setup->programSum, setup->databaseSum, policy.runAgain}, seam,
                         result);
    return result;
}

std::optional<JoinReport> joinRunFolder(const std::string& runFolder, std::string& error,
                                        RefineJoin* refined) {
    // A first read, without the lock, fails early on a folder with no manifest.
    if (!readManifest(runFolder, error))
        return std::nullopt;
    // Read again under the lock: a run may have written it meanwhile.
    const auto lock = lockRunFolder(runFolder, error);
    if (!lock)
        return std::nullopt;
    const auto manifest = readManifest(runFolder, error);
    if (!manifest)
        return std::nullopt;
    // Folders of single levels or with segments belong to a refined run and are refused.
    if (manifest->level > 0 || !manifest->segments.empty()) {
        // A level joined on its own would put its rows beside it as a whole run's.
        fs::path top = fs::path(outputFolderOf(runFolder));
        // An empty parent means the current folder, shown as ".".
        if (top.empty())
            top = ".";
        const std::string which =
            manifest->level > 0
                ? "level " + std::to_string(manifest->level) +
                      (manifest->round > 1 ? ", round " + std::to_string(manifest->round) : "")
                : std::string("a level");
        error = quotePath(runFolder) + " is " + which + " of the refined run in " +
                quotePath(top.string()) +
                ", not a run of its own. Join the refined run's folder: phpegen --join " +
                shellQuote(top.string());
        return std::nullopt;
    }
    // A read file changed since the run was prepared stops the join.
    if (error = changedReadFile(runFolder, *manifest); !error.empty())
        return std::nullopt;
    if (manifest->refineLevels > 0) {
        auto step = joinRefinedFolder(runFolder, *manifest, error);
        if (!step)
            return std::nullopt;
        // Callers that pass refined also get the refined step itself.
        if (refined)
            *refined = *step;
        return std::move(step->report);
    }
    const auto grid = manifestGrid(*manifest);
    if (!grid) {
        error = "The manifest of \"" + runFolder + "\" holds ranges that make no grid.";
        return std::nullopt;
    }
    // Before joining, the parts recorded in the manifest are checked against the grid its ranges
    // make.
    if (error = manifestPlanProblem(runFolder, *manifest, *grid); !error.empty())
        return std::nullopt;
    const std::string outputFolder = outputFolderOf(runFolder);
    const std::string output = (fs::path(outputFolder) / manifest->output).string();
    // The results go into the output's folder, and failures into the file named after the output.
    return joinRun(runFolder, *manifest, *grid, outputFolder, failuresFileFor(output));
}

} // namespace phpegen::runner
