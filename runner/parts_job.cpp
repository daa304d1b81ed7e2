#include "parts_job.h"

#include "template_check.h"
#include "text.h"

#include <filesystem>
#include <utility>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::string manifestNameProblem(const std::string& what, const std::string& name) {
    const std::size_t at = name.find_first_of("\t\r\n");
    if (at == std::string::npos)
        return {};
    return what + " " + quotePath(name) + " holds " + (name[at] == '\t' ? "a tab" : "a line end") +
           ", which the run folder's list of its files cannot keep. Choose a name without tabs "
           "or line ends.";
}

namespace {

// Whether two paths name one file: the same file where both exist, else the same path.
bool samePath(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    if (fs::exists(a, ea) && fs::exists(b, eb)) {
        std::error_code ec;
        return fs::equivalent(a, b, ec);
    }
    std::error_code ec;
    return fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal();
}

} // namespace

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
    if (!fs::is_empty(runFolder, ec) && !readManifest(runFolder, why)) {
        error = "The folder " + quotePath(runFolder) +
                " is there and phpegen did not make it (it holds no " + kManifestName +
                "); it is left as it is. Move it away or choose another output name.";
        return false;
    }
    return true;
}

std::unique_ptr<PartsJob> PartsJob::prepare(const RunParameters& params, const RunOutcome& outcome,
                                            const TemplateTable& table, HeadEnd headEnd,
                                            const PartsOptions& options, std::string& error) {
    const PartsTemplate inspected = inspectTemplate(table, outcome.recordCount, headEnd);
    if (!inspected.refusal.empty()) {
        error = inspected.refusal;
        return nullptr;
    }
    for (const std::string& name : inspected.selectedOutputs) {
        if (error = manifestNameProblem("The template's selected output file (-file)", name);
            !error.empty())
            return nullptr;
    }
    for (const auto& [what, name] :
         {std::pair<const char*, std::string>{"The output file name",
                                              fs::path(params.outputPath).filename().string()},
          {"The PHREEQC program", options.phreeqc},
          {"The database", options.database}}) {
        if (error = manifestNameProblem(what, name); !error.empty())
            return nullptr;
    }
    std::unique_ptr<PartsJob> job(new PartsJob);
    job->outputPath_ = params.outputPath;
    job->runFolder_ = runFolderFor(params.outputPath);
    job->grid_ = outcome.grid;
    Manifest& m = job->manifest_;
    m.output = fs::path(params.outputPath).filename().string();
    m.ranges = params;
    m.ranges.templatePath.clear();
    m.ranges.outputPath.clear();
    m.counts = outcome.counts;
    m.partSize = options.partSize;
    m.selectedOutputs = inspected.selectedOutputs;
    m.parts = planParts(job->grid_, outcome.counts.admitted, options.partSize, options.jobs);
    if (m.parts.empty()) {
        error = "No point of the grid lies in the stability band of water: there is no solution "
                "for PHREEQC to compute. Choose ranges that reach into the band.";
        return nullptr;
    }
    m.phreeqc = options.phreeqc;
    m.database = options.database;
    m.keepReports = options.keepReports;
    job->writer_ = std::make_unique<PartWriter>(job->grid_, table, outcome.recordCount, headEnd,
                                                options.keepReports);
    if (!prepareRunFolder(job->runFolder_, m, *job->writer_, error))
        return nullptr;
    return job;
}

RunResult PartsJob::run(const RunSettings& settings) const {
    return runParts(runFolder_, manifest_, grid_, *writer_, settings);
}

JoinReport PartsJob::join() const {
    return joinRun(runFolder_, manifest_, grid_, outputFolderOf(runFolder_),
                   failuresFileFor(outputPath_));
}

std::optional<JoinReport> joinRunFolder(const std::string& runFolder, std::string& error) {
    const auto manifest = readManifest(runFolder, error);
    if (!manifest)
        return std::nullopt;
    const auto grid = manifestGrid(*manifest);
    if (!grid) {
        error = "The manifest of \"" + runFolder + "\" holds ranges that make no grid.";
        return std::nullopt;
    }
    const std::string outputFolder = outputFolderOf(runFolder);
    const std::string output = (fs::path(outputFolder) / manifest->output).string();
    return joinRun(runFolder, *manifest, *grid, outputFolder, failuresFileFor(output));
}

std::string describe(const JoinReport& report) {
    std::string text = report.summary() + "\n";
    for (const std::string& file : report.joined)
        text += "Results: " + file + "\n";
    if (!report.failures.empty())
        text += "Did not converge: " + report.failuresFile +
                " lists each solution with its pH, pe and PHREEQC's first error line\n";
    for (const std::string& problem : report.problems)
        text += problem + "\n";
    if (!report.error.empty())
        text += report.error + "\n";
    return text;
}

} // namespace phpegen::runner
