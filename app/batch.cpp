#include "batch.h"

#include "command_line.h"
#include "diagram.h"
#include "diagram_boundaries.h"
#include "figure_text.h"
#include "interrupt_guard.h"
#include "number_text.h"
#include "output_file.h"
#include "parts_job.h"
#include "phreeqc_batch.h"
#include "phreeqc_run.h"
#include "phreeqc_setup.h"
#include "plot_module.h"
#include "refine_job.h"
#include "results_run.h"
#include "run.h"
#include "samples.h"
#include "solubility.h"
#include "terminal_line.h"
#include "text.h"
#include "water_band.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace phpegen {

namespace {

class StderrSink final : public MessageSink {
  public:
    Button showMessage(const std::string& text, const std::string& title) override {
        if (title == kErrorTitle)
            std::fprintf(stderr, "Error: %s\n", text.c_str());
        else
            std::fprintf(stderr, "%s\n", text.c_str());
        return Button::Ok;
    }
};

int printError(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

// Points done of all, on one line of a terminal, once a run has taken about a second.
class ProgressLine {
  public:
    // Without a label the line counts grid points; with one it says how much of it is done.
    explicit ProgressLine(std::string label = {}) : label_(std::move(label)) {}

    bool operator()(std::int64_t done, std::int64_t total) {
        if (InterruptGuard::interrupted())
            return false;
        if (!line_.due(std::chrono::milliseconds(100), std::chrono::seconds(1)))
            return true;
        const std::string percent =
            " (" + std::to_string(total > 0 ? 100 * done / total : 0) + "%)";
        line_.show(label_.empty() ? groupedCount(done) + " of " + groupedCount(total) +
                                        " grid points" + percent
                                  : label_ + percent);
        return true;
    }

    void clear() { line_.clear(); }

  private:
    TerminalLine line_;
    std::string label_;
};

// The checks of a diagram job's files, before anything is read.
std::optional<std::string> checkDiagramFiles(const DiagramJob& job) {
    if (std::string why; job.plot && !plotModule()->checkDiagramImage(*job.plot, why))
        return why;
    for (const auto& [what, out] :
         {std::pair{"table", &job.table}, {"boundaries", &job.boundaries}}) {
        if (!*out)
            continue;
        if (const std::error_code ec = checkOutput(**out))
            return "Cannot write the " + std::string(what) + " " + inQuotes(**out) + ": " +
                   ec.message() + ".";
    }
    for (const auto* out : {&job.plot, &job.table, &job.boundaries}) {
        if (*out && samePath(**out, job.results))
            return inQuotes(**out) + " is the selected output file the diagram is drawn from; "
                                     "choose another name to write to.";
    }
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {
        {"--plot", &job.plot}, {"--table", &job.table}, {"--boundaries", &job.boundaries}};
    for (std::size_t a = 0; a < std::size(outputs); ++a)
        for (std::size_t b = a + 1; b < std::size(outputs); ++b)
            if (*outputs[a].second && *outputs[b].second &&
                samePath(**outputs[a].second, **outputs[b].second))
                return std::string(outputs[a].first) + " and " + outputs[b].first +
                       " name the same file " + inQuotes(**outputs[b].second) +
                       "; give each its own.";
    return std::nullopt;
}

// The solubility and another total, as the job asks: into the diagram, or why not.
std::optional<std::string> applyTotals(const DiagramJob& job, results::Diagram& d) {
    if (!job.total && job.solubilityLevels.empty() && !job.solubilityMap)
        return std::nullopt;
    if (const std::string why = results::solubilityProblem(d); !why.empty())
        return "Cannot compute " +
               std::string(job.total ? "the diagram at another total" : "the solubility") +
               " from " + job.results + ": " + why + ".";
    if (!job.solubilityLevels.empty() || job.solubilityMap) {
        d.logSolubility = results::logSolubilities(d);
        if (std::none_of(d.logSolubility.begin(), d.logSolubility.end(),
                         [](double v) { return std::isfinite(v); }))
            return "No mineral of " + job.results + " holds the element " + d.element +
                   ": there is no solubility to draw. Choose its minerals with --minerals.";
    }
    // The highest total asked for: the one drawn, or the solubility's highest line.
    double highest = job.total.value_or(0.0);
    for (const double level : job.solubilityLevels)
        highest = std::max(highest, std::pow(10.0, level));
    for (const std::string& note : results::limitNotes(d, job.results, highest))
        std::fprintf(stderr, "Note: %s\n", note.c_str());
    if (job.total)
        d = results::atTotal(d, *job.total);
    if (job.solubilityMap)
        results::showSolubility(d);
    return std::nullopt;
}

// Reads PHREEQC's selected output, then draws the diagram and writes its table: every check and
// the whole reading before anything is written.
int runDiagram(DiagramJob job) {
    // A file without pH and pe columns is placed on the grid of the range options.
    GridCheck grid = checkGrid(job.ranges);
    if (!grid.grid) {
        for (const std::string& message : grid.messages)
            std::fprintf(stderr, "Error: %s\n", message.c_str());
        return 1;
    }
    job.request.solutionGrid = grid.grid;
    if (const auto why = checkDiagramFiles(job))
        return printError(*why);
    // The run folder beside the results: the grid asked for, the points that failed and the
    // database: the one the run used, --database or PHREEQC_DATABASE; its PHASES give the
    // minerals' formulas and its gas reactions water's lines.
    const runner::DatabaseChoice database =
        runner::addResultsRun(job.results,
                              {.database = job.database,
                               .databaseName = "--database",
                               .rangesGrid = job.rangesGiven ? grid.grid : std::nullopt,
                               .templatePath = job.templatePath},
                              job.request);
    for (const std::string& note : database.notes)
        std::fprintf(stderr, "Note: %s\n", note.c_str());
    job.request.databaseHint =
        "Give it with --database DB or the PHREEQC_DATABASE environment variable.";
    job.request.temperatureHint = "give their template with --template FILE.";

    results::DiagramOutcome outcome;
    {
        ProgressLine progress("Reading " + job.results);
        outcome = results::readDiagram(
            job.results, job.request, [&progress](std::uint64_t done, std::uint64_t total) {
                return progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
            });
    }
    if (outcome.cancelled || InterruptGuard::interrupted()) {
        std::fprintf(stderr, "The diagram was cancelled; nothing was written.\n");
        return 1;
    }
    if (!outcome.diagram) {
        std::fprintf(stderr, "Error: %s\n", outcome.error.c_str());
        return 1;
    }
    if (const auto why = applyTotals(job, *outcome.diagram))
        return printError(*why);
    const auto diagram = std::make_shared<const results::Diagram>(std::move(*outcome.diagram));
    const results::Diagram& d = *diagram;
    for (const std::string& note : d.notes)
        std::fprintf(stderr, "Note: %s\n", note.c_str());
    if (job.total)
        std::printf("Drawn at %s\n", results::conditionsOf(d).c_str());
    // The user's samples: bad lines named and skipped, a file without a good one refused.
    std::vector<results::Sample> samples;
    if (!job.samples.empty()) {
        const results::SamplesRead read =
            results::readSamples(job.samples, results::ehPerPe(d.axisTemperature));
        for (const std::string& skipped : read.skipped)
            std::fprintf(stderr, "Note: %s\n", skipped.c_str());
        if (!read.error.empty())
            return printError(read.error);
        samples = read.samples;
    }
    const std::string summary = groupedCount(d.placed) + " rows on a grid of " +
                                groupedCount(d.pH.count) + " pH by " + groupedCount(d.pe.count) +
                                " pe values";

    if (job.plot) {
        std::string why;
        if (!plotModule()->saveDiagram(diagram, *job.plot,
                                       {.eh = job.eh,
                                        .speciesUnderMinerals = job.speciesUnderMinerals,
                                        .solubilityLevels = job.solubilityLevels,
                                        .figure = job.figure,
                                        .samples = samples},
                                       why))
            return printError(why);
        std::printf("Drew the diagram to %s: %s; %s\n", job.plot->c_str(),
                    results::figureTitle(d).c_str(), summary.c_str());
    }
    if (job.table) {
        if (InterruptGuard::interrupted())
            return 1;
        std::string reason;
        if (!results::saveTable(d, job.eh, samples, *job.table, reason))
            return printError(reason);
        std::printf("Wrote the table to %s: %s points%s%s\n", job.table->c_str(),
                    groupedCount(d.tablePoints()).c_str(),
                    samples.empty() ? ""
                                    : (" and " + groupedCount(std::int64_t(samples.size())) +
                                       (samples.size() == 1 ? " sample" : " samples"))
                                          .c_str(),
                    d.coarseInferredCount == 0
                        ? ""
                        : (", " + groupedCount(d.coarseInferredCount) +
                           " of them inferred from a cell coarser than the finest")
                              .c_str());
    }
    if (job.boundaries) {
        if (InterruptGuard::interrupted())
            return 1;
        std::string reason;
        const bool mineralFields = !job.speciesUnderMinerals;
        results::DiagramBoundaries b;
        std::size_t lines = 0;
        if (job.solubilityLevels.empty()
                ? !results::saveBoundaries(d, mineralFields, *job.boundaries, reason, &b)
                : !results::saveBoundariesWithSolubility(d, mineralFields, job.solubilityLevels,
                                                         *job.boundaries, reason, lines))
            return printError(reason);
        if (job.solubilityLevels.empty())
            std::printf("Wrote the boundaries to %s: %zu lines between %zu fields\n",
                        job.boundaries->c_str(), b.boundaries.lines.size(), b.keys.size());
        else
            std::printf("Wrote the boundaries to %s: %zu lines, the solubility's among them\n",
                        job.boundaries->c_str(), lines);
    }
    if (!job.plot && !job.table && !job.boundaries)
        std::printf("%s: %s\n", job.results.c_str(), summary.c_str());
    return 0;
}

// The output of params written (nothing with a dry run, or outputAtEnd: a refined run writes it
// at its end), with a progress line, and what it holds told.
RunOutcome generateOutput(const GenerationJob& job, const RunParameters& params, bool outputAtEnd,
                          TemplateTable& table, HeadEnd& headEnd) {
    StderrSink sink;
    RunOptions options;
    options.dryRun = job.dryRun || outputAtEnd;
    options.announceDone = false;
    options.cancelled = [] { return InterruptGuard::interrupted(); };
    RunOutcome outcome;
    {
        ProgressLine progress;
        options.progress = [&progress](std::int64_t done, std::int64_t total) {
            return progress(done, total);
        };
        outcome = runGeneration(params, table, headEnd, sink, options);
    }
    if (outcome.status != RunOutcome::Status::Done)
        return outcome;
    const std::string admitted = groupedCount(outcome.counts.admitted);
    const std::string visited = groupedCount(outcome.counts.visited);
    if (job.dryRun)
        std::printf("%s of %s grid points would be written to %s, %s\n", admitted.c_str(),
                    visited.c_str(), job.params.outputPath.c_str(),
                    sizeText(outcome.outputBytes).c_str());
    else if (outputAtEnd)
        std::printf("%s of %s grid points in the finest grid; %s gets the solutions computed "
                    "when the last level is joined\n",
                    admitted.c_str(), visited.c_str(), job.params.outputPath.c_str());
    else
        std::printf("%s of %s grid points written to %s\n", admitted.c_str(), visited.c_str(),
                    job.params.outputPath.c_str());
    return outcome;
}

// The grid written, then PHREEQC on it or its parts for a cluster, then the grid drawn.
int runGenerationJob(GenerationJob job) {
    if (job.plot && !job.output)
        return plotModule()->plotGrid(job.params, *job.plot, false);
    // The image's name is checked before the run writes anything.
    if (std::string why; job.plot && !plotModule()->checkGridImage(*job.plot, why))
        return printError(why);
    int status = 0;
    if (job.phreeqc.run && !job.dryRun) {
        // The run sequence the window runs too; the grid's picture is drawn also when solutions
        // did not converge, the status the worse of the two.
        status = runPhreeqcHere(job.params, job.phreeqc,
                                [&job](const RunParameters& params, bool outputAtEnd,
                                       TemplateTable& table, HeadEnd& headEnd) {
                                    return generateOutput(job, params, outputAtEnd, table, headEnd);
                                });
        if (status == kNotRun)
            return 1;
    } else {
        // Without PHREEQC run here: the output alone, a dry run, or the parts for a cluster.
        RunParameters params = job.params;
        const bool phreeqc = job.phreeqc.run || job.phreeqc.split;
        if (phreeqc) {
            std::string why;
            const auto planned = runner::phreeqcRunParameters(job.params, job.phreeqc.refine, why);
            if (!planned)
                return printError(why);
            params = *planned;
            // A temperature at which PHREEQC stops with the parts' database, before anything.
            if (const std::string refusal = templateTemperatureRefusal(
                    params.templatePath, runner::chooseDatabase(job.phreeqc.database).name);
                !refusal.empty())
                return printError(refusal + " PHREEQC was not run.");
        }
        TemplateTable table;
        HeadEnd headEnd = 0;
        const bool outputAtEnd = job.phreeqc.refine > 0 && !job.phreeqc.writeFinestGrid;
        const RunOutcome outcome = generateOutput(job, params, outputAtEnd, table, headEnd);
        if (outcome.status != RunOutcome::Status::Done)
            return 1;
        if (phreeqc && job.dryRun)
            status = dryRunPhreeqcJob(params, job.params, outcome, job.phreeqc);
        else if (phreeqc) {
            std::fflush(stdout);
            status = job.phreeqc.refine > 0
                         ? splitRefineJob(params, job.params, outcome, table, headEnd, job.phreeqc)
                         : splitPartsJob(params, outcome, table, headEnd, job.phreeqc);
        }
    }
    if (!job.plot)
        return status;
    const int plotted = plotModule()->plotGrid(job.params, *job.plot, !job.dryRun);
    return status != 0 ? status : plotted;
}

// What --plot gets from a program built without the window.
constexpr const char* kNoPlots =
    "--plot needs the window build of phpegen (built with PHPEGEN_BUILD_GUI=ON); this one was "
    "built without Qt and draws no pictures.";

// Runs what the command line asked for; gives the exit status.
int runCommand(const Command& command) {
    return std::visit(
        [](const auto& c) -> int {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, ShowText>) {
                std::fputs(c.text.c_str(), stdout);
                return 0;
            } else if constexpr (std::is_same_v<T, UsageError>) {
                std::fprintf(stderr, "phpegen: %s\nTry 'phpegen --help'.\n", c.text.c_str());
                return 2;
            } else if constexpr (std::is_same_v<T, JoinJob>) {
                return joinRunFolderJob(c.runFolder);
            } else if constexpr (std::is_same_v<T, DiagramJob>) {
                if (c.plot && !plotModule())
                    return printError(std::string(kNoPlots) +
                                      " --table and --boundaries write the diagram's numbers "
                                      "without it.");
                return runDiagram(c);
            } else {
                static_assert(std::is_same_v<T, GenerationJob>);
                if (c.plot && !plotModule())
                    return printError(std::string(kNoPlots) + " Leave out --plot.");
                return runGenerationJob(c);
            }
        },
        command);
}

} // namespace

int runBatch(int argc, char** argv) {
    // SIG_IGN is inherited through exec: a child process started from here must be given
    // SIGPIPE's default action back before its exec.
    ignoreBrokenPipe();
    // From the start, so that a signal in any phase ends the job the same way: a run it stops
    // says so and leaves no file behind, and the program then ends by that signal, also when the
    // job was done or refused in the meantime.
    const InterruptGuard guard;
    int status = 0;
    {
        // Only a picture needs Qt's application; it may take its own options out of argv, and
        // what is left is read.
        const std::shared_ptr<void> app =
            hasOption(argc, argv, "plot") && plotModule()
                ? plotModule()->startApplication(argc, argv, hasOption(argc, argv, "diagram"))
                : nullptr;
        const std::vector<std::string> arguments(argv, argv + argc);
        // A file system error no step caught (a folder that is not there, one that cannot be
        // read) ends the job with a message that names the path.
        try {
            status = runCommand(parseCommandLine(arguments));
        } catch (const std::filesystem::filesystem_error& e) {
            std::fprintf(stderr, "Error: %s\n", runner::describeFilesystemError(e).c_str());
            status = 1;
        }
    }
    InterruptGuard::endIfInterrupted();
    return status;
}

} // namespace phpegen
