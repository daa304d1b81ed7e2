#include "batch.h"

#include "diagram.h"
#include "diagram_plot.h"
#include "grid_plot.h"
#include "number_text.h"
#include "phreeqc_batch.h"
#include "run.h"
#include "terminal_line.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace phpegen {

namespace {

volatile std::sig_atomic_t interruptedBy = 0;
pthread_t mainThread;

// Makes sure a call that waits without end on the main thread (opening a FIFO that has no writer,
// reading a device) returns with EINTR, so that the engine asks whether to stop: at once when the
// signal came to another thread, and a second later again and again, for the case that it came
// just before the call began, between the engine's last question and the wait.
void wakeMainThread() {
    const int saved = errno;
    if (pthread_equal(pthread_self(), mainThread))
        ::alarm(1);
    else
        ::pthread_kill(mainThread, SIGALRM);
    errno = saved;
}

extern "C" void onInterrupt(int sig) {
    interruptedBy = sig;
    wakeMainThread();
}

extern "C" void onWake(int /*sig*/) {
    if (interruptedBy != 0)
        wakeMainThread();
}

// Ctrl-C, SIGTERM and a closed terminal end every phase of a batch job: the wait for the template,
// its reading (both interrupted, as the handlers are installed without SA_RESTART), the writing
// (stopped between rows), the plotting. The run then removes its temporary file and leaves an
// existing output as it was, and the program ends by the signal.
class InterruptGuard {
  public:
    InterruptGuard() {
        mainThread = pthread_self();
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = onInterrupt;
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &sa, &previous_[i]);
        sa.sa_handler = onWake;
        sigaction(SIGALRM, &sa, &previousAlarm_);
    }
    ~InterruptGuard() {
        ::alarm(0);
        sigaction(SIGALRM, &previousAlarm_, nullptr);
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    static bool interrupted() { return interruptedBy != 0; }

    // Ends the process by the signal that came, so that a calling shell sees it (130, 143, 129);
    // returns when none came.
    static void endIfInterrupted() {
        if (interruptedBy == 0)
            return;
        std::fflush(nullptr);
        ::alarm(0);
        std::signal(interruptedBy, SIG_DFL);
        std::raise(interruptedBy);
    }

  private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[3]{};
    struct sigaction previousAlarm_ {};
};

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

// Points done of all, on one line of a terminal, once a run has taken about a second.
class ProgressLine {
  public:
    // Without a label the line counts grid points; with one it says how much of it is done.
    explicit ProgressLine(std::string label = {}) : label_(std::move(label)) {}

    bool operator()(std::int64_t done, std::int64_t total) {
        if (interruptedBy != 0)
            return false;
        if (!line_.due(std::chrono::milliseconds(100), std::chrono::seconds(1)))
            return true;
        const std::string percent =
            " (" + std::to_string(total > 0 ? 100 * done / total : 0) + "%)";
        line_.show(label_.empty() ? std::to_string(done) + " of " + std::to_string(total) +
                                        " grid points" + percent
                                  : label_ + percent);
        return true;
    }

    void clear() { line_.clear(); }

  private:
    TerminalLine line_;
    std::string label_;
};

std::string local8Bit(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Whether the command line holds an option, alone or as --name=value.
bool hasOption(int argc, char** argv, const char* name) {
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0 && std::strncmp(argv[i] + 2, name, n) == 0 &&
            (argv[i][2 + n] == '\0' || argv[i][2 + n] == '='))
            return true;
    }
    return false;
}

// The first option given another option as its value: "--output --dry-run" names no output but
// forgets it, and "--pe-min --pe-max 3" leaves 3 without an option. An option's value that starts
// with "--" counts as given on purpose only in the form --name=value. Holds for every option that
// takes a value, whoever adds it to the parser.
std::optional<std::pair<QString, QString>> optionAsValue(const QCommandLineParser& parser,
                                                         const QStringList& args) {
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--"))
            break;
        const QString& next = args[i + 1];
        if (!arg.startsWith(QLatin1String("--")) || arg.contains(QLatin1Char('=')) ||
            !next.startsWith(QLatin1String("--")))
            continue;
        // Only a value option holds values, and it holds next only when it took it as one.
        if (parser.values(arg.mid(2)).contains(next))
            return std::pair{arg, next};
    }
    return std::nullopt;
}

