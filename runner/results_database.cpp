#include "results_database.h"

#include "join.h"

#include <cstdlib>
#include <filesystem>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::optional<ResultsRun> runOfResults(const std::string& resultsPath) {
    std::error_code ec;
    const fs::path results = fs::absolute(resultsPath, ec);
    if (ec || !fs::is_regular_file(results, ec))
        return std::nullopt;
    fs::path folder = results.parent_path();
    // A -file may name a file in a folder below the output's: look a few folders up.
    for (int up = 0; up < 3 && !folder.empty(); ++up, folder = folder.parent_path()) {
        int seen = 0;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (++seen > 10000)
                break;
            const fs::path& candidate = it->path();
            if (candidate.extension() != ".run" || !it->is_directory(ec))
                continue;
            std::string error;
            auto manifest = readManifest(candidate.string(), error);
            if (!manifest)
                continue;
            const fs::path output = outputFolderOf(candidate.string());
            for (const std::string& name : manifest->selectedOutputs) {
                std::error_code same;
                if (fs::equivalent(output / name, results, same) && !same)
                    return ResultsRun{candidate.string(), std::move(*manifest)};
            }
        }
        if (folder == folder.root_path())
            break;
    }
    return std::nullopt;
}

DatabaseChoice chooseResultsDatabase(const std::string& resultsPath, const std::string& given,
                                     const std::string& givenName) {
    DatabaseChoice choice;
    if (const auto run = runOfResults(resultsPath); run && !run->manifest.database.empty()) {
        const fs::path recorded = run->manifest.database;
        std::error_code ec;
        for (const fs::path& at : {recorded, fs::path(outputFolderOf(run->runFolder)) / recorded}) {
            if (fs::is_regular_file(at, ec)) {
                choice.path = at.string();
                choice.from = "the run folder " + run->runFolder;
                return choice;
            }
            if (recorded.is_absolute())
                break;
        }
        choice.notes.push_back("The database the run used, \"" + recorded.string() +
                               "\" (recorded in " + run->runFolder + "), is not found.");
    }
    if (!given.empty()) {
        choice.path = given;
        choice.from = givenName;
        return choice;
    }
    if (const char* env = std::getenv("PHREEQC_DATABASE"); env && *env) {
        choice.path = env;
        choice.from = "the PHREEQC_DATABASE environment variable";
    }
    return choice;
}

} // namespace phpegen::runner
