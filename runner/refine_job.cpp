#include "refine_job.h"

#include "cluster.h"
#include "diagram.h"
#include "file_open.h"
#include "number_text.h"
#include "results_database.h"
#include "small_file.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace phpegen::runner {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDigitsLimit = 1'000'000'000'000'000; // 10^15

// A decimal as plain digits with a point where it needs one: "0.05", "-12", "300".
std::string decimalText(const DecimalNumber& d) {
    const bool negative = d.mantissa < 0;
    std::string digits = std::to_string(negative ? -d.mantissa : d.mantissa);
    if (d.exponent >= 0) {
        if (d.mantissa != 0)
            digits.append(static_cast<std::size_t>(d.exponent), '0');
    } else {
        const auto fraction = static_cast<std::size_t>(-d.exponent);
        if (digits.size() <= fraction)
            digits.insert(0, fraction - digits.size() + 1, '0');
        digits.insert(digits.size() - fraction, ".");
    }
    return (negative ? "-" : "") + digits;
}

// The failures file of a level's own join, inside its folder.
std::string levelFailuresFile(const std::string& folder, const Manifest& manifest) {
    return failuresFileFor((fs::path(folder) / manifest.output).string());
}

// The solution numbers of a level's points, ascending.
std::vector<std::int64_t> pointsOf(const Grid& grid) {
    std::vector<std::int64_t> points;
    sweepRows(grid, [&](const RowSpan& span) {
        for (std::int64_t i = span.first; i <= span.last; ++i)
            points.push_back(solutionNumber(grid, span.row, i));
        return true;
    });
    return points;
}

// A level whose parts are joined in its folder: its points, and those that did not converge.
struct JoinedLevel {
    std::string folder;
    std::vector<std::int64_t> points;
    JoinReport report;
};

// Why a level's join cannot go into the whole: parts not run, failed or not whole. Empty when
// every solution of it was computed or did not converge.
std::string levelProblem(int level, int round, const JoinReport& report) {
    if (report.error.empty() && report.problems.empty() && report.notComputed == 0)
        return {};
    std::string text = "Level " + std::to_string(level) +
                       (round > 1 ? ", round " + std::to_string(round) : std::string()) +
                       " is not complete: " + report.summary();
    for (const std::string& problem : report.problems)
        text += "\n" + problem;
    if (!report.error.empty())
        text += "\n" + report.error;
    return text;
}

bool readLine(std::FILE* in, std::string& line) {
    line.clear();
    for (int c; (c = std::getc(in)) != EOF;) {
        line += static_cast<char>(c);
        if (c == '\n')
            return true;
    }
    return false; // a line without its end is no whole row
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Joins the levels' joined results into outputFolder (under the names resultsNamesFor gives) in
// solution order, header once; the failures of every level into failuresFile (none: not
// written). The report counts the solutions of every level.
JoinReport mergeLevels(const std::vector<JoinedLevel>& levels, const Manifest& manifest,
                       const std::string& outputFolder, const std::string& failuresFile) {
    JoinReport report;
    report.failuresFile = failuresFile;
    // Which level gives each row, in solution order.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const JoinedLevel& level = levels[k];
        report.total += static_cast<std::int64_t>(level.points.size());
        std::unordered_set<std::int64_t> failed;
        for (const Failure& f : level.report.failures) {
            failed.insert(f.solution);
            report.failures.push_back(f);
        }
        for (const std::int64_t solution : level.points)
            if (!failed.count(solution))
                order.emplace_back(solution, k);
    }
    std::sort(order.begin(), order.end());
    std::sort(report.failures.begin(), report.failures.end(),
              [](const Failure& a, const Failure& b) { return a.solution < b.solution; });
    report.computed = static_cast<std::int64_t>(order.size());

    const std::vector<std::string> targets =
        resultsNamesFor(manifest.output, manifest.selectedOutputs);
    for (const std::string& target : targets) {
        std::vector<std::unique_ptr<std::FILE, FileCloser>> in(levels.size());
        std::string header;
        bool any = false;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const fs::path from = fs::path(levels[k].folder) / target;
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(from, ec)))
                continue;
            if (!isPlainFile(from.string()) ||
                !(in[k].reset(openFile(from.string(), "rb")), in[k])) {
                report.error = "Cannot read " + inQuotes(from.string()) + ".";
                return report;
            }
            std::string first;
            if (!readLine(in[k].get(), first) || (any && first != header)) {
                report.error = inQuotes(from.string()) +
                               (any ? " has another header line than the levels before."
                                    : " has no header line.");
                return report;
            }
            header = first;
            any = true;
        }
        if (!any)
            continue;
        const fs::path to = fs::path(outputFolder) / target;
        AtomicOutput out(to.string());
        if (!out.open()) {
            report.error = "Cannot write the joined results \"" + to.string() +
                           "\": " + out.error().message() + ".";
            return report;
        }
        out.append(header);
        std::string row;
        for (const auto& [solution, k] : order) {
            if (!in[k] || !readLine(in[k].get(), row)) {
                report.error = "The results in " + inQuotes(levels[k].folder) +
                               " end before solution " + std::to_string(solution) +
                               "'s row; run the same command again.";
                return report;
            }
            out.append(row);
        }
        if (!out.commit()) {
            report.error = "Cannot write the joined results \"" + to.string() +
                           "\": " + out.error().message() + ".";
            return report;
        }
        report.joined.push_back(to.string());
    }
    std::string error;
    const std::optional<Grid> grid = manifestGrid(manifest);
    if (!failuresFile.empty() &&
        !writeSmallFile(failuresFile,
                        failuresText(report.failures, grid ? grid->axes : AxisNames{}), error))
        report.error = error;
    return report;
}

