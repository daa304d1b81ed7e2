/*
 * Turns the command line into one Command: a text to show, a usage error, a join of a run folder,
 * a diagram job or a generation job. parseCommandLine refuses unknown options, parse errors and an
 * option swallowed as another's value, answers help and version, then rejects positional
 * arguments; --join, --band, the PHREEQC options and the ranges follow, and --diagram branches to
 * diagramJob while a generation refuses every diagram-only option. Each check returns the first
 * problem it meets, so a command line with several faults reports only one. Parser and FileValues
 * hold references, so the ParsedArguments they read must outlive them.
 */
#include "command_line.h"

#include "arg_parser.h"
#include "cluster.h"
#include "options.h"
#include "parts_job.h"
#include "phreeqc_setup.h"
#include "refine_job.h"
#include "solubility.h"
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace phpegen {

namespace {

// A value without the blanks around it.
std::string trimmed(std::string_view text) {
    // Returns a copy, so the result stays valid after the view's source is gone.
    return std::string(trim(text, kAllBlanks));
}

// A word in lower case: the options' words are ASCII.
std::string lower(std::string_view text) {
    // Only A to Z change; every other byte, including those of non-ASCII text, passes as it is.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A number of type T that is the whole of text, which may start with a plus sign; none otherwise.
template <typename T> std::optional<T> numberOf(std::string_view text) {
    // from_chars refuses a leading plus, so "+5" becomes "5"; "+-5" and a lone "+" keep their plus
    // and fail.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    T value{};
    const char* end = text.data() + text.size();
    // from_chars ignores the locale and any leading blanks are an error, which is why callers trim
    // first; an empty text fails too.
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    // A partial read such as "5x" stops before end and is refused.
    if (ec != std::errc() || at != end)
        return std::nullopt;
    return value;
}

// The first option given another option as its value: "--output --dry-run" names no output but
// forgets it, and "--pe-min --pe-max 3" leaves 3 without an option. An option's value that starts
// with "--" counts as given on purpose only in the form --name=value. Holds for every option that
// takes a value, whoever adds it to the parser.
std::optional<std::pair<std::string, std::string>>
optionAsValue(const ParsedArguments& parsed, const std::vector<std::string>& args) {
    // Looks at each pair of neighbouring arguments up to "--".
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            break;
        const std::string& next = args[i + 1];
        // Only "--name" without '=' followed by a "--" argument is a candidate; short options are
        // not checked here.
        if (arg.rfind("--", 0) != 0 || arg.find('=') != std::string::npos ||
            next.rfind("--", 0) != 0)
            continue;
        // Only a value option holds values, and it holds next only when it took it as one.
        const std::vector<std::string> values = parsed.values(std::string_view(arg).substr(2));
        if (std::find(values.begin(), values.end(), next) != values.end())
            return std::pair{arg, next};
    }
    return std::nullopt;
}

// The texts between commas, as they are: "a,,b" gives "a", "" and "b".
std::vector<std::string> splitAtCommas(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // When no comma is left, comma - start is larger than what remains and substr takes the
        // rest.
        out.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return out;
        start = comma + 1;
    }
}

// The items between commas, each without its blanks; none of them empty.
std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& item : splitAtCommas(text)) {
        // Blank-only items are dropped: " a , ,b" gives "a" and "b", and ",," gives an empty list.
        if (std::string bare = trimmed(item); !bare.empty())
            out.push_back(std::move(bare));
    }
    return out;
}

// An option of the table, by its long name.
struct TableOption {
    // The long name without its dashes, as the table and ParsedArguments use it.
    std::string name;
};

// "--help" also for the option -?, -h, --help.
std::string nameOf(const TableOption& option) {
    // Always the long form, whichever spelling the user typed.
    return "--" + option.name;
}

// The parsed command line as the checks below read it: values as texts, and file names as the
// bytes given, also where they are no valid UTF-8.
class Parser {
  public:
    explicit Parser(const ParsedArguments& parsed) : parsed_(parsed) {}
    // A flag and a value option both count once given; a default alone does not make an option
    // set.
    bool isSet(const TableOption& option) const { return parsed_.isSet(option.name); }
    // The last value given, else the table's default, else empty.
    std::string value(const TableOption& option) const { return parsed_.value(option.name); }
    std::string bytes(const TableOption& option) const { return parsed_.value(option.name); }

  private:
    const ParsedArguments& parsed_;
};

