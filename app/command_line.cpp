#include "command_line.h"

#include "cluster.h"
#include "file_name.h"
#include "parts_job.h"
#include "phreeqc_setup.h"
#include "refine_job.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace phpegen {

namespace {

std::string local8Bit(const QString& text) {
    return text.toLocal8Bit().toStdString();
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

QStringList commaList(const QString& text) {
    QStringList out;
    for (const QString& item : text.split(QLatin1Char(','))) {
        if (!item.trimmed().isEmpty())
            out << item.trimmed();
    }
    return out;
}

std::string nameOf(const QCommandLineOption& option) {
    return "--" + option.names().first().toStdString();
}

// File names as given: the bytes of the command line, also where they are no valid UTF-8 (which
// the parser's texts would turn into U+FFFD). The last value of an option counts, as with the
// parser.
class FileValues {
  public:
    FileValues(const QCommandLineParser& parser, const QStringList& args,
               const std::vector<std::string>& raw)
        : parser_(parser), args_(args), raw_(raw) {}

    std::string bytes(const QCommandLineOption& option) const {
        if (raw_.size() != static_cast<std::size_t>(args_.size()))
            return fileBytes(parser_.value(option));
        std::optional<std::string> value;
        for (qsizetype i = 1; i < args_.size(); ++i) {
            const QString& arg = args_[i];
            if (arg == QLatin1String("--"))
                break;
            for (const QString& name : option.names()) {
                const QString flag = "--" + name;
                const std::string& rawArg = raw_[static_cast<std::size_t>(i)];
                if (arg == flag && i + 1 < args_.size()) {
                    value = raw_[static_cast<std::size_t>(++i)];
                    break;
                }
                if (arg.startsWith(flag + '=') && rawArg.rfind(flag.toStdString() + '=', 0) == 0) {
                    value = rawArg.substr(static_cast<std::size_t>(flag.size()) + 1);
                    break;
                }
            }
        }
        return value ? *value : fileBytes(parser_.value(option));
    }
    QString name(const QCommandLineOption& option) const { return fromFileBytes(bytes(option)); }

  private:
    const QCommandLineParser& parser_;
    const QStringList& args_;
    const std::vector<std::string>& raw_;
};

// The options, their help and their defaults.
struct Options {
    const RunParameters defaults;
    const QCommandLineOption templateOpt{"template", "The PHREEQC template to read.", "FILE"};
    const QCommandLineOption outputOpt{"output", "The PHREEQC input to write.", "FILE"};
    const QCommandLineOption pHMinOpt{"ph-min", "Lowest pH (default 2).", "X",
                                      QString::fromStdString(defaults.pH_min)};
    const QCommandLineOption pHMaxOpt{"ph-max", "Highest pH (default 12).", "X",
                                      QString::fromStdString(defaults.pH_max)};
    const QCommandLineOption pHDeltaOpt{"ph-delta", "pH step (default 1).", "X",
                                        QString::fromStdString(defaults.pH_delta)};
    const QCommandLineOption peMinOpt{"pe-min", "Lowest pe (default -4).", "X",
                                      QString::fromStdString(defaults.pe_min)};
    const QCommandLineOption peMaxOpt{"pe-max", "Highest pe (default 16).", "X",
                                      QString::fromStdString(defaults.pe_max)};
    const QCommandLineOption peDeltaOpt{"pe-delta", "pe step (default 1).", "X",
                                        QString::fromStdString(defaults.pe_delta)};
    const QCommandLineOption dryRunOpt{
        "dry-run", "Make every check, read the template and print the counts; write nothing."};
    const QCommandLineOption plotOpt{
        "plot",
        "Draw the grid on the pe-pH plane into FILE, PNG or SVG by its suffix. Needs neither "
        "--template nor --output; with --output, the run comes first. With --diagram, draw the "
        "diagram into FILE: PNG, SVG or PDF.",
        "FILE"};
    const QCommandLineOption diagramOpt{
        "diagram",
        "Read PHREEQC's selected output FILE and draw its pe-pH diagram (--plot) or write the "
        "table behind it (--table). Rows are placed by their pH and pe; a file without them by "
        "its solution numbers on the grid of the range options.",
        "FILE"};
    const QCommandLineOption mapOpt{
        "map",
        "With --diagram: \"predominance\" (the default) for the species of largest molality at "
        "each point, or a COLUMN of the file as a colour map (log10 for m_ columns).",
        "MAP", QStringLiteral("predominance")};
    const QCommandLineOption speciesOpt{
        "species",
        "With --diagram: the columns whose species compete, separated by commas (default: every "
        "m_ column).",
        "LIST"};
    const QCommandLineOption mineralsOpt{
        "minerals",
        "With --diagram: the si_ columns whose fields are drawn, separated by commas, or \"all\". "
        "The stable mineral at a point is the saturated one (SI >= 0) with the largest SI per "
        "atom of the diagram's element in its formula, from the PHASES of the database: the one "
        "the run used (its run folder beside the results), else --database, else "
        "PHREEQC_DATABASE.",
        "LIST"};
    const QCommandLineOption elementOpt{
        "element",
        "With --diagram: the element the diagram is of (default: the one the species share, "
        "H and O left out). Species count their atoms of it; minerals their SI per atom.",
        "EL"};
    const QCommandLineOption speciesUnderOpt{
        "species-under-minerals",
        "With --diagram and --minerals: show the aqueous species everywhere, the mineral fields "
        "tinted and outlined over them, instead of the fields filled with the minerals' colours."};
    const QCommandLineOption ehOpt{"eh", "With --diagram: Eh in volts up instead of pe."};
    const QCommandLineOption scaleOpt{
        "scale",
        "With --diagram and a column map: \"linear\" or \"log10\" (default: log10 for m_ "
        "columns, linear otherwise), as the window's Scale.",
        "SCALE"};
    const QCommandLineOption tableOpt{
        "table",
        "With --diagram: write the grid behind the picture to FILE as CSV: pH, pe (Eh), the "
        "predominant species or the column's value, and the mineral fields.",
        "FILE"};
    const QCommandLineOption boundariesOpt{
        "boundaries",
        "With --diagram and a predominance map: write the lines between the fields to FILE as "
        "CSV (line,field_1,field_2,pH,pe), one row per vertex in order along each line, placed "
        "between the grid points where the fields' weighted molalities (minerals: SI per atom) "
        "are equal.",
        "FILE"};
    const QCommandLineOption runPhreeqcOpt{
        "run-phreeqc", "After writing the output, run PHREEQC on it in parts, on every core, and "
                       "join the results beside it (see README: running PHREEQC)."};
    const QCommandLineOption phreeqcOpt{
        "phreeqc",
        "The PHREEQC program (default: the PHREEQC environment variable, else phreeqc "
        "from PATH).",
        "EXE"};
    const QCommandLineOption databaseOpt{
        "database",
        "The PHREEQC database (default: the PHREEQC_DATABASE environment variable): for "
        "PHREEQC, for --band water, and with --diagram for the minerals' formulas and "
        "water's lines, where the results' run folder records none.",
        "DB"};
    const QCommandLineOption bandOpt{
        "band",
        "The band the grid's points lie in: \"fixed\" (the default) for pe = -1.1429 pH + 21.714 "
        "down to pe = -1.1429 pH + 0.7143, or \"water\" for water's stability lines (O2/H2O and "
        "H2O/H2 at 1 atm) at the template's temperature, from the database.",
        "BAND", QStringLiteral("fixed")};
    const QCommandLineOption jobsOpt{
        "jobs", "PHREEQC processes at once with --run-phreeqc (default: the number of cores).",
        "N"};
    const QCommandLineOption keepReportsOpt{
        "keep-reports", "Keep PHREEQC's long report of every part, not only of parts that failed."};
    const QCommandLineOption splitOpt{
        "split", "After writing the output, write its parts and the scripts to run them on a "
                 "cluster (SLURM job array, GNU parallel) into the run folder beside it."};
    const QCommandLineOption schedulerOpt{
        "scheduler",
        "With --split: write the files of only this scheduler (slurm, parallel, pbs, torque, lsf "
        "or condor; default: all).",
        "NAME"};
    const QCommandLineOption submitOpt{
        "submit", "With --split: run the scheduler's submit command in the run folder and print "
                  "what it says (the job ids); the scheduler of --scheduler, else SLURM."};
    const QCommandLineOption partTimeoutOpt{
        "part-timeout",
        "With --run-phreeqc or --split: end a PHREEQC that shows no progress for SECONDS, record "
        "its part as failed and go on (default: never).",
        "SECONDS"};
    const QCommandLineOption refineOpt{
        "refine",
        "With --run-phreeqc: run the grid, then N times (up to 10) halve both steps inside the "
        "cells whose corners differ in field or did not converge and run PHREEQC on the new "
        "points only; the solutions are numbered on the finest grid (see README: refinement). "
        "With --split: write the first level's parts; each --join writes the next level's.",
        "N"};
    const QCommandLineOption writeFinestGridOpt{
        "write-finest-grid",
        "With --refine: write the whole finest grid to the output first, as a run without "
        "--refine writes its grid (default: the output holds the solutions the levels computed, "
        "written when the last level is joined)."};
    const QCommandLineOption partSizeOpt{"part-size",
                                         "At most K solutions in each part (default 10000).", "K"};
    const QCommandLineOption joinOpt{
        "join",
        "Join the results of the parts in RUNFOLDER, as --run-phreeqc does, and report "
        "the parts missing or failed.",
        "RUNFOLDER"};

    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({templateOpt,     outputOpt,     pHMinOpt,     pHMaxOpt,   pHDeltaOpt,
                           peMinOpt,        peMaxOpt,      peDeltaOpt,   dryRunOpt,  plotOpt,
                           runPhreeqcOpt,   phreeqcOpt,    databaseOpt,  jobsOpt,    keepReportsOpt,
                           splitOpt,        partSizeOpt,   joinOpt,      diagramOpt, mapOpt,
                           speciesOpt,      mineralsOpt,   ehOpt,        tableOpt,   elementOpt,
                           speciesUnderOpt, scaleOpt,      schedulerOpt, submitOpt,  partTimeoutOpt,
                           bandOpt,         boundariesOpt, refineOpt});
        parser.addOption(writeFinestGridOpt);
    }
};

// --join: the run folder, and no option of a generation or a diagram.
Command joinJob(const QCommandLineParser& parser, const Options& o, const FileValues& files) {
    for (const QCommandLineOption* other : {&o.templateOpt, &o.outputOpt, &o.runPhreeqcOpt,
                                            &o.splitOpt, &o.dryRunOpt, &o.plotOpt, &o.diagramOpt})
        if (parser.isSet(*other))
            return UsageError{"--join takes no " + nameOf(*other)};
    return JoinJob{files.bytes(o.joinOpt)};
}

// What PHREEQC is to do after the generation; a usage error for options that need another.
std::variant<PhreeqcRequest, UsageError> phreeqcRequest(const QCommandLineParser& parser,
                                                        const Options& o, const FileValues& files,
                                                        bool databaseUsed) {
    PhreeqcRequest phreeqc;
    phreeqc.run = parser.isSet(o.runPhreeqcOpt);
    phreeqc.split = parser.isSet(o.splitOpt);
    if (phreeqc.run && phreeqc.split)
        return UsageError{"--run-phreeqc and --split exclude each other"};
    for (const QCommandLineOption* needsPhreeqc : {&o.phreeqcOpt, &o.databaseOpt, &o.keepReportsOpt,
                                                   &o.partSizeOpt, &o.jobsOpt, &o.partTimeoutOpt}) {
        const bool splitToo = needsPhreeqc != &o.jobsOpt;
        // The database also gives water's lines: of the band, and of the diagram.
        if (needsPhreeqc == &o.databaseOpt && databaseUsed)
            continue;
        if (parser.isSet(*needsPhreeqc) && !phreeqc.run && !(splitToo && phreeqc.split))
            return UsageError{nameOf(*needsPhreeqc) + " needs " +
                              (needsPhreeqc == &o.databaseOpt
                                   ? "--run-phreeqc, --split, --band water or --diagram"
                               : splitToo ? "--run-phreeqc or --split"
                                          : "--run-phreeqc")};
    }
    for (const QCommandLineOption* splitOnly : {&o.schedulerOpt, &o.submitOpt})
        if (parser.isSet(*splitOnly) && !phreeqc.split)
            return UsageError{nameOf(*splitOnly) + " needs --split"};
    if (parser.isSet(o.schedulerOpt)) {
        phreeqc.scheduler = parser.value(o.schedulerOpt).trimmed().toLower().toStdString();
        if (!runner::findScheduler(phreeqc.scheduler))
            return UsageError{"--scheduler takes one of " + runner::schedulerNames() + ", not '" +
                              parser.value(o.schedulerOpt).toStdString() + "'"};
    }
    phreeqc.submit = parser.isSet(o.submitOpt);
    // A whole number from 1 on.
    auto count = [&](const QCommandLineOption& option, std::int64_t& value) {
        bool ok = false;
        value = parser.value(option).trimmed().toLongLong(&ok);
        return ok && value >= 1;
    };
    std::int64_t number = 0;
    if (parser.isSet(o.jobsOpt)) {
        if (!count(o.jobsOpt, number) || number > 4096)
            return UsageError{"--jobs takes a whole number from 1 to 4096, not '" +
                              parser.value(o.jobsOpt).toStdString() + "'"};
        phreeqc.jobs = static_cast<int>(number);
    }
    if (parser.isSet(o.partSizeOpt)) {
        if (!count(o.partSizeOpt, number))
            return UsageError{"--part-size takes a whole number of solutions from 1 on, not '" +
                              parser.value(o.partSizeOpt).toStdString() + "'"};
        phreeqc.partSize = number;
    }
    if (parser.isSet(o.refineOpt)) {
        bool ok = false;
        const int levels = parser.value(o.refineOpt).trimmed().toInt(&ok);
        if (!ok || levels < 0 || levels > runner::kMaxRefineLevels)
            return UsageError{"--refine takes a whole number from 0 to " +
                              std::to_string(runner::kMaxRefineLevels) + ", not '" +
                              parser.value(o.refineOpt).toStdString() + "'"};
        if (!phreeqc.run && !phreeqc.split)
            return UsageError{"--refine needs --run-phreeqc or --split"};
        phreeqc.refine = levels;
    }
    phreeqc.writeFinestGrid = parser.isSet(o.writeFinestGridOpt);
    if (phreeqc.writeFinestGrid && phreeqc.refine == 0)
        return UsageError{"--write-finest-grid needs --refine"};
    if (parser.isSet(o.partTimeoutOpt)) {
        if (!count(o.partTimeoutOpt, number) || number > 864000)
            return UsageError{"--part-timeout takes a whole number of seconds from 1 to 864000, "
                              "not '" +
                              parser.value(o.partTimeoutOpt).toStdString() + "'"};
        phreeqc.partTimeout = static_cast<int>(number);
    }
    phreeqc.phreeqc = files.bytes(o.phreeqcOpt);
    phreeqc.database = files.bytes(o.databaseOpt);
    phreeqc.keepReports = parser.isSet(o.keepReportsOpt);
    return phreeqc;
}

// The database: --database, else the PHREEQC_DATABASE environment variable.
std::string databasePath(const QCommandLineParser& parser, const Options& o,
                         const FileValues& files) {
    if (parser.isSet(o.databaseOpt))
        return files.bytes(o.databaseOpt);
    return runner::chooseDatabase({}).name;
}

// --diagram: its own options, none of a generation's.
Command diagramJob(const QCommandLineParser& parser, const Options& o, const FileValues& files,
                   const RunParameters& ranges) {
    for (const QCommandLineOption* other :
         {&o.templateOpt, &o.outputOpt, &o.dryRunOpt, &o.runPhreeqcOpt, &o.splitOpt, &o.bandOpt}) {
        if (parser.isSet(*other))
            return UsageError{"--diagram draws PHREEQC's results; it does not go with '" +
                              nameOf(*other) + "'"};
    }
    DiagramJob job;
    job.results = files.name(o.diagramOpt);
    job.ranges = ranges;
    const QString map = parser.value(o.mapOpt).trimmed();
    using Map = results::DiagramRequest::Map;
    job.request.map = map.compare(QLatin1String("predominance"), Qt::CaseInsensitive) == 0
                          ? Map::Predominance
                          : Map::Column;
    switch (job.request.map) {
    case Map::Predominance:
        break;
    case Map::Column:
        if (parser.isSet(o.speciesOpt))
            return UsageError{"--species chooses the species of a predominance map; '--map " +
                              map.toStdString() + "' shows one column"};
        job.request.column = map.toStdString();
        break;
    }
    const QStringList species = commaList(parser.value(o.speciesOpt));
    if (parser.isSet(o.speciesOpt) && species.isEmpty())
        return UsageError{"--species needs m_ columns separated by commas"};
    for (const QString& s : species)
        job.request.species.push_back(s.toStdString());
    const QStringList minerals = commaList(parser.value(o.mineralsOpt));
    if (minerals.size() == 1 && minerals.first() == QLatin1String("all"))
        job.request.allMinerals = true;
    else
        for (const QString& m : minerals)
            job.request.minerals.push_back(m.toStdString());
    if (parser.isSet(o.mineralsOpt) && minerals.isEmpty())
        return UsageError{"--minerals needs si_ columns separated by commas, or all"};
    job.eh = parser.isSet(o.ehOpt);
    job.request.element = parser.value(o.elementOpt).trimmed().toStdString();
    if (parser.isSet(o.elementOpt) && job.request.element.empty())
        return UsageError{"--element needs an element, such as Fe or Mn"};
    job.speciesUnderMinerals = parser.isSet(o.speciesUnderOpt);
    if (job.speciesUnderMinerals && minerals.isEmpty())
        return UsageError{"--species-under-minerals shows species under mineral fields; it needs "
                          "--minerals"};
    job.database = files.bytes(o.databaseOpt);
    if (parser.isSet(o.scaleOpt)) {
        const QString scale = parser.value(o.scaleOpt).trimmed().toLower();
        if (job.request.map != Map::Column)
            return UsageError{"--scale belongs to a column map (--map COLUMN)"};
        if (scale == QLatin1String("linear"))
            job.request.scale = results::Scale::Linear;
        else if (scale == QLatin1String("log10"))
            job.request.scale = results::Scale::Log10;
        else
            return UsageError{"--scale takes linear or log10, not '" +
                              parser.value(o.scaleOpt).toStdString() + "'"};
    }
    for (const QCommandLineOption* range :
         {&o.pHMinOpt, &o.pHMaxOpt, &o.pHDeltaOpt, &o.peMinOpt, &o.peMaxOpt, &o.peDeltaOpt})
        job.rangesGiven = job.rangesGiven || parser.isSet(*range);
    if (parser.isSet(o.plotOpt))
        job.plot = files.name(o.plotOpt);
    if (parser.isSet(o.tableOpt))
        job.table = files.name(o.tableOpt);
    if (parser.isSet(o.boundariesOpt)) {
        if (job.request.map != Map::Predominance)
            return UsageError{"--boundaries writes the lines between a predominance map's fields; "
                              "a column map (--map COLUMN) has none"};
        job.boundaries = files.name(o.boundariesOpt);
    }
    return job;
}

} // namespace

