/*
 * Checks, records and drives a run of PHREEQC in parts. Before anything is written it refuses
 * names that cannot stand in the tab-separated manifest and names of selected outputs or joined
 * results that would land on the template, the output, the failures file, the run folder or
 * phpegen's own files in a part's folder. PartsJob::prepare then takes a fixed order:
 * checkPartsInputs, manifestOf, planParts, keepEarlierPlan, a PartWriter, and prepareRunFolder,
 * which fills the job's folder lock. run and join afterwards work only from the stored folder,
 * manifest, grid and writer; a helper lists joined results another run would overwrite, and
 * describe turns a join report into text.
 */
#include "parts_job.h"

#include "done_record.h"
#include "small_file.h"
#include "template_check.h"
#include "text.h"
#include "water_band.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace phpegen::runner {

namespace fs = std::filesystem;

// Only the first tab, carriage return or line feed is named: "a\tb" yields "holds a tab", an empty
// string means the name can be kept.
std::string manifestNameProblem(const std::string& what, const std::string& name) {
    const std::size_t at = name.find_first_of("\t\r\n");
    if (at == std::string::npos)
        return {};
    return what + " " + quotePath(name) + " holds " + (name[at] == '\t' ? "a tab" : "a line end") +
           ", which the run folder's list of its files cannot keep. Choose a name without tabs "
           "or line ends.";
}

namespace {

// Lowers a name byte by byte so the first path component can be matched without regard to case.
std::string lowerCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether two paths name one file, as far as their names tell (the file need not be there).
bool sameFile(const fs::path& a, const fs::path& b) {
    // Errors are not reported; weakly_canonical resolves what exists of each path and keeps the
    // rest as written, so two names for a file not yet made can still compare equal.
    std::error_code ec;
    const fs::path x = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return x == y;
}

// Why the selected output files or the joined results would replace a file they must not: the
// template, the output, the failures file, or phpegen's own files in a part's folder. Empty when
// none would.
std::string nameClash(const RunParameters& params, const PartsTemplate& inspected) {
    const std::string failures = failuresFileFor(params.outputPath);
    const std::string outputName = fs::path(params.outputPath).filename().string();
    const std::string failuresName = fs::path(failures).filename().string();
    const std::string templateName = fs::path(params.templatePath).filename().string();
    for (std::size_t i = 0; i < inspected.selectedOutputs.size(); ++i) {
        const std::string& name = inspected.selectedOutputs[i];
        const std::string where = "The template's SELECTED_OUTPUT writes to " + inQuotes(name) +
                                  " (line " + std::to_string(inspected.selectedOutputLines[i]) +
                                  ")";
        // The first component, not the file name, is checked: "sub/x.sel" is tested as "sub",
        // since a folder of a reserved name would stand in each part's folder just as a file
        // would.
        const fs::path first = *fs::path(name).begin();
        const std::string top = lowerCase(first.string());
        const bool own = top == kPartInput || top == kPartReport || top == kScreenName ||
                         top == kDoneName || top == std::string(kDoneName) + ".tmp" ||
                         top.rfind("after-", 0) == 0;
        if (own)
            return where + ", a name phpegen gives its own files in each part's folder (" +
                   kPartInput + ", " + kPartReport + ", " + kScreenName + ", " + kDoneName +
                   ", after-N). Give another name, such as fe.sel.";
        const std::string base = fs::path(name).filename().string();
        // This second test compares only file names, exactly and with case.
        const char* what = base == templateName   ? "the template's name"
                           : base == outputName   ? "the output's name"
                           : base == failuresName ? "the name of the failures file"
                                                  : nullptr;
        if (what)
            return where + ", " + what +
                   ". Give another name, such as fe.sel: the joined results are written beside "
                   "the output under a name of their own.";
    }
    // Second pass: the joined results go into the output's folder, and each is compared as a real
    // path with the files it must not replace.
    const fs::path folder = fs::path(params.outputPath).parent_path();
    const auto results = resultsNamesFor(outputName, inspected.selectedOutputs);
    for (const std::string& result : results) {
        const fs::path path = folder / result;
        const char* what = sameFile(path, params.templatePath)               ? "the template"
                           : sameFile(path, params.outputPath)               ? "the output"
                           : sameFile(path, failures)                        ? "the failures file"
                           : sameFile(path, runFolderFor(params.outputPath)) ? "the run folder"
                                                                             : nullptr;
        if (what)
            return "The joined results would be written to " + inQuotes(path.string()) +
                   ", which is " + what +
                   ". Give the output a name that ends in .pqi, such as grid.pqi.";
    }
    return {};
}

// Comment lines with the checksums of the files the template reads (its includes, the database
// its DATABASE line names): a part's input, and so its checksum, changes when one of them does.
std::string readFilesNote(const std::vector<Manifest::ReadFile>& files) {
    // One comment line per read file, ending in CRLF like kQuietReport; a file recorded as
    // "missing" is noted without the "cksum" word.
    std::string note;
    for (const Manifest::ReadFile& file : files)
        note += "# phpegen: " + file.path + " " +
                (file.sum == "missing" ? file.sum : "cksum " + file.sum) + "\r\n";
    return note;
}

} // namespace

