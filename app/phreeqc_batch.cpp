#include "phreeqc_batch.h"

#include "cluster.h"
#include "interrupt_guard.h"
#include "number_text.h"
#include "parts_job.h"
#include "phreeqc_run.h"
#include "refine_job.h"
#include "small_file.h"
#include "terminal_line.h"
#include "text.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace phpegen {

namespace fs = std::filesystem;

namespace {

void printError(const std::string& text) {
    std::fprintf(stderr, "Error: %s\n", text.c_str());
}

// Solutions done of all and the time left, on one line of a terminal, a few times a second.
class SolutionsLine {
  public:
    // Put before the counts: "level 2 of 4: ".
    std::string prefix;

    void show(const runner::RunProgress& p) {
        if (!line_.due(std::chrono::milliseconds(200)))
            return;
        std::string text = prefix + groupedCount(p.done) + " of " + groupedCount(p.total) +
                           " solutions (" +
                           std::to_string(p.total > 0 ? 100 * p.done / p.total : 100) + "%)";
        if (p.notConverged > 0)
            text += ", " + groupedCount(p.notConverged) + " did not converge";
        if (p.secondsLeft >= 0)
            text += ", about " + durationText(p.secondsLeft) + " left";
        line_.show(text);
    }
    void clear() { line_.clear(); }

  private:
    TerminalLine line_;
};

// What a run tells while it goes: the progress line, and the first solutions PHREEQC stops on,
// named at once above it, each with its first error; the rest are counted and told at the end.
class RunTeller {
  public:
    SolutionsLine line;
    // The grid's axes, as the solutions are named: pH and pe, or those given with --x and --y.
    std::string xName = "pH";
    std::string yName = "pe";

    // The run's progress on the line; false (the run is cancelled) once cancelled() says so.
    bool progress(const runner::RunProgress& p, const std::function<bool()>& cancelled) {
        if (cancelled())
            return false;
        line.show(p);
        return true;
    }
    // A solution PHREEQC stopped on, named at once for the first few.
    void stopped(const runner::Stop& stop) {
        if (++stops_ > kNamed)
            return;
        line.clear();
        std::fprintf(stderr, "Solution %lld (%s %s, %s %s) did not converge: %s\n",
                     static_cast<long long>(stop.solution), xName.c_str(),
                     plainNumber(stop.pH).c_str(), yName.c_str(), plainNumber(stop.pe).c_str(),
                     stop.errors.empty() ? "PHREEQC gave no error line"
                                         : stop.errors.front().c_str());
    }
    // After the run: the progress line gone, and the count of the solutions not named.
    void finish() { line.clear(); }
    void tellTheRest(const std::string& failuresFile) const {
        if (stops_ > kNamed)
            std::fprintf(stderr,
                         "%s solutions did not converge, the first %lld named above; %s lists "
                         "each with its error.\n",
                         groupedCount(stops_).c_str(), static_cast<long long>(kNamed),
                         failuresFile.empty() ? "the failures file" : failuresFile.c_str());
    }