// File names as given: the bytes of the command line. The last value of an option counts.
class FileValues {
  public:
    explicit FileValues(const Parser& parser) : parser_(parser) {}
    std::string bytes(const TableOption& option) const { return parser_.bytes(option); }

  private:
    const Parser& parser_;
};

// Throws when the table lacks the name; Options builds every entry at construction, so one missing
// name makes every call of parseCommandLine throw before any argument is read.
TableOption tableOption(const char* name) {
    if (!findOption(name))
        throw std::logic_error(std::string("the option table has no --") + name);
    return TableOption{name};
}

// The options of the table the parser reads by name.
struct Options {
    // Each member is checked against the table by tableOption when an Options is built.
    const TableOption templateOpt = tableOption("template");
    const TableOption outputOpt = tableOption("output");
    const TableOption pHMinOpt = tableOption("ph-min");
    const TableOption pHMaxOpt = tableOption("ph-max");
    const TableOption pHDeltaOpt = tableOption("ph-delta");
    const TableOption peMinOpt = tableOption("pe-min");
    const TableOption peMaxOpt = tableOption("pe-max");
    const TableOption peDeltaOpt = tableOption("pe-delta");
    const TableOption dryRunOpt = tableOption("dry-run");
    const TableOption plotOpt = tableOption("plot");
    const TableOption diagramOpt = tableOption("diagram");
    const TableOption mapOpt = tableOption("map");
    const TableOption speciesOpt = tableOption("species");
    const TableOption mineralsOpt = tableOption("minerals");
    const TableOption elementOpt = tableOption("element");
    const TableOption speciesUnderOpt = tableOption("species-under-minerals");
    const TableOption ehOpt = tableOption("eh");
    const TableOption scaleOpt = tableOption("scale");
    const TableOption tableOpt = tableOption("table");
    const TableOption boundariesOpt = tableOption("boundaries");
    const TableOption titleOpt = tableOption("title");
    const TableOption noTitleOpt = tableOption("no-title");
    const TableOption legendOpt = tableOption("legend");
    const TableOption sizeOpt = tableOption("size");
    const TableOption dpiOpt = tableOption("dpi");
    const TableOption fontSizeOpt = tableOption("font-size");
    const TableOption viewPHOpt = tableOption("view-ph");
    const TableOption viewPeOpt = tableOption("view-pe");
    const TableOption samplesOpt = tableOption("samples");
    const TableOption solubilityOpt = tableOption("solubility");
    const TableOption totalOpt = tableOption("total");
    const TableOption runPhreeqcOpt = tableOption("run-phreeqc");
    const TableOption phreeqcOpt = tableOption("phreeqc");
    const TableOption databaseOpt = tableOption("database");
    const TableOption bandOpt = tableOption("band");
    const TableOption jobsOpt = tableOption("jobs");
    const TableOption keepReportsOpt = tableOption("keep-reports");
    const TableOption splitOpt = tableOption("split");
    const TableOption schedulerOpt = tableOption("scheduler");
    const TableOption submitOpt = tableOption("submit");
    const TableOption partTimeoutOpt = tableOption("part-timeout");
    const TableOption refineOpt = tableOption("refine");
    const TableOption writeFinestGridOpt = tableOption("write-finest-grid");
    const TableOption partSizeOpt = tableOption("part-size");
    const TableOption joinOpt = tableOption("join");
    const TableOption helpOpt = tableOption("help");
    const TableOption helpAllOpt = tableOption("help-all");
    const TableOption versionOpt = tableOption("version");
};

// A value that is not one of the option's words: what it takes, and the word nearest to it.
UsageError wordError(const TableOption& option, const std::string& value,
                     const std::string& takes) {
    // Example: "--legend takes outside, inside or none, not 'x'", followed by a hint when one is
    // found.
    std::string text = nameOf(option) + " takes " + takes + ", not '" + value + "'";
    const OptionSpec* entry = findOption(option.name);
    // The hint is looked up only for an option the table knows, among its words, with the value
    // trimmed.
    if (const std::string hint = entry ? didYouMean(trimmed(value), entry->words) : std::string();
        !hint.empty())
        text += ". " + hint;
    return UsageError{text};
}