bool hasOption(int argc, char** argv, const char* name) {
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0 && std::strncmp(argv[i] + 2, name, n) == 0 &&
            (argv[i][2 + n] == '\0' || argv[i][2 + n] == '='))
            return true;
    }
    return false;
}

Command parseCommandLine(const QStringList& arguments, const std::vector<std::string>& raw) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes a PHREEQC input that defines one solution for every point of a pe-pH grid\n"
        "inside the stability band of water, from a template with a SOLUTION block and a\n"
        "SELECTED_OUTPUT block. Without arguments, phpegen opens its window.");
    const Options o;
    o.addTo(parser);
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();

    if (!parser.parse(arguments))
        return UsageError{local8Bit(parser.errorText())};
    if (const auto taken = optionAsValue(parser, arguments)) {
        const std::string option = local8Bit(taken->first), value = local8Bit(taken->second);
        return UsageError{"option '" + option + "' needs a value, not the option '" + value +
                          "' (a value that starts with -- is written " + option + "=" + value +
                          ")"};
    }
    if (parser.isSet(helpOpt))
        return ShowText{local8Bit(parser.helpText())};
    if (parser.isSet(versionOpt))
        return ShowText{"phpegen " PHPEGEN_VERSION "\n"};
    if (!parser.positionalArguments().isEmpty())
        return UsageError{"unexpected argument '" +
                          local8Bit(parser.positionalArguments().first()) + "'"};

    const FileValues files(parser, arguments, raw);
    if (parser.isSet(o.joinOpt))
        return joinJob(parser, o, files);
    const QString band = parser.value(o.bandOpt).trimmed().toLower();
    if (band != QLatin1String("fixed") && band != QLatin1String("water"))
        return UsageError{"--band takes \"fixed\" or \"water\", not '" +
                          local8Bit(parser.value(o.bandOpt)) + "'"};
    const bool waterBand = band == QLatin1String("water");
    auto phreeqc = phreeqcRequest(parser, o, files, waterBand || parser.isSet(o.diagramOpt));
    if (const auto* error = std::get_if<UsageError>(&phreeqc))
        return *error;

    RunParameters params;
    params.pH_min = parser.value(o.pHMinOpt).toStdString();
    params.pH_max = parser.value(o.pHMaxOpt).toStdString();
    params.pH_delta = parser.value(o.pHDeltaOpt).toStdString();
    params.pe_min = parser.value(o.peMinOpt).toStdString();
    params.pe_max = parser.value(o.peMaxOpt).toStdString();
    params.pe_delta = parser.value(o.peDeltaOpt).toStdString();
    params.templatePath = files.bytes(o.templateOpt);
    params.outputPath = files.bytes(o.outputOpt);
    if (waterBand) {
        params.band = BandChoice::Water;
        params.database = databasePath(parser, o, files);
    }

    if (parser.isSet(o.diagramOpt))
        return diagramJob(parser, o, files, params);
    for (const QCommandLineOption* other :
         {&o.mapOpt, &o.speciesOpt, &o.mineralsOpt, &o.ehOpt, &o.tableOpt, &o.elementOpt,
          &o.speciesUnderOpt, &o.scaleOpt, &o.boundariesOpt}) {
        if (parser.isSet(*other))
            return UsageError{"option '" + nameOf(*other) + "' belongs to --diagram"};
    }
    // Names the run folder's manifest keeps: refused before anything is written.
    if (const auto& request = std::get<PhreeqcRequest>(phreeqc); request.run || request.split) {
        for (const auto& [what, name] :
             {std::pair<const char*, std::string>{
                  "--output: the file name",
                  std::filesystem::path(params.outputPath).filename().string()},
              {"--phreeqc: the program", request.phreeqc},
              {"--database: the file", request.database}}) {
            if (std::string why = runner::manifestNameProblem(what, name); !why.empty())
                return UsageError{why};
        }
    }
    GenerationJob job;
    job.params = std::move(params);
    job.output = parser.isSet(o.outputOpt);
    job.dryRun = parser.isSet(o.dryRunOpt);
    if (parser.isSet(o.plotOpt))
        job.plot = files.name(o.plotOpt);
    job.phreeqc = std::get<PhreeqcRequest>(std::move(phreeqc));
    return job;
}

} // namespace phpegen