// The key a point's field has on a diagram: its species and its stable mineral.
std::int32_t fieldKey(const results::Diagram& d, std::size_t at) {
    const std::int32_t species = d.field.empty() ? -1 : d.field[at];
    const std::int32_t mineral = d.mineral.empty() ? -1 : d.mineral[at];
    return (species + 1) | ((mineral + 1) << 16);
}

constexpr const char* kNoStartingPoint =
    "No point of the starting grid lies in the band, so no cell can be chosen to refine. Start "
    "from a finer grid or narrower ranges.";

// A step found no cell to refine: the folders of it and of the level's later rounds (of an
// earlier run) are removed, and with laterLevels those of every level after it.
void removeStepsFrom(const std::string& runFolder, int level, int round, bool laterLevels) {
    std::error_code ec;
    std::vector<fs::path> gone;
    for (fs::directory_iterator it(runFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int l = 0;
        int r = 1;
        char rest = 0;
        const int read = std::sscanf(name.c_str(), "level-%d-round-%d%c", &l, &r, &rest);
        if (read == 1)
            r = 1;
        if (read < 1 || read > 2 || fs::path(refineLevelFolder(runFolder, l, r)).filename() != name)
            continue;
        if ((laterLevels && l > level) || (l == level && r >= round))
            gone.push_back(it->path());
    }
    for (const fs::path& path : gone)
        fs::remove_all(path, ec);
}

// The step after a level's round: level 1 has one round; the others go on round after round.
std::pair<int, int> nextStep(int level, int round) {
    return level == 1 ? std::pair{2, 1} : std::pair{level, round + 1};
}

// The levels joined into the results beside the output, and the failures into failuresFile; the
// results so far no longer kept in the run folder.
JoinReport finishRun(const std::vector<JoinedLevel>& joined, const Manifest& manifest,
                     const std::string& runFolder, const std::string& failuresFile) {
    JoinReport report = mergeLevels(joined, manifest, outputFolderOf(runFolder), failuresFile);
    for (const std::string& name : resultsNamesFor(manifest.output, manifest.selectedOutputs)) {
        std::error_code ec;
        fs::remove(fs::path(runFolder) / name, ec);
    }
    // The results beside the output tied to this run folder.
    if (std::string error; report.error.empty() && !recordResults(runFolder, report.joined, error))
        report.problems.push_back(error);
    return report;
}

// What the results so far say of a point of the finest grid, for choosing cells.
class PointFields {
  public:
    enum class Kind { Outside, Failed, Absent, Known };

    // d holds the results so far on the grid of stride finest steps (spread of its steps to
    // each of that grid's).
    PointFields(const Grid& finest, const results::Diagram& d, std::int64_t stride,
                std::int64_t spread, const std::unordered_set<std::int64_t>& failed)
        : finest_(finest), d_(d), stride_(stride), spread_(spread), failed_(failed) {}

    Kind at(std::int64_t column, std::int64_t row, std::int32_t& key) const {
        if (!admits(finest_, column, row))
            return Kind::Outside;
        if (failed_.count(solutionNumber(finest_, row, column)))
            return Kind::Failed;
        const auto at =
            static_cast<std::size_t>(d_.index(column / stride_ * spread_, row / stride_ * spread_));
        if (!d_.present[at])
            return Kind::Absent;
        key = fieldKey(d_, at);
        return Kind::Known;
    }

  private:
    const Grid& finest_;
    const results::Diagram& d_;
    std::int64_t stride_;
    std::int64_t spread_;
    const std::unordered_set<std::int64_t>& failed_;
};

// The cells of the quadtree the points so far make, from the starting grid's: a cell is split
// where every new point of it inside the band was computed (or did not converge). A cell not
// split whose size is at least 2 steps of the level's grid (stride) gets its new points when its
// corners differ in field, a corner did not converge, the band's line crosses it, or a point
// computed on its edges or inside it differs from its corners or did not converge: a field that
// a neighbour's new point found is followed into it.
void chooseCells(const PointFields& fields, std::int64_t column, std::int64_t row,
                 std::int64_t size, std::int64_t stride,
                 const std::function<void(std::int64_t, std::int64_t)>& add) {
    using Kind = PointFields::Kind;
    int inside = 0;
    bool outside = false;
    bool failedCorner = false;
    bool differ = false;
    std::optional<std::int32_t> corner;
    for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        std::int32_t key = 0;
        switch (fields.at(column + di * size, row + dj * size, key)) {
        case Kind::Outside:
            outside = true;
            continue;
        case Kind::Failed:
            failedCorner = true;
            break;
        case Kind::Absent:
            return; // no cell of the points so far
        case Kind::Known:
            differ = differ || (corner && *corner != key);
            corner = key;
            break;
        }
        ++inside;
    }
    if (inside == 0)
        return;
    const std::int64_t half = size / 2;
    const std::pair<std::int64_t, std::int64_t> middles[] = {
        {half, 0}, {0, half}, {half, half}, {size, half}, {half, size}};
    bool split = true;
    for (const auto& [di, dj] : middles) {
        std::int32_t key = 0;
        split = split && fields.at(column + di, row + dj, key) != Kind::Absent;
    }
    if (split && size >= 2) {
        for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            chooseCells(fields, column + di * half, row + dj * half, half, stride, add);
        return;
    }
    if (size < 2 * stride)
        return; // its new points lie on a finer grid than this level's
    bool refine = outside || failedCorner || differ;
    // A point computed on its edges or inside it, on the level's grid, that differs.
    for (std::int64_t dj = 0; !refine && dj <= size; dj += stride) {
        for (std::int64_t di = 0; !refine && di <= size; di += stride) {
            if ((di == 0 || di == size) && (dj == 0 || dj == size))
                continue;
            std::int32_t key = 0;
            switch (fields.at(column + di, row + dj, key)) {
            case Kind::Outside:
            case Kind::Absent:
                break;
            case Kind::Failed:
                refine = true;
                break;
            case Kind::Known:
                refine = !corner || key != *corner;
                break;
            }
        }
    }
    if (!refine)
        return;
    for (const auto& [di, dj] : middles) {
        std::int32_t key = 0;
        if (fields.at(column + di, row + dj, key) == Kind::Absent)
            add(column + di, row + dj);
    }
}