// --join: the run folder, and no option of a generation or a diagram.
Command joinJob(const Parser& parser, const Options& o, const FileValues& files) {
    // Only these seven are refused with --join; any other option given with it is not read.
    for (const TableOption* other : {&o.templateOpt, &o.outputOpt, &o.runPhreeqcOpt, &o.splitOpt,
                                     &o.dryRunOpt, &o.plotOpt, &o.diagramOpt})
        if (parser.isSet(*other))
            return UsageError{"--join takes no " + nameOf(*other)};
    // The last --join value, as its bytes.
    return JoinJob{files.bytes(o.joinOpt)};
}

// What PHREEQC is to do after the generation; a usage error for options that need another.
std::variant<PhreeqcRequest, UsageError>
phreeqcRequest(const Parser& parser, const Options& o, const FileValues& files, bool databaseUsed) {
    PhreeqcRequest phreeqc;
    phreeqc.run = parser.isSet(o.runPhreeqcOpt);
    phreeqc.split = parser.isSet(o.splitOpt);
    if (phreeqc.run && phreeqc.split)
        return UsageError{"--run-phreeqc and --split exclude each other"};
    for (const TableOption* needsPhreeqc : {&o.phreeqcOpt, &o.databaseOpt, &o.keepReportsOpt,
                                            &o.partSizeOpt, &o.jobsOpt, &o.partTimeoutOpt}) {
        // --jobs alone needs --run-phreeqc; each other option here also accepts --split.
        const bool splitToo = needsPhreeqc != &o.jobsOpt;
        // The database also gives water's lines: of the band, and of the diagram.
        if (needsPhreeqc == &o.databaseOpt && databaseUsed)
            continue;
        // Example: "--part-size 100" with neither --run-phreeqc nor --split gives "--part-size
        // needs --run-phreeqc or --split".
        if (parser.isSet(*needsPhreeqc) && !phreeqc.run && !(splitToo && phreeqc.split))
            return UsageError{nameOf(*needsPhreeqc) + " needs " +
                              (needsPhreeqc == &o.databaseOpt
                                   ? "--run-phreeqc, --split, --band water or --diagram"
                               : splitToo ? "--run-phreeqc or --split"
                                          : "--run-phreeqc")};
    }
    for (const TableOption* splitOnly : {&o.schedulerOpt, &o.submitOpt})
        if (parser.isSet(*splitOnly) && !phreeqc.split)
            return UsageError{nameOf(*splitOnly) + " needs --split"};
    if (parser.isSet(o.schedulerOpt)) {
        // Trimmed and lower-cased before the lookup; the error quotes the value as typed.
        phreeqc.scheduler = lower(trimmed(parser.value(o.schedulerOpt)));
        if (!runner::findScheduler(phreeqc.scheduler))
            return wordError(o.schedulerOpt, parser.value(o.schedulerOpt),
                             "one of " + runner::schedulerNames());
    }
    phreeqc.submit = parser.isSet(o.submitOpt);
    // A whole number from 1 on.
    auto count = [&](const TableOption& option, std::int64_t& value) {
        const auto number = numberOf<std::int64_t>(trimmed(parser.value(option)));
        value = number.value_or(0);
        return number && value >= 1;
    };
    // One variable serves --jobs, --part-size and --part-timeout in turn.
    std::int64_t number = 0;
    if (parser.isSet(o.jobsOpt)) {
        // The upper bound is checked after count, so "5000" and "x" give the same message.
        if (!count(o.jobsOpt, number) || number > 4096)
            return UsageError{"--jobs takes a whole number from 1 to 4096, not '" +
                              parser.value(o.jobsOpt) + "'"};
        phreeqc.jobs = static_cast<int>(number);
    }
    if (parser.isSet(o.partSizeOpt)) {
        if (!count(o.partSizeOpt, number))
            return UsageError{"--part-size takes a whole number of solutions from 1 on, not '" +
                              parser.value(o.partSizeOpt) + "'"};
        // --part-size has no upper bound beyond what std::int64_t holds.
        phreeqc.partSize = number;
    }
    if (parser.isSet(o.refineOpt)) {
        // 0 is accepted here, yet still needs --run-phreeqc or --split below.
        const std::optional<int> number = numberOf<int>(trimmed(parser.value(o.refineOpt)));
        const int levels = number.value_or(0);
        if (!number || levels < 0 || levels > runner::kMaxRefineLevels)
            return UsageError{"--refine takes a whole number from 0 to " +
                              std::to_string(runner::kMaxRefineLevels) + ", not '" +
                              parser.value(o.refineOpt) + "'"};
        // Checked after the range, so a bad number is reported before a missing --run-phreeqc.
        if (!phreeqc.run && !phreeqc.split)
            return UsageError{"--refine needs --run-phreeqc or --split"};
        phreeqc.refine = levels;
    }
    phreeqc.writeFinestGrid = parser.isSet(o.writeFinestGridOpt);
    // An absent --refine and "--refine 0" both leave refine at 0, so either refuses
    // --write-finest-grid.
    if (phreeqc.writeFinestGrid && phreeqc.refine == 0)
        return UsageError{"--write-finest-grid needs --refine"};
    if (parser.isSet(o.partTimeoutOpt)) {
        // 864000 seconds is ten days.
        if (!count(o.partTimeoutOpt, number) || number > 864000)
            return UsageError{"--part-timeout takes a whole number of seconds from 1 to 864000, "
                              "not '" +
                              parser.value(o.partTimeoutOpt) + "'"};
        phreeqc.partTimeout = static_cast<int>(number);
    }
    // Read even when not given: the table's default or an empty text.
    phreeqc.phreeqc = files.bytes(o.phreeqcOpt);
    phreeqc.database = files.bytes(o.databaseOpt);
    phreeqc.keepReports = parser.isSet(o.keepReportsOpt);
    return phreeqc;
}

