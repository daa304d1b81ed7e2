#include "refine_job.h"

#include "diagram.h"
#include "number_text.h"
#include "results_database.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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
std::string levelProblem(int level, const JoinReport& report) {
    if (report.error.empty() && report.problems.empty() && report.notComputed == 0)
        return {};
    std::string text = "Level " + std::to_string(level) + " is not complete: " + report.summary();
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
                !(in[k].reset(std::fopen(from.string().c_str(), "rb")), in[k])) {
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
                report.error = "The results of level " + std::to_string(k + 1) + " in " +
                               inQuotes(levels[k].folder) + " end before solution " +
                               std::to_string(solution) + "'s row; run the same command again.";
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
    if (!failuresFile.empty() &&
        !writeSmallFile(failuresFile, failuresText(report.failures), error))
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

// Every cell of a level agrees: the levels from it on hold nothing.
void removeLevelsFrom(const std::string& runFolder, int level, int levels) {
    for (int later = level; later <= levels; ++later) {
        std::error_code ec;
        fs::remove_all(refineLevelFolder(runFolder, later), ec);
    }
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
    return report;
}

// The points of a level (from 1), solution numbers of the finest grid, ascending: level 1 the
// starting grid's points in the band; each level after the new points of the cells of the level
// before whose corners differ in field (read from the results so far in runFolder; the stable
// mineral too where database gives the minerals' formulas), where a corner did not converge
// (failed) or where the band's line crosses the cell. Nothing, with the reason, when the results
// so far cannot be read on the level before's grid.
std::optional<std::vector<std::int64_t>> chooseLevel(const std::string& runFolder,
                                                     const Manifest& top, const Grid& finest,
                                                     int level, const std::string& database,
                                                     const std::unordered_set<std::int64_t>& failed,
                                                     std::string& error) {
    const int levels = top.refineLevels + 1;
    // The grid this level's points lie on, a step of stride finest steps apart.
    const std::int64_t stride = std::int64_t{1} << (levels - level);
    std::vector<std::int64_t> points;
    auto add = [&](std::int64_t column, std::int64_t row) {
        if (inBand(finest.band, finest.pH.value(column), finest.pe.value(row)))
            points.push_back(solutionNumber(finest, row, column));
    };
    if (level == 1) {
        for (std::int64_t row = 0; row < finest.pe.count(); row += stride)
            for (std::int64_t column = 0; column < finest.pH.count(); column += stride)
                add(column, row);
    } else {
        // The cells of the level before, from the results so far.
        const std::int64_t cell = stride * 2;
        std::string why;
        const auto ranges = refinedRanges(top.refineStart, level - 2, why);
        if (!ranges) {
            error = why;
            return std::nullopt;
        }
        Grid coarse = *checkGrid(*ranges).grid;
        coarse.band = finest.band;
        results::DiagramRequest request;
        request.map = results::DiagramRequest::Map::Predominance;
        request.databasePath = database;
        std::optional<results::Diagram> diagram;
        std::int64_t spread = 1; // from the coarse grid's indices to the diagram's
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
            request.grid = placed ? coarse : finest;
            request.solutionGrid = finest;
            results::DiagramOutcome read = results::readDiagram(path, request);
            if (read.diagram) {
                diagram = std::move(read.diagram);
                spread = placed ? 1 : cell;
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
        if (d.pH.count != (coarse.pH.count() - 1) * spread + 1 ||
            d.pe.count != (coarse.pe.count() - 1) * spread + 1) {
            error = "Level " + std::to_string(level) +
                    " cannot be chosen: the results so far do not lie on the grid of "
                    "level " +
                    std::to_string(level - 1) + ".";
            return std::nullopt;
        }
        for (std::int64_t j = 0; j + 1 < coarse.pe.count(); ++j) {
            for (std::int64_t i = 0; i + 1 < coarse.pH.count(); ++i) {
                int inside = 0;
                int outside = 0;
                bool failedCorner = false;
                bool unknown = false;
                std::vector<std::int32_t> keys;
                for (const auto& [di, dj] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                    const std::int64_t ci = (i + di) * cell;
                    const std::int64_t cj = (j + dj) * cell;
                    if (!inBand(finest.band, finest.pH.value(ci), finest.pe.value(cj))) {
                        ++outside;
                        continue;
                    }
                    ++inside;
                    const auto at =
                        static_cast<std::size_t>(d.index((i + di) * spread, (j + dj) * spread));
                    if (failed.count(solutionNumber(finest, cj, ci)))
                        failedCorner = true;
                    else if (!d.present[at])
                        unknown = true;
                    else
                        keys.push_back(fieldKey(d, at));
                }
                const bool differ = std::adjacent_find(keys.begin(), keys.end(),
                                                       std::not_equal_to<>()) != keys.end();
                // A corner not computed lies in a cell of a level before whose corners
                // agreed: this cell is not refined.
                const bool refine =
                    inside > 0 && (outside > 0 || failedCorner || (differ && !unknown));
                if (!refine)
                    continue;
                const std::int64_t ci = i * cell;
                const std::int64_t cj = j * cell;
                add(ci + stride, cj);
                add(ci, cj + stride);
                add(ci + stride, cj + stride);
                add(ci + cell, cj + stride);
                add(ci + stride, cj + cell);
            }
        }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());
    }
    return points;
}

} // namespace