// The points of a step (a level from 1 and its round from 1), solution numbers of the finest
// grid, ascending: level 1 the starting grid's points in the band; each round of a level after
// the new points of the cells chosen (chooseCells) from the results so far in runFolder (the
// stable mineral too where database gives the minerals' formulas) and the solutions that did not
// converge (failed). A level's first round splits the cells of the level before; its further
// rounds follow what the rounds before found, until one finds nothing. Nothing, with the reason,
// when the results so far cannot be read on the level's grid.
std::optional<std::vector<std::int64_t>>
chooseLevel(const std::string& runFolder, const Manifest& top, const Grid& finest, int level,
            const std::string& database, const std::unordered_set<std::int64_t>& failed,
            const std::vector<JoinedLevel>& done, std::string& error) {
    const int levels = top.refineLevels + 1;
    // The grid this level's points lie on, a step of stride finest steps apart.
    const std::int64_t stride = std::int64_t{1} << (levels - level);
    std::vector<std::int64_t> points;
    auto add = [&](std::int64_t column, std::int64_t row) {
        if (admits(finest, column, row))
            points.push_back(solutionNumber(finest, row, column));
    };
    if (level == 1) {
        for (std::int64_t row = 0; row < finest.pe.count(); row += stride)
            for (std::int64_t column = 0; column < finest.pH.count(); column += stride)
                add(column, row);
        return points;
    }
    // The results so far, on this level's grid.
    std::string why;
    const auto ranges = refinedRanges(top.refineStart, level - 1, why);
    if (!ranges) {
        error = why;
        return std::nullopt;
    }
    Grid levelGrid = *checkGrid(*ranges).grid;
    levelGrid.band = finest.band;
    results::DiagramRequest request;
    request.map = results::DiagramRequest::Map::Predominance;
    request.databasePath = database;
    request.fieldsOnly = true;
    std::optional<results::Diagram> diagram;
    std::int64_t spread = 1; // from the level grid's indices to the diagram's
    std::string readError;
    for (const std::string& name : resultsNamesFor(top.output, top.selectedOutputs)) {
        const std::string path = (fs::path(runFolder) / name).string();
        std::error_code ec;
        if (!fs::exists(path, ec))
            continue;
        // The stable mineral counts where the results have saturation indices and a
        // database gives the minerals' formulas.
        std::string headingError;
        const results::Heading heading = results::readHeading(path, headingError);
        request.allMinerals =
            !database.empty() &&
            std::any_of(heading.names.begin(), heading.names.end(),
                        [](const std::string& n) { return n.rfind("si_", 0) == 0; });
        // Rows without pH and pe are placed by their solution numbers, which are the
        // finest grid's: they are read on it.
        const bool placed = heading.find("pH") && heading.find("pe");
        request.grid = placed ? levelGrid : finest;
        request.solutionGrid = finest;
        results::DiagramOutcome read = results::readDiagram(path, request);
        if (read.diagram) {
            diagram = std::move(read.diagram);
            spread = placed ? 1 : stride;
            break;
        }
        if (readError.empty())
            readError = read.error;
    }
    if (!diagram) {
        error = "Level " + std::to_string(level) +
                " cannot be chosen: the fields of the levels before cannot be read" +
                (readError.empty() ? std::string(".") : ": " + readError);
        return std::nullopt;
    }
    const results::Diagram& d = *diagram;
    if (d.pH.count != (levelGrid.pH.count() - 1) * spread + 1 ||
        d.pe.count != (levelGrid.pe.count() - 1) * spread + 1) {
        error = "Level " + std::to_string(level) +
                " cannot be chosen: the results so far do not lie on the grid of the levels "
                "before.";
        return std::nullopt;
    }
    const PointFields fields(finest, d, stride, spread, failed);
    const std::int64_t start = std::int64_t{1} << (levels - 1); // a starting cell's size
    const std::function<void(std::int64_t, std::int64_t)> adder = add;
    for (std::int64_t row = 0; row + start < finest.pe.count(); row += start)
        for (std::int64_t column = 0; column + start < finest.pH.count(); column += start)
            chooseCells(fields, column, row, start, stride, adder);
    // A point the steps before computed is not computed again (one whose row the fields could
    // not place would otherwise be chosen round after round).
    std::unordered_set<std::int64_t> computed;
    for (const JoinedLevel& step : done)
        computed.insert(step.points.begin(), step.points.end());
    points.erase(std::remove_if(points.begin(), points.end(),
                                [&](std::int64_t p) { return computed.count(p) > 0; }),
                 points.end());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

} // namespace

