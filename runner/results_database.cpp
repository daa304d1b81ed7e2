/*
 * Picks the database a diagram of results counts atoms with. When both the run folder and the
 * database path it recorded are known, that path is tried first: as it is, then (if relative)
 * under the run's output folder. A changed checksum or a missing file each add a note. Otherwise,
 * or when nothing is found, chooseDatabase settles it from the given name.
 */
#include "results_database.h"

#include "join.h"
#include "phreeqc_setup.h"
#include "run_folder.h"
#include "small_file.h"

#include <filesystem>

namespace phpegen::runner {

namespace fs = std::filesystem;

DatabaseChoice chooseRunDatabase(const std::string& runFolder, const std::string& recordedText,
                                 const std::string& recordedSum, const std::string& given,
                                 const std::string& givenName) {
    DatabaseChoice choice;
    if (!runFolder.empty() && !recordedText.empty()) {
        const fs::path recorded = recordedText;
        std::error_code ec;
        // A relative recorded path is tried from the working folder first, then from the output
        // folder. An absolute one is tried only once, because of the break below.
        for (const fs::path& at : {recorded, fs::path(outputFolderOf(runFolder)) / recorded}) {
            if (fs::is_regular_file(at, ec)) {
                choice.path = at.string();
                choice.from = "the run folder " + runFolder;
                // A checksum that differs does not reject the file. It is still returned, with
                // only a note added.
                if (!recordedSum.empty() && Checksum::ofFile(choice.path) != recordedSum)
                    choice.notes.push_back("The database \"" + choice.path +
                                           "\" has changed since the run (recorded in " +
                                           runFolder + "); the diagram uses it as it is now.");
                return choice;
            }
            if (recorded.is_absolute())
                break;
        }
        choice.notes.push_back("The database the run used, \"" + recorded.string() +
                               "\" (recorded in " + runFolder + "), is not found.");
    }
    // Also reached when no recorded file was found, so the "not found" note stays in notes
    // alongside the fallback's path.
    const NamedFile named = chooseDatabase(given);
    choice.path = named.name;
    // For the default choice, from stays empty.
    if (named.by != NamedBy::Default)
        choice.from = namedByText(named.by, true, givenName);
    return choice;
}

} // namespace phpegen::runner