  private:
    static constexpr std::int64_t kNamed = 5;
    std::int64_t stops_ = 0;
};

// Runs a scheduler's submit command with bash in the run folder and prints what it said; gives 0,
// or 1 with the reason when it failed.
int submitParts(const std::string& runFolder, const std::string& command) {
    std::string why;
    const std::string bash = runner::findProgram("bash", why);
    if (bash.empty()) {
        printError("Cannot submit the parts: " + why + ".");
        return 1;
    }
    const std::string said = (fs::path(runFolder) / "submit.txt").string();
    auto process = runner::systemProcessOps().start({bash, {"-c", command}, runFolder, said}, why);
    if (!process) {
        printError("Cannot run \"" + command + "\" in " + runFolder + ": " + why + ".");
        return 1;
    }
    const runner::ExitInfo exit = process->wait();
    const auto text = readSmallFile(said);
    if (text)
        std::fputs(text->c_str(), exit.ok() ? stdout : stderr);
    if (!exit.ok()) {
        printError("\"" + command + "\" in " + runFolder + " failed with " + exit.text() +
                   "; the parts are written: submit them from there yourself.");
        return 1;
    }
    return 0;
}

std::string partsCount(const runner::Manifest& manifest) {
    const std::size_t parts = manifest.parts.size();
    return groupedCount(static_cast<std::int64_t>(parts)) + (parts == 1 ? " part" : " parts");
}

// For a cluster, once a run folder's parts are written: writes their scripts (of only the
// scheduler named, when one is; the part timeout in them), then submits the parts with that
// scheduler's command (SLURM's when none is named) or says how to submit them with each, and that
// --join of joinFolder comes after. heading goes before the counts ("Level 2 of 3: ").
int splitParts(const std::string& runFolder, const runner::Manifest& manifest,
               std::int64_t solutions, const std::string& heading, const std::string& scheduler,
               bool submit, int partTimeout, const std::string& joinFolder) {
    const runner::Scheduler* only = scheduler.empty() ? nullptr : runner::findScheduler(scheduler);
    if (!scheduler.empty() && !only) {
        printError("The scheduler \"" + scheduler + "\" of " + runFolder +
                   " is not one phpegen knows (" + runner::schedulerNames() + ").");
        return 1;
    }
    std::string error;
    if (!runner::writeClusterScripts(runFolder, manifest, error, only, partTimeout)) {
        printError(error);
        return 1;
    }
    std::printf("%s%s solutions in %s written to %s\n", heading.c_str(),
                groupedCount(solutions).c_str(), partsCount(manifest).c_str(), runFolder.c_str());
    if (submit) {
        const runner::Scheduler& chosen = only ? *only : runner::kSchedulers[0];
        const int status = submitParts(runFolder, runner::submitCommand(chosen, manifest));
        if (status != 0)
            return status;
    } else {
        const std::string folder = runner::shellQuote(runFolder);
        for (const runner::Scheduler& row : runner::kSchedulers)
            if (!only || only == &row)
                std::printf("%s: cd -- %s && %s\n", std::string(row.lead).c_str(), folder.c_str(),
                            runner::submitCommand(row, manifest).c_str());
    }
    std::printf("Then: phpegen --join %s\n", runner::shellQuote(joinFolder).c_str());
    return 0;
}

std::string levelHeading(int level, int levels, int round) {
    return runner::refineStepName(level, levels, round) + ": ";
}

// The parts' options a request gives: a run here plans its parts for the processes that will
// run them (--jobs, else every core), and the run sequence records the database it uses; a split
// plans for one and records the program and database it resolves (--phreeqc, else PHREEQC, else
// PATH; --database, else PHREEQC_DATABASE, else the one beside that PHREEQC).
runner::PartsOptions partsOptionsOf(const PhreeqcRequest& request) {
    runner::PartsOptions options;
    if (request.partSize > 0)
        options.partSize = request.partSize;
    options.phreeqc = request.phreeqc;
    if (request.split) {
        // The program and database resolved here, as the scripts are to run them: a task under
        // PBS, Torque or HTCondor does not see this shell's PHREEQC or PHREEQC_DATABASE.
        const runner::NamedFile program = runner::chooseProgram(request.phreeqc);
        // A bare program name is looked for in PATH where the task runs; a database never is.
        const auto absolute = [](const std::string& path, bool always) {
            std::error_code ec;
            return path.empty() || (!always && path.find('/') == std::string::npos)
                       ? path
                       : fs::absolute(path, ec).lexically_normal().string();
        };
        if (program.by != runner::NamedBy::Default)
            options.phreeqc = absolute(program.name, false);
        options.database =
            absolute(runner::chooseDatabase(request.database, options.phreeqc).name, true);
        if (const auto sum =
                options.database.empty() ? std::nullopt : Checksum::ofFile(options.database))
            options.databaseSum = *sum;
        // The program the scripts run where PHREEQC is not set otherwise on the node: each part
        // joined must have been run with it.
        // (The one resolved above, written into the scripts: the checkout's too.)
        std::string why;
        const std::string path = program.by == runner::NamedBy::Default ? std::string()
                                 : options.phreeqc.find('/') != std::string::npos
                                     ? options.phreeqc
                                     : runner::findProgram(options.phreeqc, why);
        if (const auto sum = path.empty() ? std::nullopt : Checksum::ofFile(path))
            options.programSum = *sum;
    }
    options.keepReports = request.keepReports;
    if (request.run)
        options.jobs = request.jobs > 0
                           ? request.jobs
                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return options;
}

// What the command line shows and asks while the run sequence runs: the output written with its
// progress line, the run's counts and levels, its progress line and the solutions PHREEQC stops
// on; Ctrl-C cancels.
class CommandLineRun final : public runner::PhreeqcRunSeam {
  public:
    CommandLineRun(TemplateTable& table, HeadEnd& headEnd, GenerateFn generate)
        : PhreeqcRunSeam(table, headEnd), generate_(std::move(generate)) {}
    RunTeller teller;