std::string refineStepName(int level, int levels, int round) {
    return "Level " + std::to_string(level) + " of " + std::to_string(levels) +
           (round > 1 ? ", round " + std::to_string(round) : std::string());
}

std::optional<RunParameters> refinedRanges(const RunParameters& start, int times,
                                           std::string& error, const std::string& setting) {
    RunParameters ranges = start;
    for (auto [text, what] :
         {std::pair<std::string*, const char*>{&ranges.pH_delta, "pH"}, {&ranges.pe_delta, "pe"}}) {
        const ParsedNumber parsed = parseNumberText(*text);
        if (parsed.status != NumberStatus::Ok || parsed.digits > kSignificantDigits) {
            error = std::string("The ") + what + " step " + inQuotes(*text) +
                    " cannot be halved exactly; give it with at most 15 significant digits.";
            return std::nullopt;
        }
        DecimalNumber d = parsed.decimal;
        for (int i = 0; i < times; ++i) {
            if (d.mantissa % 2 == 0) {
                d.mantissa /= 2;
            } else {
                d.mantissa *= 5;
                --d.exponent;
            }
            if (d.mantissa >= kDigitsLimit || -d.mantissa >= kDigitsLimit) {
                error = "With " + setting + " " + std::to_string(times) + " the " + what +
                        " step " + *text + " halved " + std::to_string(times) +
                        " times needs more than 15 significant digits; refine fewer times or "
                        "start from a step such as 0.8 or 1.";
                return std::nullopt;
            }
        }
        *text = decimalText(d);
    }
    const GridCheck check = checkGrid(ranges);
    if (!check.grid) {
        error = "With " + setting + " " + std::to_string(times) + " the finest grid (pH step " +
                ranges.pH_delta + ", pe step " + ranges.pe_delta + ") cannot be made: " +
                (check.messages.empty() ? std::string("its ranges are not valid")
                                        : check.messages.front()) +
                " Refine fewer times.";
        return std::nullopt;
    }
    if (check.grid->points() > kMaxGridPoints) {
        error = "With " + setting + " " + std::to_string(times) + " the finest grid would hold " +
                groupedCount(check.grid->points()) +
                " points, more than PHREEQC can number; refine fewer times or narrow the ranges.";
        return std::nullopt;
    }
    return ranges;
}

namespace {

// The names the template's SELECTED_OUTPUT lists after -molalities and -saturation_indices (on
// the identifier's own line), and whether it asks for saturation indices.
struct TemplateColumns {
    std::int64_t species = 0;
    std::int64_t minerals = 0;
    bool saturation = false;
    bool molalities = false;     // a -molalities identifier
    bool selectedOutput = false; // a SELECTED_OUTPUT block
};

TemplateColumns columnsOf(const std::string& templatePath) {
    TemplateColumns columns;
    const auto text = readSmallFile(templatePath, kMaxTemplateBytes);
    if (!text)
        return columns;
    std::istringstream lines(*text);
    for (std::string textLine; std::getline(lines, textLine);) {
        std::string_view line = textLine;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        std::string word(line.substr(0, line.find_first_of(" \t\r")));
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "selected_output" || word == "select_output")
            columns.selectedOutput = true;
        const bool molalities = word.size() >= 2 && std::string("-molalities").rfind(word, 0) == 0;
        columns.molalities = columns.molalities || molalities;
        const bool saturation =
            word == "-si" ||
            (word.size() >= 3 && std::string("-saturation_indices").rfind(word, 0) == 0);
        if (!molalities && !saturation)
            continue;
        std::int64_t names = 0;
        for (std::size_t at = word.size(); at < line.size();) {
            const std::size_t from = line.find_first_not_of(" \t\r", at);
            if (from == std::string_view::npos)
                break;
            at = line.find_first_of(" \t\r", from);
            ++names;
        }
        (molalities ? columns.species : columns.minerals) += names;
        columns.saturation = columns.saturation || saturation;
    }
    return columns;
}