// Name checks come first and need no disk: the run folder must differ from the output, and neither
// it nor the failures file may be the template when a template is given. Then the disk: no entry
// there passes, a non-folder fails, and a non-empty folder passes only when its manifest can be
// read.
bool checkRunFolderPlace(const RunParameters& params, std::string& error) {
    const std::string runFolder = runFolderFor(params.outputPath);
    const std::string failures = failuresFileFor(params.outputPath);
    if (samePath(runFolder, params.outputPath)) {
        error = "The output " + quotePath(params.outputPath) +
                " would be its own run folder, which is named after it with the suffix .run. "
                "Give the output another suffix, such as .pqi.";
        return false;
    }
    for (const auto& [what, path] : {std::pair<const char*, std::string>{"run folder", runFolder},
                                     {"failures file", failures}}) {
        if (!params.templatePath.empty() && samePath(path, params.templatePath)) {
            error = std::string("The ") + what + " of the output, " + quotePath(path) +
                    ", would replace the template. Choose another output name.";
            return false;
        }
    }
    std::error_code ec;
    const auto status = fs::status(runFolder, ec);
    if (!fs::exists(status))
        return true;
    if (!fs::is_directory(status)) {
        error = "Cannot make the run folder " + quotePath(runFolder) +
                ": a file of that name is there. Move it away or choose another output name.";
        return false;
    }
    std::string why;
    // An empty folder is accepted without a manifest.
    if (!fs::is_empty(runFolder, ec) && !readManifest(runFolder, why)) {
        error = "The folder " + quotePath(runFolder) +
                " is there and phpegen did not make it (it holds no " + kManifestName +
                "); it is left as it is. Move it away or choose another output name.";
        return false;
    }
    return true;
}

// Refuses at the first problem in this order: the template's refusal, selected output names, the
// output name, program and database, name clashes, then the names of read files; only then are the
// read files' checksums taken.
std::optional<PartsInputs> checkPartsInputs(const RunParameters& params, const RunOutcome& outcome,
                                            const TemplateTable& table, HeadEnd headEnd,
                                            const PartsOptions& options, std::string& error) {
    const PartsTemplate inspected =
        inspectTemplate(table, outcome.recordCount, headEnd, options.databaseSetting);
    if (!inspected.refusal.empty()) {
        error = inspected.refusal;
        return std::nullopt;
    }
    for (const std::string& name : inspected.selectedOutputs) {
        // The init-statement stores each problem in error, so on return error already holds the
        // reason.
        if (error = manifestNameProblem("The template's selected output file (-file)", name);
            !error.empty())
            return std::nullopt;
    }
    for (const auto& [what, name] :
         {std::pair<const char*, std::string>{"The output file name",
                                              fs::path(params.outputPath).filename().string()},
          {"The PHREEQC program", options.phreeqc},
          {"The database", options.database}}) {
        if (error = manifestNameProblem(what, name); !error.empty())
            return std::nullopt;
    }
    error = nameClash(params, inspected);
    if (!error.empty())
        return std::nullopt;
    // A temperature that fails to read is not a refusal here; it leaves PartsInputs without a
    // temperature.
    const TemplateTemperature temperature = templateTemperature(table, outcome.recordCount);
    for (const std::string& file : inspected.readFiles)
        if (error = manifestNameProblem("The file the template reads", file); !error.empty())
            return std::nullopt;
    // The checksums are read now, at preparation, and go both into every part's prefix and into
    // the manifest.
    const std::vector<Manifest::ReadFile> reads = readFilesNow(inspected.readFiles);
    return PartsInputs{inspected.selectedOutputs, readFilesNote(reads), reads,
                       temperature.error.empty() ? std::optional<double>(temperature.celsius)
                                                 : std::nullopt};
}

