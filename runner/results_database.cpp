#include "results_database.h"

#include "results_run.h"
#include "run_folder.h"

#include <cstdlib>
#include <filesystem>

namespace phpegen::runner {

namespace fs = std::filesystem;

DatabaseChoice chooseResultsDatabase(const std::string& resultsPath, const std::string& given,
                                     const std::string& givenName) {
    DatabaseChoice choice;
    if (const ResultsRun run = findResultsRun(resultsPath);
        !run.runFolder.empty() && !run.database.empty()) {
        const fs::path recorded = run.database;
        std::error_code ec;
        for (const fs::path& at : {recorded, fs::path(outputFolderOf(run.runFolder)) / recorded}) {
            if (fs::is_regular_file(at, ec)) {
                choice.path = at.string();
                choice.from = "the run folder " + run.runFolder;
                return choice;
            }
            if (recorded.is_absolute())
                break;
        }
        choice.notes.push_back("The database the run used, \"" + recorded.string() +
                               "\" (recorded in " + run.runFolder + "), is not found.");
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
