// Running the parts elsewhere: a SLURM job array script (which also runs as plain bash) and a list
// of command lines for GNU parallel, both in the run folder. Each runs PHREEQC on one part and
// leaves the same done record a local run does; phpegen --join then joins the results.
#pragma once

#include "run_folder.h"

#include <string>

namespace phpegen::runner {

inline constexpr const char* kSlurmScript = "slurm-array.sh";
inline constexpr const char* kParallelCommands = "parallel-commands.txt";

// Writes both files; the program and database are those of the manifest (as given to phpegen),
// else phreeqc from PATH and no database; PHREEQC and PHREEQC_DATABASE set where the script runs
// take their place.
bool writeClusterScripts(const std::string& runFolder, const Manifest& manifest,
                         std::string& error);

// A word for a POSIX shell: in single quotes, any single quote in it written as '\''.
std::string shellQuote(const std::string& word);

} // namespace phpegen::runner