Manifest manifestOf(const RunParameters& params, const RunOutcome& outcome,
                    const PartsOptions& options, const PartsInputs& inputs) {
    // The ranges are copied whole and then lose the template and output paths, so the manifest
    // keeps the output by file name only.
    Manifest m;
    m.output = fs::path(params.outputPath).filename().string();
    m.ranges = params;
    m.ranges.templatePath.clear();
    m.ranges.outputPath.clear();
    m.band = outcome.grid.band;
    m.temperature = inputs.temperature;
    m.counts = outcome.counts;
    m.partSize = options.partSize;
    m.selectedOutputs = inputs.selectedOutputs;
    m.phreeqc = options.phreeqc;
    m.database = options.database;
    m.databaseSum = options.databaseSum;
    m.programSum = options.programSum;
    m.reads = inputs.reads;
    m.keepReports = options.keepReports;
    return m;
}

// The writer keeps references to the job's grid and the caller's table: the grid is copied into
// the heap-held job first so its address stays fixed, and the table must outlive the job.
std::unique_ptr<PartsJob> PartsJob::prepare(const RunParameters& params, const RunOutcome& outcome,
                                            const TemplateTable& table, HeadEnd headEnd,
                                            const PartsOptions& options, std::string& error) {
    const auto inspected = checkPartsInputs(params, outcome, table, headEnd, options, error);
    if (!inspected)
        return nullptr;
    // new rather than make_unique because the constructor is private.
    std::unique_ptr<PartsJob> job(new PartsJob);
    job->outputPath_ = params.outputPath;
    job->runFolder_ = runFolderFor(params.outputPath);
    job->grid_ = outcome.grid;
    Manifest& m = job->manifest_;
    m = manifestOf(params, outcome, options, *inspected);
    // options.jobs becomes planParts' multipleOf, so the part count is a multiple of the processes
    // that run at once where there are points enough.
    m.parts = planParts(job->grid_, outcome.counts.admitted, options.partSize, options.jobs);
    // planParts gives no parts only when no point is admitted, given a positive part size.
    if (m.parts.empty()) {
        error = kNoPointInBand;
        return nullptr;
    }
    keepEarlierPlan(job->runFolder_, m, job->grid_);
    job->writer_ = std::make_unique<PartWriter>(job->grid_, table, outcome.recordCount, headEnd,
                                                options.keepReports, inspected->prefix);
    // On success the job holds the run folder's lock in lock_ for as long as it lives.
    if (!prepareRunFolder(job->runFolder_, m, *job->writer_, job->lock_, error))
        return nullptr;
    return job;
}

RunResult PartsJob::run(const RunSettings& settings) const {
    return runParts(runFolder_, manifest_, grid_, *writer_, settings);
}

JoinReport PartsJob::join(const RunSums& sums) const {
    // The joined results go beside the output, and failures into the file named after it.
    return joinRun(runFolder_, manifest_, grid_, outputFolderOf(runFolder_),
                   failuresFileFor(outputPath_), sums);
}

std::vector<std::string> resultsOfAnotherRun(const RunParameters& params,
                                             const TemplateTable& table, int recordCount,
                                             HeadEnd headEnd) {
    // Empty when the run folder holds a readable manifest: results there belong to that earlier
    // run of the same output.
    std::vector<std::string> found;
    std::string none;
    if (readManifest(runFolderFor(params.outputPath), none))
        return found;
    const PartsTemplate inspected = inspectTemplate(table, recordCount, headEnd);
    const fs::path folder = fs::path(params.outputPath).parent_path();
    for (const std::string& name : resultsNamesFor(fs::path(params.outputPath).filename().string(),
                                                   inspected.selectedOutputs)) {
        std::error_code ec;
        // symlink_status makes a link count as found even when what it points to is gone.
        if (fs::exists(fs::symlink_status(folder / name, ec)))
            found.push_back((folder / name).string());
    }
    return found;
}

// Lines go summary, problems, error, the failures note, then each joined file.
std::string describe(const JoinReport& report) {
    // The results last, where a person looks first.
    std::string text = report.summary() + "\n";
    for (const std::string& problem : report.problems)
        text += problem + "\n";
    if (!report.error.empty())
        text += report.error + "\n";
    if (!report.failures.empty())
        text += "Did not converge: " + report.failuresFile +
                " lists each solution with its pH, pe and PHREEQC's first error line\n";
    for (const std::string& file : report.joined)
        text += "Results: " + file + "\n";
    return text;
}

} // namespace phpegen::runner