// The bytes a point of the finest grid takes at least in a diagram of a refined run: the one
// that chooses its cells (fields only: whether a row is there, its value, its field; the stable
// mineral, its saturation index and the saturated minerals, 64 a word, where the template asks
// for saturation indices; a temperature) and the one that draws its results, which keeps at
// least Diagram::kMinScores scores of the species and of the minerals as well.
std::int64_t diagramBytesPerPoint(const std::string& templatePath) {
    const TemplateColumns c = columnsOf(templatePath);
    using Map = results::DiagramRequest::Map;
    const auto kept = [](std::int64_t n) {
        return std::min<std::int64_t>(n, static_cast<std::int64_t>(results::Diagram::kMinScores));
    };
    const std::int64_t words = std::max<std::int64_t>(1, (c.minerals + 63) / 64);
    const std::int64_t choosing =
        results::bytesPerPoint(Map::Predominance, 0, 0, c.saturation, words, 0, true);
    const std::int64_t drawing =
        results::bytesPerPoint(Map::Predominance, kept(c.species), 0, c.saturation, words,
                               c.saturation ? kept(c.minerals) : 0, false);
    return std::max(choosing, drawing);
}

} // namespace

std::string refineTemplateProblem(const std::string& templatePath, const std::string& setting) {
    const TemplateColumns c = columnsOf(templatePath);
    if (!c.selectedOutput || c.molalities)
        return {};
    return "The template " + quotePath(templatePath) +
           " lists no molalities in SELECTED_OUTPUT, and " + setting +
           " chooses the cells of each level by the predominant species among them. Add "
           "-molalities with the species to compare, or run without " +
           setting + ".";
}

std::string refineSizeProblem(const RunParameters& start, int times, const RunParameters& finest,
                              const std::string& setting) {
    const GridCheck check = checkGrid(finest);
    if (!check.grid)
        return {};
    const std::int64_t perPoint = diagramBytesPerPoint(start.templatePath);
    const std::int64_t budget = results::diagramGridBudget();
    const std::int64_t points = check.grid->points();
    if (points <= budget / perPoint)
        return {};
    std::string text =
        "With " + setting + " " + std::to_string(times) + " the finest grid (pH step " +
        finest.pH_delta + ", pe step " + finest.pe_delta + ") holds " + groupedCount(points) +
        " points: the diagram that chooses its cells and draws its results would "
        "take at least " +
        sizeText(static_cast<std::uint64_t>(points * perPoint)) + " (" + std::to_string(perPoint) +
        " bytes a point), more than the " + sizeText(static_cast<std::uint64_t>(budget)) +
        " a diagram may take. Nothing was written. ";
    int fits = 0;
    for (int r = times - 1; r >= 1 && fits == 0; --r) {
        std::string why;
        const auto ranges = refinedRanges(start, r, why, setting);
        const GridCheck smaller = ranges ? checkGrid(*ranges) : GridCheck{};
        if (smaller.grid && smaller.grid->points() <= budget / perPoint)
            fits = r;
    }
    // Both steps k times as large make about k^2 times fewer points.
    const double k =
        std::ceil(10.0 * std::sqrt(static_cast<double>(points) * static_cast<double>(perPoint) /
                                   static_cast<double>(budget))) /
        10.0;
    if (fits > 0)
        text +=
            "Refine fewer times (" + setting + " " + std::to_string(fits) + " or less), or start";
    else
        text += "Start";
    text += " from a coarser grid: pH and pe steps about " + plainNumber(k) +
            " times as large, or narrower ranges.";
    return text;
}

std::unique_ptr<RefineJob> RefineJob::prepare(const RunParameters& params,
                                              const RunParameters& start, int levels,
                                              const RunOutcome& outcome, const TemplateTable& table,
                                              HeadEnd headEnd, const PartsOptions& options,
                                              bool finestGrid, std::string& error,
                                              std::unique_ptr<FolderLock> lock) {
    const auto inputs = checkPartsInputs(params, outcome, table, headEnd, options, error);
    if (!inputs)
        return nullptr;
    std::unique_ptr<RefineJob> job(new RefineJob);
    job->lock_ = std::move(lock);
    job->outputPath_ = params.outputPath;
    job->runFolder_ = runFolderFor(params.outputPath);
    job->grid_ = outcome.grid;
    job->table_ = &table;
    job->recordCount_ = outcome.recordCount;
    job->headEnd_ = headEnd;
    job->prefix_ = inputs->prefix;
    Manifest& m = job->manifest_;
    m = manifestOf(params, outcome, options, *inputs);
    m.refineLevels = levels;
    m.finestGrid = finestGrid;
    m.refineStart = start;
    m.refineStart.templatePath.clear();
    m.refineStart.outputPath.clear();
    m.runId = newRunId();
    job->jobs_ = options.jobs;
    if (outcome.counts.admitted == 0) {
        error = kNoPointInBand;
        return nullptr;
    }
    // The run folder holds the levels, no parts of its own.
    const PartWriter none(job->grid_, table, outcome.recordCount, headEnd);
    if (!prepareRunFolder(job->runFolder_, m, none, job->lock_, error))
        return nullptr;
    return job;
}

bool RefineJob::writeComputedOutput(const std::vector<std::int64_t>& points,
                                    std::string& error) const {
    Grid grid = grid_;
    grid.segments = std::make_shared<const std::vector<Segment>>(segmentsOf(grid_, points));
    // As the output is written: no note of included files, PHREEQC's reports as the template
    // asks.
    const PartWriter writer(grid, *table_, recordCount_, headEnd_, true);
    std::string hash;
    if (writer.write(outputPath_, {}, hash, error))
        return true;
    error = "Cannot write the output " + quotePath(outputPath_) +
            " with the solutions computed: " + error +
            " The results are written; the same command again writes the output.";
    return false;
}