// The database: --database, else the PHREEQC_DATABASE environment variable, else the phreeqc.dat
// beside the PHREEQC a run would use.
std::string databasePath(const Parser& parser, const Options& o, const FileValues& files) {
    // --database wins over every other source.
    if (parser.isSet(o.databaseOpt))
        return files.bytes(o.databaseOpt);
    // No database is passed, so chooseDatabase picks one for the program that --phreeqc, or its
    // default, names; only the name is kept.
    return runner::chooseDatabase({}, runner::chooseProgram(files.bytes(o.phreeqcOpt)).name).name;
}

// --solubility, --total and --map solubility: into the job, or why not.
std::optional<std::string> solubilityOptions(const Parser& parser, const Options& o,
                                             bool noMinerals, DiagramJob& job) {
    if (parser.isSet(o.solubilityOpt)) {
        // splitAtCommas keeps empty items, so "-8,,-4" fails on '' instead of skipping it.
        for (const std::string& item : splitAtCommas(parser.value(o.solubilityOpt))) {
            const std::optional<double> number = numberOf<double>(trimmed(item));
            const double level = number.value_or(0.0);
            // from_chars reads "inf" and "nan", hence the isfinite check; the range is -30 to 3
            // inclusive.
            if (!number || !std::isfinite(level) || level > 3 || level < -30)
                return "--solubility takes log10 levels in mol/kgw from -30 to 3, separated by "
                       "commas (-8,-6,-4,-2), not '" +
                       item + "'";
            job.solubilityLevels.push_back(level);
        }
    }
    // job.solubilityMap is set by diagramJob before this call, so "--map solubility" is checked
    // too.
    if ((parser.isSet(o.solubilityOpt) || job.solubilityMap) && noMinerals)
        return std::string(job.solubilityMap ? "--map solubility" : "--solubility") +
               " is the solubility of the element's minerals; it does not go with '--minerals "
               "none'";
    if (parser.isSet(o.totalOpt)) {
        const std::optional<double> total = results::readTotal(parser.value(o.totalOpt));
        if (!total)
            return "--total takes the element's total in mol/kgw (1e-4), or with its unit "
                   "(0.1mmol/kgw, 100umol/kgw), above 0 and at most 10 mol/kgw, not '" +
                   parser.value(o.totalOpt) + "'";
        // A column map is refused; the check runs only after the total itself was read.
        if (!results::showsFields(job.request.map))
            return "--total draws the predominance map at another total; a column map (--map "
                   "COLUMN) is read as it is";
        job.total = total;
    }
    return std::nullopt;
}