// Draws the grid of the range fields into path (.png or .svg), as the preview shows it.
int plotGrid(const RunParameters& params, const QString& path) {
    // The same picture and line from the same command on every machine: counts in plain digits,
    // as the run's own line gives them, whatever the locale.
    QLocale::setDefault(QLocale::c());
    const GridPlot plot(params);
    QString error;
    if (!plot.valid()) {
        for (const QString& message : plot.messages())
            std::fprintf(stderr, "Error: %s\n", message.toStdString().c_str());
        return 1;
    }
    if (InterruptGuard::interrupted()) {
        const bool existed = QFileInfo::exists(path);
        std::fprintf(stderr, "The run was cancelled; nothing was written to \"%s\"%s\n",
                     local8Bit(path).c_str(), existed ? ", which was left as it was." : ".");
        return 1;
    }
    if (!plot.save(path, &error)) {
        std::fprintf(stderr, "Error: %s\n", error.toStdString().c_str());
        return 1;
    }
    std::printf("Plotted the grid to %s: %s\n", local8Bit(path).c_str(),
                plot.title().toStdString().c_str());
    return 0;
}

QStringList commaList(const QString& text) {
    QStringList out;
    for (const QString& item : text.split(QLatin1Char(','))) {
        if (!item.trimmed().isEmpty())
            out << item.trimmed();
    }
    return out;
}

// Whether two paths name the same file, existing or to be made.
bool sameFile(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    if (fa.exists() && fb.exists())
        return fa.canonicalFilePath() == fb.canonicalFilePath();
    return fa.absoluteFilePath() == fb.absoluteFilePath();
}

struct DiagramJob {
    QString results;
    results::DiagramRequest request;
    bool eh = false;
    std::optional<QString> plot;
    std::optional<QString> table;
};

// Reads PHREEQC's selected output, then draws the diagram and writes its table: every check and
// the whole reading before anything is written.
int diagramJob(const DiagramJob& job) {
    auto error = [](const QString& message) {
        std::fprintf(stderr, "Error: %s\n", message.toLocal8Bit().constData());
        return 1;
    };
    QString why;
    if (job.plot && !DiagramPlot::checkImageName(*job.plot, &why))
        return error(why);
    if (job.table) {
        if (const std::error_code ec = checkOutput(local8Bit(*job.table)))
            return error(QStringLiteral("Cannot write the table \"%1\": %2.")
                             .arg(*job.table, QString::fromLocal8Bit(ec.message())));
    }
    for (const auto& out : {job.plot, job.table}) {
        if (out && sameFile(*out, job.results))
            return error(QStringLiteral("\"%1\" is the selected output file the diagram is "
                                        "drawn from; choose another name to write to.")
                             .arg(*out));
    }
    if (job.plot && job.table && sameFile(*job.plot, *job.table))
        return error(QStringLiteral("--plot and --table name the same file \"%1\"; give each "
                                    "its own.")
                         .arg(*job.table));

    results::DiagramOutcome outcome;
    {
        ProgressLine progress("Reading " + local8Bit(job.results));
        outcome = results::readDiagram(local8Bit(job.results), job.request,
                                       [&progress](std::uint64_t done, std::uint64_t total) {
                                           return progress(static_cast<std::int64_t>(done),
                                                           static_cast<std::int64_t>(total));
                                       });
    }
    if (outcome.cancelled || InterruptGuard::interrupted()) {
        std::fprintf(stderr, "The diagram was cancelled; nothing was written.\n");
        return 1;
    }
    if (!outcome.diagram)
        return error(QString::fromStdString(outcome.error));
    const auto diagram = std::make_shared<const results::Diagram>(std::move(*outcome.diagram));
    const results::Diagram& d = *diagram;
    for (const std::string& note : d.notes)
        std::fprintf(stderr, "Note: %s\n", note.c_str());
    const std::string summary = std::to_string(d.placed) + " rows on a grid of " +
                                std::to_string(d.pH.count) + " pH by " +
                                std::to_string(d.pe.count) + " pe values";

    if (job.plot) {
        if (!DiagramPlot::save(diagram, job.eh, *job.plot, &why))
            return error(why);
        std::printf("Drew the diagram to %s: %s; %s\n", local8Bit(*job.plot).c_str(),
                    DiagramPlot::titleOf(d).toStdString().c_str(), summary.c_str());
    }
    if (job.table) {
        if (InterruptGuard::interrupted())
            return 1;
        std::string reason;
        if (!results::saveTable(d, job.eh, local8Bit(*job.table), reason))
            return error(QString::fromStdString(reason));
        std::printf("Wrote the table to %s: %lld points\n", local8Bit(*job.table).c_str(),
                    static_cast<long long>(d.placed));
    }
    if (!job.plot && !job.table)
        std::printf("%s: %s\n", local8Bit(job.results).c_str(), summary.c_str());
    return 0;
}