std::optional<RunParameters> refinedRanges(const RunParameters& start, int times,
                                           std::string& error) {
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
                error = std::string("With --refine ") + std::to_string(times) + " the " + what +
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
        error = "With --refine " + std::to_string(times) + " the finest grid (pH step " +
                ranges.pH_delta + ", pe step " + ranges.pe_delta + ") cannot be made: " +
                (check.messages.empty() ? std::string("its ranges are not valid")
                                        : check.messages.front()) +
                " Refine fewer times.";
        return std::nullopt;
    }
    if (check.grid->points() > kMaxGridPoints) {
        error = "With --refine " + std::to_string(times) + " the finest grid would hold " +
                groupedCount(check.grid->points()) +
                " points, more than PHREEQC can number; refine fewer times or narrow the ranges.";
        return std::nullopt;
    }
    return ranges;
}

std::unique_ptr<RefineJob> RefineJob::prepare(const RunParameters& params,
                                              const RunParameters& start, int levels,
                                              const RunOutcome& outcome, const TemplateTable& table,
                                              HeadEnd headEnd, const PartsOptions& options,
                                              std::string& error) {
    const auto inputs = checkPartsInputs(params, outcome, table, headEnd, options, error);
    if (!inputs)
        return nullptr;
    std::unique_ptr<RefineJob> job(new RefineJob);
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
    m.refineStart = start;
    m.refineStart.templatePath.clear();
    m.refineStart.outputPath.clear();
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

struct RefineJob::LevelFolder {
    std::string folder;
    Grid grid;
    Manifest manifest;
    std::unique_ptr<PartWriter> writer; // writes on grid
    std::unique_ptr<FolderLock> lock;
};

std::unique_ptr<RefineJob::LevelFolder>
RefineJob::prepareLevel(int level, const std::vector<std::int64_t>& points,
                        std::string& error) const {
    auto out = std::make_unique<LevelFolder>();
    const Grid& finest = grid_;
    out->grid = finest;
    out->grid.segments = std::make_shared<const std::vector<Segment>>(segmentsOf(finest, points));
    Manifest& m = out->manifest;
    m = manifest_;
    m.refineLevels = 0;
    m.refineStart = {};
    m.templateSum.clear();
    m.scheduler.clear();
    m.submit = false;
    m.partTimeout = 0;
    m.segments = *out->grid.segments;
    m.counts = {};
    m.counts.visited = finest.points();
    m.counts.admitted = static_cast<std::int64_t>(points.size());
    m.parts = planParts(out->grid, m.counts.admitted, manifest_.partSize, jobs_);
    out->folder = refineLevelFolder(runFolder_, level);
    out->writer = std::make_unique<PartWriter>(out->grid, *table_, recordCount_, headEnd_,
                                               manifest_.keepReports, prefix_);
    if (!prepareRunFolder(out->folder, m, *out->writer, out->lock, error))
        return nullptr;
    return out;
}

std::optional<LevelWritten> RefineJob::writeLevel(int level,
                                                  const std::vector<std::int64_t>& points,
                                                  std::string& error) const {
    const auto written = prepareLevel(level, points, error);
    if (!written)
        return std::nullopt;
    return LevelWritten{level, levelCount(), written->folder, written->manifest,
                        static_cast<std::int64_t>(points.size())};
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
    for (int level = 1; level <= levels; ++level) {
        result.level = level;
        std::string error;
        auto points = chooseLevel(runFolder_, manifest_, grid_, level, settings.phreeqc.database,
                                  failed, error);
        if (!points)
            return fail(error);
        if (points->empty() && level == 1)
            return fail(kNoStartingPoint);
        if (points->empty()) {
            removeLevelsFrom(runFolder_, level, levels);
            break;
        }
        if (levelStarted)
            levelStarted({level, levels, static_cast<std::int64_t>(points->size())});

        // The level as a run folder of its own.
        const auto lv = prepareLevel(level, *points, error);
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
        if (const std::string problem = levelProblem(level, done.report); !problem.empty())
            return fail(problem);
        for (const Failure& f : done.report.failures)
            failed.insert(f.solution);
        joined.push_back(std::move(done));
        if (level < levels) { // the results so far, for choosing the next level
            const JoinReport soFar = mergeLevels(joined, manifest_, runFolder_, {});
            if (!soFar.error.empty())
                return fail(soFar.error);
        }
    }
    result.report = finishRun(joined, manifest_, runFolder_, failuresFileFor(outputPath_));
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
    const auto points = chooseLevel(runFolder_, manifest_, grid_, 1, {}, {}, error);
    if (!points)
        return std::nullopt;
    if (points->empty()) {
        error = kNoStartingPoint;
        return std::nullopt;
    }
    return writeLevel(1, *points, error);
}

std::optional<RefineJoin> joinRefinedFolder(const std::string& runFolder, const Manifest& manifest,
                                            std::string& error) {
    const int levels = manifest.refineLevels + 1;
    RefineJoin result;
    result.manifest = manifest;
    std::vector<JoinedLevel> joined;
    std::unordered_set<std::int64_t> failed; // solutions that did not converge, so far
    int level = 1;
    for (; level <= levels; ++level) {
        const std::string folder = refineLevelFolder(runFolder, level);
        std::error_code ec;
        if (!fs::exists(fs::path(folder) / kManifestName, ec))
            break; // not written yet, or no points were left to refine
        const auto m = readManifest(folder, error);
        if (!m)
            return std::nullopt;
        const auto grid = manifestGrid(*m);
        if (!grid) {
            error = "The manifest of \"" + folder + "\" holds ranges or points that make no grid.";
            return std::nullopt;
        }
        JoinedLevel done{folder, pointsOf(*grid),
                         joinRun(folder, *m, *grid, folder, levelFailuresFile(folder, *m))};
        result.level = level;
        if (!levelProblem(level, done.report).empty()) {
            result.kind = RefineJoin::Kind::NotDone;
            result.report = std::move(done.report);
            return result;
        }
        for (const Failure& f : done.report.failures)
            failed.insert(f.solution);
        joined.push_back(std::move(done));
    }
    if (joined.empty()) {
        error = "The refined run in \"" + runFolder + "\" has no level run yet.";
        return std::nullopt;
    }
    const std::string outputFolder = outputFolderOf(runFolder);
    const std::string failuresFile =
        failuresFileFor((fs::path(outputFolder) / manifest.output).string());
    if (level <= levels) {
        // The next level's cells, chosen from the results so far as a run here chooses them.
        const JoinReport soFar = mergeLevels(joined, manifest, runFolder, {});
        if (!soFar.error.empty()) {
            error = soFar.error;
            return std::nullopt;
        }
        const std::string database =
            chooseRunDatabase(runFolder, manifest.database, manifest.databaseSum, {}, {}).path;
        const auto points = chooseLevel(runFolder, manifest, *manifestGrid(manifest), level,
                                        database, failed, error);
        if (!points)
            return std::nullopt;
        if (!points->empty()) {
            const auto job = RefineJob::reopen(runFolder, manifest, error);
            if (!job)
                return std::nullopt;
            result.next = job->writeLevel(level, *points, error);
            if (!result.next)
                return std::nullopt;
            result.kind = RefineJoin::Kind::NextLevel;
            result.report = soFar;
            return result;
        }
        removeLevelsFrom(runFolder, level, levels);
    }
    result.kind = RefineJoin::Kind::Finished;
    result.report = finishRun(joined, manifest, runFolder, failuresFile);
    return result;
}

} // namespace phpegen::runner