    RunOutcome writeRunOutput(const RunParameters& params, bool outputAtEnd) override {
        if (!params.xAxis.empty() && !params.yAxis.empty()) {
            teller.xName = params.xAxis;
            teller.yName = params.yAxis;
        }
        RunOutcome outcome = generate_(params, outputAtEnd, table, headEnd);
        std::fflush(stdout);
        return outcome;
    }
    void tellStart(const runner::PhreeqcRunStart& start) override {
        jobs_ = start.jobs;
        runFolder_ = start.runFolder;
        if (start.refined)
            return;
        const std::string parts =
            groupedCount(start.parts) + (start.parts == 1 ? " part" : " parts");
        std::printf("PHREEQC on %s solutions in %s, %d at a time, in %s\n",
                    groupedCount(start.solutions).c_str(), parts.c_str(), start.jobs,
                    start.runFolder.c_str());
        std::fflush(stdout);
    }
    void tellLevel(const runner::RefineLevel& level) override {
        teller.line.clear();
        teller.line.prefix =
            "level " + std::to_string(level.level) + " of " + std::to_string(level.levels) +
            (level.round > 1 ? ", round " + std::to_string(level.round) : "") + ": ";
        std::printf("%s: PHREEQC on %s solutions, %d at a time, in %s\n",
                    runner::refineStepName(level.level, level.levels, level.round).c_str(),
                    groupedCount(level.solutions).c_str(), jobs_,
                    runner::refineLevelFolder(runFolder_, level.level, level.round).c_str());
        std::fflush(stdout);
    }
    bool tellProgress(const runner::RunProgress& p) override {
        return teller.progress(p, [] { return InterruptGuard::interrupted(); });
    }
    void tellStop(const runner::Stop& stop) override { teller.stopped(stop); }

  private:
    GenerateFn generate_;
    int jobs_ = 1;
    std::string runFolder_;
};

} // namespace