int batchJob(int argc, char** argv) {
    // A picture is drawn without a window: on the offscreen platform unless another is set.
    std::unique_ptr<QCoreApplication> app;
    if (hasOption(argc, argv, "plot")) {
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
        if (hasOption(argc, argv, "diagram"))
            app = std::make_unique<QApplication>(argc, argv);
        else
            app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previous);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName("phpegen");
    QCoreApplication::setApplicationVersion(PHPEGEN_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes a PHREEQC input that defines one solution for every point of a pe-pH grid\n"
        "inside the stability band of water, from a template with a SOLUTION block and a\n"
        "SELECTED_OUTPUT block. Without arguments, phpegen opens its window.");
    const RunParameters defaults;
    const QCommandLineOption templateOpt("template", "The PHREEQC template to read.", "FILE");
    const QCommandLineOption outputOpt("output", "The PHREEQC input to write.", "FILE");
    const QCommandLineOption pHMinOpt("ph-min", "Lowest pH (default 2).", "X",
                                      QString::fromStdString(defaults.pH_min));
    const QCommandLineOption pHMaxOpt("ph-max", "Highest pH (default 12).", "X",
                                      QString::fromStdString(defaults.pH_max));
    const QCommandLineOption pHDeltaOpt("ph-delta", "pH step (default 1).", "X",
                                        QString::fromStdString(defaults.pH_delta));
    const QCommandLineOption peMinOpt("pe-min", "Lowest pe (default -4).", "X",
                                      QString::fromStdString(defaults.pe_min));
    const QCommandLineOption peMaxOpt("pe-max", "Highest pe (default 16).", "X",
                                      QString::fromStdString(defaults.pe_max));
    const QCommandLineOption peDeltaOpt("pe-delta", "pe step (default 1).", "X",
                                        QString::fromStdString(defaults.pe_delta));
    const QCommandLineOption dryRunOpt(
        "dry-run", "Make every check, read the template and print the counts; write nothing.");
    const QCommandLineOption plotOpt(
        "plot",
        "Draw the grid on the pe-pH plane into FILE, PNG or SVG by its suffix. Needs neither "
        "--template nor --output; with --output, the run comes first. With --diagram, draw the "
        "diagram into FILE: PNG, SVG or PDF.",
        "FILE");
    const QCommandLineOption diagramOpt(
        "diagram",
        "Read PHREEQC's selected output FILE and draw its pe-pH diagram (--plot) or write the "
        "table behind it (--table). Rows are placed by their pH and pe; a file without them by "
        "its solution numbers on the grid of the range options.",
        "FILE");
    const QCommandLineOption mapOpt(
        "map",
        "With --diagram: \"predominance\" (the default) for the species of largest molality at "
        "each point, or a COLUMN of the file as a colour map (log10 for m_ columns).",
        "MAP", QStringLiteral("predominance"));
    const QCommandLineOption speciesOpt(
        "species",
        "With --diagram: the columns whose species compete, separated by commas (default: every "
        "m_ column).",
        "LIST");
    const QCommandLineOption mineralsOpt(
        "minerals",
        "With --diagram: the si_ columns whose fields (where SI >= 0; the largest wins) are drawn "
        "over the map, separated by commas, or \"all\".",
        "LIST");
    const QCommandLineOption ehOpt("eh", "With --diagram: Eh in volts up instead of pe.");
    const QCommandLineOption tableOpt(
        "table",
        "With --diagram: write the grid behind the picture to FILE as CSV: pH, pe (Eh), the "
        "predominant species or the column's value, and the mineral fields.",
        "FILE");
    const QCommandLineOption runPhreeqcOpt(
        "run-phreeqc", "After writing the output, run PHREEQC on it in parts, on every core, and "
                       "join the results beside it (see README: running PHREEQC).");
    const QCommandLineOption phreeqcOpt(
        "phreeqc",
        "The PHREEQC program (default: the PHREEQC environment variable, else phreeqc "
        "from PATH).",
        "EXE");
    const QCommandLineOption databaseOpt(
        "database", "The PHREEQC database (default: the PHREEQC_DATABASE environment variable).",
        "DB");
    const QCommandLineOption jobsOpt(
        "jobs", "PHREEQC processes at once with --run-phreeqc (default: the number of cores).",
        "N");
    const QCommandLineOption keepReportsOpt(
        "keep-reports", "Keep PHREEQC's long report of every part, not only of parts that failed.");
    const QCommandLineOption splitOpt(
        "split", "After writing the output, write its parts and the scripts to run them on a "
                 "cluster (SLURM job array, GNU parallel) into the run folder beside it.");
    const QCommandLineOption partSizeOpt("part-size",
                                         "At most K solutions in each part (default 10000).", "K");
    const QCommandLineOption joinOpt(
        "join",
        "Join the results of the parts in RUNFOLDER, as --run-phreeqc does, and report "
        "the parts missing or failed.",
        "RUNFOLDER");
    parser.addOptions({templateOpt,   outputOpt,   pHMinOpt,    pHMaxOpt,   pHDeltaOpt,
                       peMinOpt,      peMaxOpt,    peDeltaOpt,  dryRunOpt,  plotOpt,
                       runPhreeqcOpt, phreeqcOpt,  databaseOpt, jobsOpt,    keepReportsOpt,
                       splitOpt,      partSizeOpt, joinOpt,     diagramOpt, mapOpt,
                       speciesOpt,    mineralsOpt, ehOpt,       tableOpt});
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();

    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "phpegen: %s\nTry 'phpegen --help'.\n",
                     parser.errorText().toLocal8Bit().constData());
        return 2;
    }
    if (const auto taken = optionAsValue(parser, QCoreApplication::arguments())) {
        std::fprintf(
            stderr,
            "phpegen: option '%s' needs a value, not the option '%s' (a value that "
            "starts with -- is written %s=%s)\nTry 'phpegen --help'.\n",
            taken->first.toLocal8Bit().constData(), taken->second.toLocal8Bit().constData(),
            taken->first.toLocal8Bit().constData(), taken->second.toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(helpOpt)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(versionOpt)) {
        std::printf("phpegen %s\n", PHPEGEN_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "phpegen: unexpected argument '%s'\nTry 'phpegen --help'.\n",
                     parser.positionalArguments().first().toLocal8Bit().constData());
        return 2;
    }

    auto usage = [](const std::string& text) {
        std::fprintf(stderr, "phpegen: %s\nTry 'phpegen --help'.\n", text.c_str());
        return 2;
    };
    if (parser.isSet(joinOpt)) {
        for (const QCommandLineOption* other : {&templateOpt, &outputOpt, &runPhreeqcOpt, &splitOpt,
                                                &dryRunOpt, &plotOpt, &diagramOpt})
            if (parser.isSet(*other))
                return usage("--join takes no --" + other->names().first().toStdString());
        return joinRunFolderJob(local8Bit(parser.value(joinOpt)));
    }
    PhreeqcRequest phreeqc;
    phreeqc.run = parser.isSet(runPhreeqcOpt);
    phreeqc.split = parser.isSet(splitOpt);
    if (phreeqc.run && phreeqc.split)
        return usage("--run-phreeqc and --split exclude each other");
    if ((phreeqc.run || phreeqc.split) && parser.isSet(dryRunOpt))
        return usage(std::string(phreeqc.run ? "--run-phreeqc" : "--split") +
                     " writes files; --dry-run writes none");
    for (const QCommandLineOption* needsPhreeqc :
         {&phreeqcOpt, &databaseOpt, &keepReportsOpt, &partSizeOpt, &jobsOpt}) {
        const bool splitToo = needsPhreeqc != &jobsOpt;
        if (parser.isSet(*needsPhreeqc) && !phreeqc.run && !(splitToo && phreeqc.split))
            return usage("--" + needsPhreeqc->names().first().toStdString() + " needs " +
                         (splitToo ? "--run-phreeqc or --split" : "--run-phreeqc"));
    }
    // A whole number from min on, or a usage error naming the option.
    auto count = [&](const QCommandLineOption& option, std::int64_t& value) {
        bool ok = false;
        value = parser.value(option).trimmed().toLongLong(&ok);
        return ok && value >= 1;
    };
    std::int64_t number = 0;
    if (parser.isSet(jobsOpt)) {
        if (!count(jobsOpt, number) || number > 4096)
            return usage("--jobs takes a whole number from 1 to 4096, not '" +
                         parser.value(jobsOpt).toStdString() + "'");
        phreeqc.jobs = static_cast<int>(number);
    }
    if (parser.isSet(partSizeOpt)) {
        if (!count(partSizeOpt, number))
            return usage("--part-size takes a whole number of solutions from 1 on, not '" +
                         parser.value(partSizeOpt).toStdString() + "'");
        phreeqc.partSize = number;
    }
    phreeqc.phreeqc = local8Bit(parser.value(phreeqcOpt));
    phreeqc.database = local8Bit(parser.value(databaseOpt));
    phreeqc.keepReports = parser.isSet(keepReportsOpt);

    RunParameters params;
    params.pH_min = parser.value(pHMinOpt).toStdString();
    params.pH_max = parser.value(pHMaxOpt).toStdString();
    params.pH_delta = parser.value(pHDeltaOpt).toStdString();
    params.pe_min = parser.value(peMinOpt).toStdString();
    params.pe_max = parser.value(peMaxOpt).toStdString();
    params.pe_delta = parser.value(peDeltaOpt).toStdString();
    params.strIN = local8Bit(parser.value(templateOpt));
    params.strOut = local8Bit(parser.value(outputOpt));
    const bool plot = parser.isSet(plotOpt);

    // The diagram of PHREEQC's results: its own options, none of a generation's.
    if (!parser.isSet(diagramOpt)) {
        for (const QCommandLineOption* o :
             {&mapOpt, &speciesOpt, &mineralsOpt, &ehOpt, &tableOpt}) {
            if (parser.isSet(*o))
                return usage("option '--" + o->names().first().toStdString() +
                             "' belongs to --diagram");
        }
    } else {
        for (const QCommandLineOption* o :
             {&templateOpt, &outputOpt, &dryRunOpt, &runPhreeqcOpt, &splitOpt}) {
            if (parser.isSet(*o))
                return usage("--diagram draws PHREEQC's results; it does not go with '--" +
                             o->names().first().toStdString() + "'");
        }
        DiagramJob job;
        job.results = parser.value(diagramOpt);
        const QString map = parser.value(mapOpt).trimmed();
        using Map = results::DiagramRequest::Map;
        job.request.map = map.compare(QLatin1String("predominance"), Qt::CaseInsensitive) == 0
                              ? Map::Predominance
                              : Map::Column;
        switch (job.request.map) {
        case Map::Predominance:
            break;
        case Map::Column:
            if (parser.isSet(speciesOpt))
                return usage("--species chooses the species of a predominance map; '--map " +
                             map.toStdString() + "' shows one column");
            job.request.column = map.toStdString();
            break;
        }
        for (const QString& s : commaList(parser.value(speciesOpt)))
            job.request.species.push_back(s.toStdString());
        const QStringList minerals = commaList(parser.value(mineralsOpt));
        if (minerals.size() == 1 && minerals.first() == QLatin1String("all"))
            job.request.allMinerals = true;
        else
            for (const QString& m : minerals)
                job.request.minerals.push_back(m.toStdString());
        if (parser.isSet(mineralsOpt) && minerals.isEmpty())
            return usage("--minerals needs si_ columns separated by commas, or all");
        job.eh = parser.isSet(ehOpt);
        if (plot)
            job.plot = parser.value(plotOpt);
        if (parser.isSet(tableOpt))
            job.table = parser.value(tableOpt);
        // A file without pH and pe columns is placed on the grid of the range options.
        StderrSink sink;
        job.request.solutionGrid = checkGrid(params, sink);
        if (!job.request.solutionGrid)
            return 1;
        return diagramJob(job);
    }

    if (plot && !parser.isSet(outputOpt))
        return plotGrid(params, parser.value(plotOpt));
    // The image's name is checked before the run writes anything.
    if (QString why; plot && !GridPlot::checkImageName(parser.value(plotOpt), &why)) {
        std::fprintf(stderr, "Error: %s\n", why.toLocal8Bit().constData());
        return 1;
    }

    // PHREEQC before anything is written: a missing or unusable one is found out first.
    std::optional<runner::PhreeqcSetup> setup;
    if (phreeqc.run && !(setup = findAndCheckPhreeqc(phreeqc)))
        return 1;

    TemplateTable table;
    HeadEnd headEnd = 0;
    StderrSink sink;
    RunOptions options;
    options.dryRun = parser.isSet(dryRunOpt);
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

    switch (outcome.status) {
    case RunOutcome::Status::Done:
        if (options.dryRun)
            std::printf("%lld of %lld grid points would be written to %s, %s\n",
                        static_cast<long long>(outcome.counts.admitted),
                        static_cast<long long>(outcome.counts.visited), params.strOut.c_str(),
                        sizeText(outcome.outputBytes).c_str());
        else
            std::printf("%lld of %lld grid points written to %s\n",
                        static_cast<long long>(outcome.counts.admitted),
                        static_cast<long long>(outcome.counts.visited), params.strOut.c_str());
        if (phreeqc.run || phreeqc.split) {
            std::fflush(stdout);
            // The grid's picture is drawn also when solutions did not converge; the status
            // is the worse of the two.
            const int status = runPhreeqcJob(params, outcome, table, headEnd, phreeqc, setup,
                                             [] { return InterruptGuard::interrupted(); });
            if (!plot)
                return status;
            const int plotted = plotGrid(params, parser.value(plotOpt));
            return status != 0 ? status : plotted;
        }
        return plot ? plotGrid(params, parser.value(plotOpt)) : 0;
    case RunOutcome::Status::Cancelled:
    case RunOutcome::Status::Refused:
    case RunOutcome::Status::Failed:
        break;
    }
    return 1;
}

} // namespace

int runBatch(int argc, char** argv) {
    // A reader that goes away (phpegen ... | head -0) must not kill a run that has done its work:
    // the report line is then lost, and the exit status still says how the run went.
    // SIG_IGN is inherited through exec: a child process started from here must be given
    // SIGPIPE's default action back before its exec.
    std::signal(SIGPIPE, SIG_IGN);
    // From the start, so that a signal in any phase ends the job the same way: a run it stops
    // says so and leaves no file behind, and the program then ends by that signal, also when the
    // job was done or refused in the meantime.
    const InterruptGuard guard;
    const int status = batchJob(argc, argv);
    InterruptGuard::endIfInterrupted();
    return status;
}

} // namespace phpegen