namespace {

// The solutions of the steps joined, ascending.
std::vector<std::int64_t> allPoints(const std::vector<JoinedLevel>& joined) {
    std::vector<std::int64_t> points;
    for (const JoinedLevel& level : joined)
        points.insert(points.end(), level.points.begin(), level.points.end());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

} // namespace

struct RefineJob::LevelFolder {
    std::string folder;
    Grid grid;
    Manifest manifest;
    std::unique_ptr<PartWriter> writer; // writes on grid
    std::unique_ptr<FolderLock> lock;
};

std::unique_ptr<RefineJob::LevelFolder>
RefineJob::prepareLevel(int level, int round, const std::vector<std::int64_t>& points,
                        std::string& error) const {
    auto out = std::make_unique<LevelFolder>();
    const Grid& finest = grid_;
    out->grid = finest;
    out->grid.segments = std::make_shared<const std::vector<Segment>>(segmentsOf(finest, points));
    Manifest& m = out->manifest;
    m = manifest_;
    m.refineLevels = 0;
    m.finestGrid = false;
    m.refineStart = {};
    m.templateSum.clear();
    m.scheduler.clear();
    m.submit = false;
    m.partTimeout = 0;
    m.segments = *out->grid.segments;
    m.level = level;
    m.round = round;
    m.results.clear();
    m.counts = {};
    m.counts.visited = finest.points();
    m.counts.admitted = static_cast<std::int64_t>(points.size());
    m.parts = planParts(out->grid, m.counts.admitted, manifest_.partSize, jobs_);
    keepEarlierPlan(refineLevelFolder(runFolder_, level, round), m, out->grid);
    out->folder = refineLevelFolder(runFolder_, level, round);
    out->writer = std::make_unique<PartWriter>(out->grid, *table_, recordCount_, headEnd_,
                                               manifest_.keepReports, prefix_);
    if (!prepareRunFolder(out->folder, m, *out->writer, out->lock, error))
        return nullptr;
    return out;
}

std::optional<LevelWritten> RefineJob::writeLevel(int level, int round,
                                                  const std::vector<std::int64_t>& points,
                                                  std::string& error) const {
    const auto written = prepareLevel(level, round, points, error);
    if (!written)
        return std::nullopt;
    return LevelWritten{
        level,           levelCount(),      round,
        written->folder, written->manifest, static_cast<std::int64_t>(points.size())};
}

RefineResult RefineJob::run(const RunSettings& settings, const RefineLevelFn& levelStarted,
                            const RunSums& sums) const {
    RefineResult result;
    const int levels = levelCount();
    std::vector<JoinedLevel> joined;
    std::unordered_set<std::int64_t> failed; // solutions that did not converge, so far
    auto fail = [&](std::string why) {
        result.status = RunResult::Status::Failed;
        result.error = std::move(why);
        return result;
    };
    int level = 1;
    int round = 1;
    for (;;) {
        result.level = level;
        result.round = round;
        std::string error;
        auto points = chooseLevel(runFolder_, manifest_, grid_, level, settings.phreeqc.database,
                                  failed, joined, error);
        if (!points)
            return fail(error);
        if (points->empty() && level == 1)
            return fail(kNoStartingPoint);
        if (points->empty()) {
            // A level's first round with nothing to refine ends the run; a later round the
            // level.
            const bool last = round == 1 || level == levels;
            removeStepsFrom(runFolder_, level, round, last);
            if (last)
                break;
            ++level;
            round = 1;
            continue;
        }
        if (levelStarted)
            levelStarted({level, levels, static_cast<std::int64_t>(points->size()), round});

        // The step as a run folder of its own.
        const auto lv = prepareLevel(level, round, *points, error);
        if (!lv)
            return fail(error);
        const RunResult ran = runParts(lv->folder, lv->manifest, lv->grid, *lv->writer, settings);
        result.reused += ran.reused;
        if (ran.status != RunResult::Status::Done) {
            result.status = ran.status;
            result.error = ran.error;
            return result;
        }
        JoinedLevel done{lv->folder, std::move(*points),
                         joinRun(lv->folder, lv->manifest, lv->grid, lv->folder,
                                 levelFailuresFile(lv->folder, lv->manifest), sums)};
        if (const std::string problem = levelProblem(level, round, done.report); !problem.empty())
            return fail(problem);
        for (const Failure& f : done.report.failures)
            failed.insert(f.solution);
        joined.push_back(std::move(done));
        // The results so far, for choosing the next step.
        const JoinReport soFar = mergeLevels(joined, manifest_, runFolder_, {});
        if (!soFar.error.empty())
            return fail(soFar.error);
        std::tie(level, round) = nextStep(level, round);
    }
    result.report = finishRun(joined, manifest_, runFolder_, failuresFileFor(outputPath_));
    if (!manifest_.finestGrid && result.report.error.empty()) {
        const std::vector<std::int64_t> points = allPoints(joined);
        std::string error;
        if (!writeComputedOutput(points, error))
            return fail(error);
        result.written = static_cast<std::int64_t>(points.size());
    }
    return result;
}

std::unique_ptr<RefineJob> RefineJob::reopen(const std::string& runFolder, const Manifest& manifest,
                                             std::string& error) {
    const std::string copy = (fs::path(runFolder) / kTemplateCopy).string();
    if (manifest.templateSum.empty()) {
        error = "The refined run in " + quotePath(runFolder) +
                " was not split for a cluster: it keeps no copy of the template to write its "
                "next level from. Run the same phpegen command with --run-phreeqc again; it "
                "keeps the levels and parts finished.";
        return nullptr;
    }
    const auto sum = isPlainFile(copy) ? Checksum::ofFile(copy) : std::nullopt;
    if (!sum) {
        error = "Cannot read the copy of the template " + quotePath(copy) +
                " that --split kept to write the next level from. Run the same phpegen --split "
                "--refine command again.";
        return nullptr;
    }
    if (*sum != manifest.templateSum) {
        error = "The copy of the template " + quotePath(copy) +
                " was changed after --split kept it (its checksum is not the one " + kManifestName +
                " holds), so the next level would not be the run's. Put back the copy --split "
                "kept, or run the same phpegen --split --refine command again.";
        return nullptr;
    }
    const auto grid = manifestGrid(manifest);
    if (!grid) {
        error = "The manifest of " + quotePath(runFolder) + " holds ranges that make no grid.";
        return nullptr;
    }
    std::unique_ptr<RefineJob> job(new RefineJob);
    job->ownTable_ = std::make_unique<TemplateTable>();
    const ReadResult read = readTemplate(copy, *job->ownTable_);
    if (read.status != ReadStatus::Ok) {
        error = "Cannot read the copy of the template " + quotePath(copy) +
                (read.reason.empty() ? std::string(".") : ": " + read.reason + ".");
        return nullptr;
    }
    HeadEnd headEnd = 0;
    scanMarkers(*job->ownTable_, read.recordCount, headEnd);
    const std::string reads = (fs::path(runFolder) / kTemplateReads).string();
    std::error_code ec;
    if (fs::exists(fs::symlink_status(reads, ec))) {
        const auto note = readSmallFile(reads);
        if (!note) {
            error = "Cannot read " + quotePath(reads) +
                    ", which --split kept beside the template's copy.";
            return nullptr;
        }
        job->prefix_ = *note;
    }
    job->outputPath_ = (fs::path(outputFolderOf(runFolder)) / manifest.output).string();
    job->runFolder_ = runFolder;
    job->grid_ = *grid;
    job->manifest_ = manifest;
    job->table_ = job->ownTable_.get();
    job->recordCount_ = read.recordCount;
    job->headEnd_ = headEnd;
    return job; // the run folder's lock is the caller's
}

std::optional<LevelWritten> RefineJob::splitFirstLevel(const std::string& templatePath,
                                                       const std::string& scheduler, bool submit,
                                                       int partTimeout, std::string& error) {
    // The template's bytes, which must give the records the output was written from.
    const auto bytes = readSmallFile(templatePath, kMaxTemplateBytes);
    TemplateTable check;
    bool same = false;
    if (bytes) {
        const ReadResult read = readRecords(*bytes, check);
        same = read.status == ReadStatus::Ok && read.recordCount == recordCount_;
        for (int i = 1; same && i <= recordCount_; ++i)
            same = check[i] == (*table_)[i];
    }
    if (!same) {
        error = "Cannot keep a copy of the template " + quotePath(templatePath) +
                (bytes ? ": it changed while the output was written from it."
                       : ": it cannot be read again.") +
                " Run the same command again.";
        return std::nullopt;
    }
    const fs::path folder(runFolder_);
    if (!writeSmallFile((folder / kTemplateCopy).string(), *bytes, error))
        return std::nullopt;
    std::error_code ec;
    fs::remove(folder / kTemplateReads, ec);
    if (!prefix_.empty() && !writeSmallFile((folder / kTemplateReads).string(), prefix_, error))
        return std::nullopt;
    Checksum sum;
    sum.add(bytes->data(), bytes->size());
    manifest_.templateSum = sum.text();
    manifest_.scheduler = scheduler;
    manifest_.submit = submit;
    manifest_.partTimeout = partTimeout;
    if (!writeManifest(runFolder_, manifest_, error))
        return std::nullopt;
    const auto points = chooseLevel(runFolder_, manifest_, grid_, 1, {}, {}, {}, error);
    if (!points)
        return std::nullopt;
    if (points->empty()) {
        error = kNoStartingPoint;
        return std::nullopt;
    }
    removeStepsFrom(runFolder_, 2, 1, true); // the later steps of an earlier split
    return writeLevel(1, 1, *points, error);
}

std::optional<RefineJoin> joinRefinedFolder(const std::string& runFolder, const Manifest& manifest,
                                            std::string& error) {
    const int levels = manifest.refineLevels + 1;
    RefineJoin result;
    result.manifest = manifest;
    std::vector<JoinedLevel> joined;
    std::unordered_set<std::int64_t> failed; // solutions that did not converge, so far
    const auto hasStep = [&](int level, int round) {
        std::error_code ec;
        return fs::exists(fs::path(refineLevelFolder(runFolder, level, round)) / kManifestName, ec);
    };
    // The steps written so far, in turn: a level's rounds until one is missing (not written yet,
    // or it found nothing to refine, when the next level's first round may follow).
    int level = 1;
    int round = 1;
    while (level <= levels) {
        if (!hasStep(level, round)) {
            if (round > 1 && level < levels && hasStep(level + 1, 1)) {
                ++level;
                round = 1;
                continue;
            }
            break;
        }
        const std::string folder = refineLevelFolder(runFolder, level, round);
        const auto m = readManifest(folder, error);
        if (!m)
            return std::nullopt;
        if (m->runId != manifest.runId ||
            (m->level > 0 && (m->level != level || m->round != round))) {
            error = quotePath(folder) + " was written for another run than the one " +
                    quotePath((fs::path(runFolder) / kManifestName).string()) +
                    " records (by an earlier --split or --run-phreeqc of this folder): its rows "
                    "are not this run's. Remove it (rm -r -- " +
                    shellQuote(folder) +
                    ") and join again, or run the same phpegen command with --split or "
                    "--run-phreeqc again.";
            return std::nullopt;
        }
        const auto grid = manifestGrid(*m);
        if (!grid) {
            error = "The manifest of \"" + folder + "\" holds ranges or points that make no grid.";
            return std::nullopt;
        }
        if (error = manifestPlanProblem(folder, *m, *grid); !error.empty())
            return std::nullopt;
        JoinedLevel done{folder, pointsOf(*grid),
                         joinRun(folder, *m, *grid, folder, levelFailuresFile(folder, *m))};
        result.level = level;
        result.round = round;
        if (!levelProblem(level, round, done.report).empty()) {
            result.kind = RefineJoin::Kind::NotDone;
            result.report = std::move(done.report);
            return result;
        }
        for (const Failure& f : done.report.failures)
            failed.insert(f.solution);
        joined.push_back(std::move(done));
        std::tie(level, round) = nextStep(level, round);
    }
    if (joined.empty()) {
        error = "The refined run in \"" + runFolder + "\" has no level run yet.";
        return std::nullopt;
    }
    const std::string outputFolder = outputFolderOf(runFolder);
    const std::string failuresFile =
        failuresFileFor((fs::path(outputFolder) / manifest.output).string());
    if (level <= levels) {
        // The next step's cells, chosen from the results so far as a run here chooses them.
        const JoinReport soFar = mergeLevels(joined, manifest, runFolder, {});
        if (!soFar.error.empty()) {
            error = soFar.error;
            return std::nullopt;
        }
        // The database the run recorded, as the levels before chose with it; never another.
        std::string database = manifest.database;
        if (!database.empty() && fs::path(database).is_relative() && !isPlainFile(database))
            database = (fs::path(outputFolderOf(runFolder)) / database).string(); // version 1
        if (!database.empty() &&
            (!isPlainFile(database) || (!manifest.databaseSum.empty() &&
                                        Checksum::ofFile(database) != manifest.databaseSum))) {
            error = "Level " + std::to_string(level) + " cannot be chosen: the database " +
                    quotePath(database) + " that " +
                    quotePath((fs::path(runFolder) / kManifestName).string()) + " records " +
                    (isPlainFile(database) ? "has changed since" : "is no longer there") +
                    ", and the levels before were chosen and computed with it as it was. Put "
                    "it back as it was, or run the same phpegen command with --split or "
                    "--run-phreeqc again.";
            return std::nullopt;
        }
        auto points = chooseLevel(runFolder, manifest, *manifestGrid(manifest), level, database,
                                  failed, joined, error);
        if (!points)
            return std::nullopt;
        if (points->empty() && round > 1 && level < levels) {
            // The level's rounds found nothing more: the next level's first round.
            removeStepsFrom(runFolder, level, round, false);
            ++level;
            round = 1;
            points = chooseLevel(runFolder, manifest, *manifestGrid(manifest), level, database,
                                 failed, joined, error);
            if (!points)
                return std::nullopt;
        }
        if (!points->empty()) {
            const auto job = RefineJob::reopen(runFolder, manifest, error);
            if (!job)
                return std::nullopt;
            result.next = job->writeLevel(level, round, *points, error);
            if (!result.next)
                return std::nullopt;
            result.kind = RefineJoin::Kind::NextLevel;
            result.report = soFar;
            return result;
        }
        removeStepsFrom(runFolder, level, round, true);
    }
    result.kind = RefineJoin::Kind::Finished;
    result.report = finishRun(joined, manifest, runFolder, failuresFile);
    // A split run's output: the solutions computed, written from the template's copy. (A run here
    // wrote its own at its end.)
    if (!manifest.finestGrid && !manifest.templateSum.empty() && result.report.error.empty()) {
        const auto job = RefineJob::reopen(runFolder, manifest, error);
        if (!job)
            return std::nullopt;
        const std::vector<std::int64_t> points = allPoints(joined);
        if (!job->writeComputedOutput(points, error))
            return std::nullopt;
        result.written = static_cast<std::int64_t>(points.size());
    }
    return result;
}

} // namespace phpegen::runner
