#include "batch.h"

#include "command_line.h"
#include "diagram.h"
#include "diagram_boundaries.h"
#include "diagram_plot.h"
#include "diagram_window.h"
#include "figure_text.h"
#include "file_name.h"
#include "grid_plot.h"
#include "interrupt_guard.h"
#include "number_text.h"
#include "parts_job.h"
#include "phreeqc_batch.h"
#include "phreeqc_run.h"
#include "refine_job.h"
#include "results_database.h"
#include "results_run.h"
#include "run.h"
#include "samples.h"
#include "solubility.h"
#include "terminal_line.h"
#include "text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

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

int printError(const QString& message) {
    std::fprintf(stderr, "Error: %s\n", message.toLocal8Bit().constData());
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

// The application a command line needs: a picture is drawn without a window, on the offscreen
// platform unless another is set.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    if (!hasOption(argc, argv, "plot"))
        return std::make_unique<QCoreApplication>(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform's start-up notes (such as a missing XDG_RUNTIME_DIR) are no concern of a
    // picture drawn offscreen; keep standard error for the program's own messages.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        });
    // The diagram is drawn by a widget, which needs the application of widgets.
    std::unique_ptr<QCoreApplication> app;
    if (hasOption(argc, argv, "diagram"))
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QGuiApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return app;
}

// Draws the grid of the range fields into path (.png or .svg), as the preview shows it.
// written: the output was written just before, and the title says so.
int plotGrid(const RunParameters& params, const QString& path, bool written = false) {
    // The same picture and line from the same command on every machine: counts grouped by
    // commas, as the command line's other lines give them, whatever the locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    GridPlot plot(params);
    plot.setWritten(written);
    QString error;
    if (!plot.valid()) {
        for (const QString& message : plot.messages())
            std::fprintf(stderr, "Error: %s\n", message.toStdString().c_str());
        return 1;
    }
    if (InterruptGuard::interrupted()) {
        const bool existed = QFileInfo::exists(path);
        std::fprintf(stderr, "The run was cancelled; nothing was written to %s%s\n",
                     inQuotes(fileBytes(path)).c_str(),
                     existed ? ", which was left as it was." : ".");
        return 1;
    }
    if (!plot.save(path, &error))
        return printError(error);
    std::printf("Plotted the grid to %s: %s\n", fileBytes(path).c_str(),
                plot.title().toStdString().c_str());
    return 0;
}

// The checks of a diagram job's files, before anything is read.
std::optional<QString> checkDiagramFiles(const DiagramJob& job) {
    const auto name = [](const std::optional<std::string>& bytes) {
        return bytes ? std::optional(fromFileBytes(*bytes)) : std::nullopt;
    };
    const std::optional<QString> plot = name(job.plot), table = name(job.table),
                                 boundaries = name(job.boundaries);
    const QString results = fromFileBytes(job.results);
    QString why;
    if (plot && !DiagramPlot::checkImageName(*plot, &why))
        return why;
    for (const auto& [what, out] : {std::pair{"table", &table}, {"boundaries", &boundaries}}) {
        if (!*out)
            continue;
        if (const std::error_code ec = checkOutput(fileBytes(**out)))
            return QStringLiteral("Cannot write the %1 %2: %3.")
                .arg(QLatin1String(what), inQuotes(**out), QString::fromLocal8Bit(ec.message()));
    }
    for (const auto& out : {plot, table, boundaries}) {
        if (out && sameFile(*out, results))
            return QStringLiteral("%1 is the selected output file the diagram is drawn from; "
                                  "choose another name to write to.")
                .arg(inQuotes(*out));
    }
    // Nor any file of the run behind the results, nor the template: they are protected as the
    // results are.
    const runner::ResultsRun run = runner::findResultsRun(job.results);
    for (const auto& out : {plot, table, boundaries}) {
        if (!out)
            continue;
        if (const std::string what = runner::runFileAt(run, job.templatePath, fileBytes(*out));
            !what.empty())
            return QStringLiteral("%1 is %2; choose another name to write to.")
                .arg(inQuotes(*out), QString::fromStdString(what));
    }
    const std::pair<const char*, const std::optional<QString>*> outputs[] = {
        {"--plot", &plot}, {"--table", &table}, {"--boundaries", &boundaries}};
    for (std::size_t a = 0; a < std::size(outputs); ++a)
        for (std::size_t b = a + 1; b < std::size(outputs); ++b)
            if (*outputs[a].second && *outputs[b].second &&
                sameFile(**outputs[a].second, **outputs[b].second))
                return QStringLiteral("%1 and %2 name the same file %3; give each its own.")
                    .arg(QLatin1String(outputs[a].first), QLatin1String(outputs[b].first),
                         inQuotes(**outputs[b].second));
    return std::nullopt;
}

// The solubility and another total, as the job asks: into the diagram, or why not.
std::optional<QString> applyTotals(const DiagramJob& job, results::Diagram& d) {
    if (!job.total && job.solubilityLevels.empty() && !job.solubilityMap)
        return std::nullopt;
    if (const std::string why = results::solubilityProblem(d); !why.empty())
        return QString::fromStdString(
            "Cannot compute " +
            std::string(job.total ? "the diagram at another total" : "the solubility") + " from " +
            job.results + ": " + why + ".");
    if (!job.solubilityLevels.empty() || job.solubilityMap) {
        d.logSolubility = results::logSolubilities(d);
        if (std::none_of(d.logSolubility.begin(), d.logSolubility.end(),
                         [](double v) { return std::isfinite(v); }))
            return QString::fromStdString("No mineral of " + job.results + " holds the element " +
                                          d.element +
                                          ": there is no solubility to draw. Choose its minerals "
                                          "with --minerals.");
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
    // The database: the one the run used, --database or PHREEQC_DATABASE; its PHASES give the
    // minerals' formulas and its gas reactions water's lines.
    const runner::DatabaseChoice database =
        runner::chooseResultsDatabase(job.results, job.database, "--database");
    for (const std::string& note : database.notes)
        std::fprintf(stderr, "Note: %s\n", note.c_str());
    job.request.databasePath = database.path;
    job.request.databaseHint =
        "Give it with --database DB or the PHREEQC_DATABASE environment variable.";
    // The run folder beside the results: the grid asked for and the points that failed.
    job.request.temperatureHint = "give their template with --template FILE.";
    addResultsRun(job.results, job.request, job.rangesGiven ? grid.grid : std::nullopt,
                  database.path, job.templatePath);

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
            return printError(QString::fromStdString(read.error));
        samples = read.samples;
    }
    const std::string summary = groupedCount(d.placed) + " rows on a grid of " +
                                groupedCount(d.pH.count) + " pH by " + groupedCount(d.pe.count) +
                                " pe values";

    if (job.plot) {
        QString why;
        if (!DiagramPlot::save(diagram, job.eh, fromFileBytes(*job.plot), &why, std::nullopt,
                               {.speciesUnderMinerals = job.speciesUnderMinerals,
                                .solubilityLevels = job.solubilityLevels,
                                .figure = job.figure,
                                .samples = samples}))
            return printError(why);
        std::printf("Drew the diagram to %s: %s; %s\n", job.plot->c_str(),
                    results::figureTitle(d).c_str(), summary.c_str());
    }
    if (job.table) {
        if (InterruptGuard::interrupted())
            return 1;
        std::string reason;
        if (!results::saveTable(d, job.eh, samples, *job.table, reason))
            return printError(QString::fromStdString(reason));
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
            return printError(QString::fromStdString(reason));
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
        return plotGrid(job.params, fromFileBytes(*job.plot));
    // The image's name is checked before the run writes anything.
    if (QString why; job.plot && !GridPlot::checkImageName(fromFileBytes(*job.plot), &why))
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
                return printError(QString::fromStdString(why));
            params = *planned;
        }
        // The run folder's lock before the output is written: a split refused by a run working
        // in the folder leaves the output that run works from as it is.
        runner::EarlyRunFolderLock early;
        if (std::string why;
            phreeqc && !job.dryRun && !early.lock(runner::runFolderFor(params.outputPath), why))
            return printError(QString::fromStdString(why));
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
            status = job.phreeqc.refine > 0 ? splitRefineJob(params, job.params, outcome, table,
                                                             headEnd, job.phreeqc, early.take())
                                            : splitPartsJob(params, outcome, table, headEnd,
                                                            job.phreeqc, early.take());
        }
    }
    if (!job.plot)
        return status;
    const int plotted = plotGrid(job.params, fromFileBytes(*job.plot), !job.dryRun);
    return status != 0 ? status : plotted;
}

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
                return runDiagram(c);
            } else {
                static_assert(std::is_same_v<T, GenerationJob>);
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
        const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
        QCoreApplication::setApplicationName("phpegen");
        QCoreApplication::setApplicationVersion(PHPEGEN_VERSION);
        // The application may have taken its own options out of argv: what is left is read.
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