// The figure's options of --plot: its title, legend, size, resolution, text and view.
std::optional<UsageError> figureSettings(const Parser& parser, const Options& o, bool plot,
                                         results::FigureSettings& figure) {
    // Each of these refuses to stand without --plot.
    for (const TableOption* option : {&o.titleOpt, &o.noTitleOpt, &o.legendOpt, &o.sizeOpt,
                                      &o.dpiOpt, &o.fontSizeOpt, &o.viewPHOpt, &o.viewPeOpt}) {
        if (!plot && parser.isSet(*option))
            return UsageError{"'" + nameOf(*option) +
                              "' sets the figure's picture; it needs --plot"};
    }
    if (parser.isSet(o.titleOpt) && parser.isSet(o.noTitleOpt))
        return UsageError{"--title and --no-title say opposite things; give one of them"};
    if (parser.isSet(o.titleOpt))
        figure.title = parser.value(o.titleOpt);
    // --no-title sets an empty title, overriding what the figure held.
    if (parser.isSet(o.noTitleOpt))
        figure.title = std::string();
    using Legend = results::FigureSettings::Legend;
    // Legend, dpi, font size and size are read also when not given, from the table's defaults, so
    // those defaults must pass these checks or every diagram job is refused.
    const std::string legend = lower(trimmed(parser.value(o.legendOpt)));
    if (legend == "outside")
        figure.legend = Legend::Outside;
    else if (legend == "inside")
        figure.legend = Legend::Inside;
    else if (legend == "none")
        figure.legend = Legend::None;
    else
        return wordError(o.legendOpt, parser.value(o.legendOpt), "outside, inside or none");
    const std::optional<int> dpiNumber = numberOf<int>(trimmed(parser.value(o.dpiOpt)));
    const int dpi = dpiNumber.value_or(0);
    // Example: "--dpi 20" or "--dpi 96.5" is refused; the range is 30 to 2400 inclusive.
    if (!dpiNumber || dpi < 30 || dpi > 2400)
        return UsageError{"--dpi takes dots per inch from 30 to 2400, not '" +
                          parser.value(o.dpiOpt) + "'"};
    figure.dpi = dpi;
    const std::optional<double> pointsNumber =
        numberOf<double>(trimmed(parser.value(o.fontSizeOpt)));
    const double points = pointsNumber.value_or(0.0);
    // Written as a negated range so that NaN, which fails both comparisons, is refused.
    if (!pointsNumber || !(points >= 5 && points <= 36))
        return UsageError{"--font-size takes points from 5 to 36, not '" +
                          parser.value(o.fontSizeOpt) + "'"};
    figure.fontSize = points;
    std::string why;
    // The size is read with the dpi already checked, so the dpi must be read first.
    const auto size = results::parseFigureSize(trimmed(parser.value(o.sizeOpt)), dpi, why);
    if (!size)
        return UsageError{"--size: " + why};
    figure.size = *size;
    // A view is set only when given; otherwise the figure keeps the view it had.
    for (const auto& [option, range] :
         {std::pair{&o.viewPHOpt, &figure.viewPH}, std::pair{&o.viewPeOpt, &figure.viewPe}}) {
        if (!parser.isSet(*option))
            continue;
        const auto view = results::parseViewRange(trimmed(parser.value(*option)), why);
        if (!view)
            return UsageError{nameOf(*option) + ": " + why};
        *range = *view;
    }
    return std::nullopt;
}