int runPhreeqcHere(RunParameters& fields, const PhreeqcRequest& request,
                   const GenerateFn& generate) {
    runner::PhreeqcRunPolicy policy;
    policy.program = request.phreeqc;
    policy.database = request.database;
    policy.refine = request.refine;
    policy.writeFinestGrid = request.writeFinestGrid;
    policy.parts = partsOptionsOf(request);
    policy.partTimeout = request.partTimeout;
    policy.waterFromRunDatabase = true;
    TemplateTable table;
    HeadEnd headEnd = 0;
    CommandLineRun seam(table, headEnd, generate);
    const runner::PhreeqcRunResult result = runner::runPhreeqc(fields, policy, seam);
    seam.teller.finish();
    fields.database = result.params.database.empty() ? fields.database : result.params.database;
    using Status = runner::PhreeqcRunResult::Status;
    switch (result.status) {
    case Status::NotRun:
    case Status::Declined:
        if (!result.error.empty())
            printError(result.error);
        return result.outcome.status == RunOutcome::Status::Done ? 1 : kNotRun;
    case Status::Cancelled:
        if (result.refined)
            std::fprintf(stderr,
                         "Cancelled in level %d: every PHREEQC process was ended. The levels and "
                         "parts finished are kept in %s; the same command again goes on from "
                         "there.\n",
                         result.level, result.runFolder.c_str());
        else
            std::fprintf(stderr,
                         "Cancelled: every PHREEQC process was ended. The parts finished are kept "
                         "in %s; the same command again goes on from there.\n",
                         result.runFolder.c_str());
        return 1;
    case Status::Failed:
        printError(result.error);
        return 1;
    case Status::Done:
        break;
    }
    if (result.reused > 0)
        std::printf("%s solutions taken from the earlier run in %s\n",
                    groupedCount(result.reused).c_str(), result.runFolder.c_str());
    const runner::JoinReport& report = result.report;
    const std::int64_t admitted = result.outcome.counts.admitted;
    if (result.refined)
        std::printf("Refined %d times: PHREEQC ran %s solutions for the %s points of the finest "
                    "grid (%s%%)\n",
                    result.refinements, groupedCount(report.total).c_str(),
                    groupedCount(admitted).c_str(),
                    plainNumber(std::round(1000.0 * static_cast<double>(report.total) /
                                           static_cast<double>(admitted)) /
                                10.0)
                        .c_str());
    std::fputs(runner::describe(report).c_str(), stdout);
    if (result.written >= 0)
        std::printf("Output: %s, the %s solutions computed\n", result.params.outputPath.c_str(),
                    groupedCount(result.written).c_str());
    seam.teller.tellTheRest(report.failuresFile);
    return report.allConverged() ? 0 : 1;
}

int splitPartsJob(const RunParameters& params, const RunOutcome& outcome,
                  const TemplateTable& table, HeadEnd headEnd, const PhreeqcRequest& request,
                  std::unique_ptr<runner::FolderLock> lock) {
    const runner::PartsOptions options = partsOptionsOf(request);
    std::string error;
    const auto job =
        runner::PartsJob::prepare(params, outcome, table, headEnd, options, error, std::move(lock));
    if (!job) {
        printError(error);
        return 1;
    }
    return splitParts(job->runFolder(), job->manifest(), outcome.counts.admitted, "",
                      request.scheduler, request.submit, request.partTimeout, job->runFolder());
}

int splitRefineJob(const RunParameters& params, const RunParameters& start,
                   const RunOutcome& outcome, const TemplateTable& table, HeadEnd headEnd,
                   const PhreeqcRequest& request, std::unique_ptr<runner::FolderLock> lock) {
    const runner::PartsOptions options = partsOptionsOf(request);
    std::string error;
    const auto job =
        runner::RefineJob::prepare(params, start, request.refine, outcome, table, headEnd, options,
                                   request.writeFinestGrid, error, std::move(lock));
    if (!job) {
        printError(error);
        return 1;
    }
    // Level 1 now; each --join writes the next level from what the run folder keeps.
    const auto level = job->splitFirstLevel(params.templatePath, request.scheduler, request.submit,
                                            request.partTimeout, error);
    if (!level) {
        printError(error);
        return 1;
    }
    return splitParts(level->folder, level->manifest, level->solutions,
                      levelHeading(level->level, level->levels, level->round), request.scheduler,
                      request.submit, request.partTimeout, job->runFolder());
}

