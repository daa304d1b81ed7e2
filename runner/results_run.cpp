/*
 * Works out, from the run folder beside a joined results file, what a diagram of those results
 * needs. findResultsRun scans the results' folder for subfolders whose manifest names the file,
 * and reads the newest one's grid, database, temperature and failures. addResultsRun then chooses
 * the database with chooseRunDatabase and the temperature with resultsTemperature. It fills the
 * DiagramRequest, falling back to the front end's ResultsSources wherever the run gives nothing.
 */
#include "results_run.h"

#include "run_folder.h"
#include "solution_totals.h"
#include "water_band.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace phpegen::runner {

namespace fs = std::filesystem;

ResultsTemperature resultsTemperature(const ResultsRun& run, const std::string& templatePath) {
    ResultsTemperature out;
    // A temperature recorded by the run wins, and the template is then not read at all.
    if (run.temperature) {
        out.celsius = run.temperature;
        return out;
    }
    if (templatePath.empty())
        return out;
    const TemplateTemperature t = templateTemperature(templatePath);
    if (!t.error.empty()) {
        out.error = t.error;
        return out;
    }
    char celsius[32];
    // "%.4g" keeps at most four significant digits, so 25 prints as "25" and 12.3456 as "12.35".
    std::snprintf(celsius, sizeof celsius, "%.4g", t.celsius);
    out.celsius = t.celsius;
    out.note = "The results give no temperature: water's lines and Eh are drawn at " +
               std::string(celsius) + " \u00B0C, the temperature of the template \"" +
               templatePath + "\"" + (t.given ? "" : " (it has no temp: PHREEQC's 25 \u00B0C)") +
               ".";
    return out;
}

ResultsRun findResultsRun(const std::string& resultsPath) {
    ResultsRun found;
    const fs::path results(resultsPath);
    // A bare file name has no parent path, so its folder is the working folder ".".
    const fs::path folder = results.has_parent_path() ? results.parent_path() : fs::path(".");
    const std::string name = results.filename().string();
    std::error_code ec;
    fs::file_time_type newest{};
    std::optional<Manifest> chosen;
    // An error while listing the folder ends the scan. Errors on a single entry go to entryEc and
    // only skip that entry.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_directory(entryEc))
            continue;
        const fs::path manifestPath = it->path() / kManifestName;
        if (!fs::is_regular_file(manifestPath, entryEc))
            continue;
        std::string error;
        const auto manifest = readManifest(it->path().string(), error);
        if (!manifest)
            continue;
        // The joined results are named after the output; older runs joined them under the
        // template's own -file names.
        bool names = false;
        // A folder matches when the file's name equals a joined-results name derived from the
        // output, or equals one of the selected output names after lexical normalisation.
        for (const std::string& joined :
             resultsNamesFor(manifest->output, manifest->selectedOutputs))
            names = names || joined == name;
        for (const std::string& output : manifest->selectedOutputs)
            names = names || fs::path(output).lexically_normal() == fs::path(name);
        if (!names)
            continue;
        const fs::file_time_type written = fs::last_write_time(manifestPath, entryEc);
        // Of several matching folders, the one whose manifest was written latest is kept. On equal
        // times, the one found first stays.
        if (chosen && !(written > newest))
            continue;
        newest = written;
        chosen = manifest;
        found.runFolder = it->path().string();
    }
    if (!chosen)
        return found;
    // manifestGrid may give none, and the diagram then falls back to the grid the rows form.
    found.grid = manifestGrid(*chosen);
    if (!found.grid)
        found.notes.push_back("The run folder \"" + found.runFolder +
                              "\" holds ranges that make no grid; the diagram shows the grid "
                              "the rows form.");
    found.refineLevels = chosen->refineLevels;
    found.database = chosen->database;
    found.databaseSum = chosen->databaseSum;
    found.temperature = chosen->temperature;
    // The failures file is derived from the output's path taken inside the results' folder, not
    // the run folder.
    found.failuresFile = failuresFileFor((folder / chosen->output).string());
    // A failures file that is absent is not an error: failures stay empty and no note is added.
    if (fs::exists(found.failuresFile, ec)) {
        std::string error;
        if (auto failures = readFailures(found.failuresFile, error))
            found.failures = std::move(*failures);
        else
            found.notes.push_back(error + " Its points are not marked.");
    }
    return found;
}

DatabaseChoice addResultsRun(const std::string& resultsPath, const ResultsSources& sources,
                             results::DiagramRequest& request) {
    const ResultsRun run = findResultsRun(resultsPath);
    DatabaseChoice database = chooseRunDatabase(run.runFolder, run.database, run.databaseSum,
                                                sources.database, sources.databaseName);
    request.databasePath = database.path;
    // The temperature of results without a temp column: the run folder's, else the template's.
    const ResultsTemperature temperature = resultsTemperature(run, sources.templatePath);
    request.temperature = temperature.celsius;
    request.temperatureNote = temperature.note;
    // The caption's totals: those of the template's SOLUTION block, where it is known.
    if (!sources.templatePath.empty()) {
        const SolutionTotals totals = solutionTotals(sources.templatePath);
        if (totals.error.empty()) {
            request.solutionTotals = totals.totals;
            request.solutionUnits = totals.units;
        }
    }
    if (!temperature.error.empty())
        request.notes.push_back(temperature.error);
    request.notes.insert(request.notes.end(), run.notes.begin(), run.notes.end());
    // The run's grid takes precedence over rangesGrid. refineLevels counts only with the run's
    // grid, since rangesGrid carries no levels.
    request.grid = run.grid ? run.grid : sources.rangesGrid;
    // A refined run's grid is its finest; its rows lie on the points its levels computed.
    request.refineLevels = run.grid ? run.refineLevels : 0;
    if (run.grid)
        request.solutionGrid = run.grid;
    // Only each failure's pH and pe go into the request, for marking the points.
    for (const Failure& f : run.failures)
        request.failed.push_back({f.pH, f.pe});
    std::error_code ec;
    // The recorded path is checked only from the working folder here, unlike chooseRunDatabase,
    // which also tries the output folder.
    request.database = !run.database.empty() && fs::is_regular_file(run.database, ec)
                           ? run.database
                           : sources.bandDatabase.value_or(database.path);
    // The choice's notes are returned, not added to request.notes.
    return database;
}

} // namespace phpegen::runner