// --diagram: its own options, none of a generation's.
Command diagramJob(const Parser& parser, const Options& o, const FileValues& files,
                   const RunParameters& ranges) {
    // These generation options are refused with --diagram.
    for (const TableOption* other :
         {&o.outputOpt, &o.dryRunOpt, &o.runPhreeqcOpt, &o.splitOpt, &o.bandOpt}) {
        if (parser.isSet(*other))
            return UsageError{"--diagram draws PHREEQC's results; it does not go with '" +
                              nameOf(*other) + "'"};
    }
    DiagramJob job;
    job.results = files.bytes(o.diagramOpt);
    job.ranges = ranges;
    // Trimmed but not lower-cased, so a column name keeps its case; "Solubility" and
    // "PREDOMINANCE" still match as words.
    const std::string map = trimmed(parser.value(o.mapOpt));
    using Map = results::DiagramRequest::Map;
    // A solubility map is drawn as a predominance map with solubilityMap set.
    job.solubilityMap = lower(map) == "solubility";
    job.request.map =
        lower(map) == "predominance" || job.solubilityMap ? Map::Predominance : Map::Column;
    switch (job.request.map) {
    case Map::Predominance:
        break;
    case Map::Column:
        // --species is refused for a column map, where the map's text names the one column.
        if (parser.isSet(o.speciesOpt))
            return UsageError{"--species chooses the species of a predominance map; '--map " + map +
                              "' shows one column"};
        job.request.column = map;
        break;
    }
    // Read also when not given; an explicit value of only commas or blanks is refused.
    const std::vector<std::string> species = commaList(parser.value(o.speciesOpt));
    if (parser.isSet(o.speciesOpt) && species.empty())
        return UsageError{"--species needs m_ columns separated by commas"};
    job.request.species.insert(job.request.species.end(), species.begin(), species.end());
    const std::vector<std::string> minerals = commaList(parser.value(o.mineralsOpt));
    // "none" and "all" count only as the sole item and only in lower case; "None" would be taken
    // as a mineral's name.
    const bool noMinerals = minerals.size() == 1 && minerals.front() == "none";
    // Without --minerals the request takes mineralsWhereKnown.
    if (!parser.isSet(o.mineralsOpt))
        job.request.mineralsWhereKnown = true;
    else if (minerals.size() == 1 && minerals.front() == "all")
        job.request.allMinerals = true;
    else if (!noMinerals)
        job.request.minerals.insert(job.request.minerals.end(), minerals.begin(), minerals.end());
    // An empty list from an explicit --minerals is refused after the branches above, which added
    // nothing for it.
    if (parser.isSet(o.mineralsOpt) && minerals.empty())
        return UsageError{"--minerals needs si_ columns separated by commas, all, or none"};
    job.eh = parser.isSet(o.ehOpt);
    job.request.element = trimmed(parser.value(o.elementOpt));
    // A blank --element is refused; an absent one keeps the table's value.
    if (parser.isSet(o.elementOpt) && job.request.element.empty())
        return UsageError{"--element needs an element, such as Fe or Mn"};
    job.speciesUnderMinerals = parser.isSet(o.speciesUnderOpt);
    if (job.speciesUnderMinerals && noMinerals)
        return UsageError{"--species-under-minerals shows species under mineral fields; it does "
                          "not go with '--minerals none'"};
    // Database and template are taken as given, empty when neither given nor defaulted.
    job.database = files.bytes(o.databaseOpt);
    job.templatePath = files.bytes(o.templateOpt);
    if (parser.isSet(o.scaleOpt)) {
        const std::string scale = lower(trimmed(parser.value(o.scaleOpt)));
        // --scale is refused whenever showsFields is true for the map, which covers the solubility
        // map too.
        if (results::showsFields(job.request.map))
            return UsageError{"--scale belongs to a column map (--map COLUMN)"};
        if (scale == "linear")
            job.request.scale = results::Scale::Linear;
        else if (scale == "log10")
            job.request.scale = results::Scale::Log10;
        else
            return wordError(o.scaleOpt, parser.value(o.scaleOpt), "linear or log10");
    }
    // True when any of the six range options is given.
    for (const TableOption* range :
         {&o.pHMinOpt, &o.pHMaxOpt, &o.pHDeltaOpt, &o.peMinOpt, &o.peMaxOpt, &o.peDeltaOpt})
        job.rangesGiven = job.rangesGiven || parser.isSet(*range);
    if (parser.isSet(o.plotOpt))
        job.plot = files.bytes(o.plotOpt);
    // The plot is read first because every figure option needs it.
    if (auto error = figureSettings(parser, o, job.plot.has_value(), job.figure))
        return *error;
    if (parser.isSet(o.tableOpt))
        job.table = files.bytes(o.tableOpt);
    if (parser.isSet(o.samplesOpt)) {
        // The table is read before, since samples need --plot or --table.
        if (!job.plot && !job.table)
            return UsageError{"--samples draws samples on --plot or adds them to --table; give "
                              "one of them"};
        job.samples = files.bytes(o.samplesOpt);
    }
    // Runs after minerals and map are known, as it needs noMinerals and solubilityMap.
    if (auto why = solubilityOptions(parser, o, noMinerals, job))
        return UsageError{*why};
    if (parser.isSet(o.boundariesOpt)) {
        // Refused for a column map and for a solubility map.
        if (!results::showsFields(job.request.map) || job.solubilityMap)
            return UsageError{"--boundaries writes the lines between a predominance map's fields; "
                              "a column map (--map COLUMN) has none"};
        job.boundaries = files.bytes(o.boundariesOpt);
    }
    return job;
}

} // namespace

// Reads raw argv, before Qt may take its options; it sees only long forms and stops at "--".
bool hasOption(int argc, char** argv, const char* name) {
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        // The character after the name must end the argument or be '=', so "--plots" does not
        // match "plot"; that byte is read only after the name matched.
        if (std::strncmp(argv[i], "--", 2) == 0 && std::strncmp(argv[i] + 2, name, n) == 0 &&
            (argv[i][2 + n] == '\0' || argv[i][2 + n] == '='))
            return true;
    }
    return false;
}