int dryRunPhreeqcJob(const RunParameters& params, const RunParameters& start,
                     const RunOutcome& outcome, const PhreeqcRequest& request) {
    const runner::PartsOptions options = partsOptionsOf(request);
    const std::string folder = runner::runFolderFor(params.outputPath);
    const auto partsText = [&](const Grid& grid, std::int64_t solutions) {
        const std::size_t parts =
            runner::planParts(grid, solutions, options.partSize, request.run ? options.jobs : 1)
                .size();
        return groupedCount(solutions) + " solutions in " +
               groupedCount(static_cast<std::int64_t>(parts)) + (parts == 1 ? " part" : " parts");
    };
    const std::string how = request.run ? ", " + std::to_string(options.jobs) + " at a time,"
                                        : std::string(" for a cluster");
    if (request.refine == 0) {
        std::printf("PHREEQC would run %s%s in %s\n",
                    partsText(outcome.grid, outcome.counts.admitted).c_str(), how.c_str(),
                    folder.c_str());
        return 0;
    }
    const GridCheck check = checkGrid(start);
    if (!check.grid) {
        for (const std::string& message : check.messages)
            printError(message);
        return 1;
    }
    Grid first = *check.grid;
    first.band = outcome.grid.band;
    const GridCounts counts = countGrid(first);
    std::printf("Refined %d times from the grid of pH step %s and pe step %s: level 1 would run "
                "%s%s in %s; the finest grid (pH step %s, pe step %s) holds %s points in the "
                "band, of which each further level computes only those in the cells it "
                "refines\n",
                request.refine, start.pH_delta.c_str(), start.pe_delta.c_str(),
                partsText(first, counts.admitted).c_str(), how.c_str(),
                runner::refineLevelFolder(folder, 1).c_str(), params.pH_delta.c_str(),
                params.pe_delta.c_str(), groupedCount(outcome.counts.admitted).c_str());
    if (counts.admitted == 0) {
        printError(runner::kNoPointInBand);
        return 1;
    }
    return 0;
}

int joinRunFolderJob(const std::string& runFolder) {
    std::string error;
    runner::RefineJoin refined;
    const auto report = runner::joinRunFolder(runFolder, error, &refined);
    if (!report) {
        printError(error);
        return 1;
    }
    if (refined.level > 0) {
        const runner::Manifest& top = refined.manifest;
        const int levels = top.refineLevels + 1;
        if (refined.kind == runner::RefineJoin::Kind::NextLevel) {
            const runner::LevelWritten& next = *refined.next;
            std::printf("%s joined: %s\n",
                        runner::refineStepName(refined.level, levels, refined.round).c_str(),
                        report->summary().c_str());
            return splitParts(next.folder, next.manifest, next.solutions,
                              levelHeading(next.level, next.levels, next.round), top.scheduler,
                              top.submit, top.partTimeout, runFolder);
        }
        if (refined.kind == runner::RefineJoin::Kind::NotDone) {
            std::printf("%s: ",
                        runner::refineStepName(refined.level, levels, refined.round).c_str());
            std::fputs(runner::describe(*report).c_str(), stdout);
            // A run made here has no scripts to run its parts with: the same command goes on.
            if (top.templateSum.empty())
                std::printf("The run was made here (--run-phreeqc), not split for a cluster: "
                            "run the same phpegen command again, which keeps the levels and "
                            "parts finished and runs only the rest.\n");
            else
                std::printf("Run the parts named above, then phpegen --join %s again.\n",
                            runner::shellQuote(runFolder).c_str());
            return 1;
        }
    }
    std::fputs(runner::describe(*report).c_str(), stdout);
    if (refined.written >= 0)
        std::printf("Output: %s, the %s solutions computed\n",
                    (fs::path(runner::outputFolderOf(runFolder)) / refined.manifest.output)
                        .string()
                        .c_str(),
                    groupedCount(refined.written).c_str());
    if (report->notComputed > 0)
        std::printf("To compute the rest here, run the same phpegen command with --run-phreeqc "
                    "in place of --split: it keeps the parts finished with the same PHREEQC and "
                    "database and runs only the rest.\n");
    return report->allConverged() ? 0 : 1;
}

} // namespace phpegen
