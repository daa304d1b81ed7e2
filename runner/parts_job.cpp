#include "parts_job.h"

#include "template_check.h"

#include <filesystem>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::unique_ptr<PartsJob> PartsJob::prepare(const RunParameters& params, const RunOutcome& outcome,
                                            const TemplateTable& table, HeadEnd headEnd,
                                            const PartsOptions& options, std::string& error) {
    const PartsTemplate inspected = inspectTemplate(table, outcome.recordCount, headEnd);
    if (!inspected.refusal.empty()) {
        error = inspected.refusal;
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
    m.band = outcome.grid.band;
    m.counts = outcome.counts;
    m.partSize = options.partSize;
    m.selectedOutputs = inspected.selectedOutputs;
    m.parts = planParts(job->grid_, outcome.counts.admitted, options.partSize, options.jobs);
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