Command parseCommandLine(const std::vector<std::string>& arguments) {
    // Built first, so a name the table lacks throws before any argument is read.
    const Options o;
    // Unknown options are refused before parse, which would stop at the first it met anyway.
    if (const auto unknown = firstUnknownOption(arguments))
        return UsageError{unknownOptionMessage(*unknown)};
    ParsedArguments parsed;
    if (!parsed.parse(arguments))
        return UsageError{parsed.error()};
    // Example: "--pe-min --pe-max 3" gives "option '--pe-min' needs a value, not the option
    // '--pe-max'".
    if (const auto taken = optionAsValue(parsed, arguments)) {
        const auto& [option, value] = *taken;
        return UsageError{"option '" + option + "' needs a value, not the option '" + value +
                          "' (a value that starts with -- is written " + option + "=" + value +
                          ")"};
    }
    const Parser parser(parsed);
    // Help wins over version and every later check; --help-all picks the longer text.
    if (parser.isSet(o.helpOpt) || parser.isSet(o.helpAllOpt))
        return ShowText{helpText(parser.isSet(o.helpAllOpt))};
    if (parser.isSet(o.versionOpt))
        return ShowText{"phpegen " PHPEGEN_VERSION "\n"};
    // Checked after help and version, so "phpegen --help x" still shows the help.
    if (!parsed.positional().empty())
        return UsageError{"unexpected argument '" + parsed.positional().front() + "'"};

    const FileValues files(parser);
    if (parser.isSet(o.joinOpt))
        return joinJob(parser, o, files);
    // Read also when not given, so the table's default must be fixed or water.
    const std::string band = lower(trimmed(parser.value(o.bandOpt)));
    if (band != "fixed" && band != "water")
        return wordError(o.bandOpt, parser.value(o.bandOpt), "\"fixed\" or \"water\"");
    const bool waterBand = band == "water";
    // The water band and --diagram both read a database without PHREEQC.
    auto phreeqc = phreeqcRequest(parser, o, files, waterBand || parser.isSet(o.diagramOpt));
    if (const auto* error = std::get_if<UsageError>(&phreeqc))
        return *error;

    // The ranges stay texts here; their numbers are not checked in this file.
    RunParameters params;
    params.pH_min = parser.value(o.pHMinOpt);
    params.pH_max = parser.value(o.pHMaxOpt);
    params.pH_delta = parser.value(o.pHDeltaOpt);
    params.pe_min = parser.value(o.peMinOpt);
    params.pe_max = parser.value(o.peMaxOpt);
    params.pe_delta = parser.value(o.peDeltaOpt);
    params.templatePath = files.bytes(o.templateOpt);
    params.outputPath = files.bytes(o.outputOpt);
    if (waterBand) {
        params.band = BandChoice::Water;
        // Only the water band gets a database in its parameters.
        params.database = databasePath(parser, o, files);
    }

    // The PHREEQC request is dropped for a diagram; its errors were already reported.
    if (parser.isSet(o.diagramOpt))
        return diagramJob(parser, o, files, params);
    // Each of these belongs to --diagram and is refused for a generation.
    for (const TableOption* other :
         {&o.mapOpt,     &o.speciesOpt,      &o.mineralsOpt, &o.ehOpt,         &o.tableOpt,
          &o.elementOpt, &o.speciesUnderOpt, &o.scaleOpt,    &o.boundariesOpt, &o.solubilityOpt,
          &o.totalOpt,   &o.titleOpt,        &o.noTitleOpt,  &o.legendOpt,     &o.sizeOpt,
          &o.dpiOpt,     &o.fontSizeOpt,     &o.viewPHOpt,   &o.viewPeOpt,     &o.samplesOpt}) {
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
    // Whether --output was given; outputPath holds the table's default otherwise.
    job.output = parser.isSet(o.outputOpt);
    job.dryRun = parser.isSet(o.dryRunOpt);
    if (parser.isSet(o.plotOpt))
        job.plot = files.bytes(o.plotOpt);
    // phreeqc holds a PhreeqcRequest here, as an error returned earlier.
    job.phreeqc = std::get<PhreeqcRequest>(std::move(phreeqc));
    return job;
}

} // namespace phpegen
