// Running the parts elsewhere: one neutral script in the run folder runs PHREEQC on part N (given
// as its argument, or in a scheduler's task-number variable) and leaves the same done record a
// local run does; phpegen --join then joins the results. What differs from one scheduler to the
// next is a row of kSchedulers: the script's header lines, the variable that holds the task's
// number, a file of one command per part where the scheduler reads one, and the command that
// submits every part.
#pragma once

#include "run_folder.h"

#include <string>
#include <string_view>

namespace phpegen::runner {

// The script that runs one part; it runs as plain bash too: bash slurm-array.sh 3. Its name is
// the one the first run folders had, kept so that what users wrote around it still works.
inline constexpr const char* kPartScript = "slurm-array.sh";
inline constexpr const char* kParallelCommands = "parallel-commands.txt";

struct Scheduler {
    // For the command line's advice: "On a cluster: cd grid.run && sbatch slurm-array.sh".
    std::string_view lead;
    // Lines the script has after its comment, read by the scheduler; @JOB@ is replaced by the
    // job's name and @PARTS@ by the number of parts.
    std::string_view headerLines;
    // The variable that holds the part's number in each of the scheduler's tasks; empty: the
    // number is given as the script's argument.
    std::string_view taskVariable;
    // The variable that holds the folder the job was submitted from, where the scheduler runs a
    // copy of the script elsewhere; empty: none.
    std::string_view submitFolderVariable;
    // A file of one command line per part, for a scheduler that reads one; empty: none.
    std::string_view commandsFile;
    // The command, in the run folder, that runs every part.
    std::string_view submit;
    // What it does, for the script's comment.
    std::string_view submitNote;
};

inline constexpr Scheduler kSchedulers[] = {
    {"On a cluster",
     "#SBATCH --job-name=@JOB@\n"
     "#SBATCH --array=1-@PARTS@\n"
     "#SBATCH --ntasks=1\n"
     "#SBATCH --cpus-per-task=1\n"
     "#SBATCH --output=slurm-%A_%a.out\n",
     "SLURM_ARRAY_TASK_ID", "SLURM_SUBMIT_DIR", "", "sbatch slurm-array.sh",
     "one array task per part"},
    {"With GNU parallel", "", "", "", kParallelCommands, "parallel < parallel-commands.txt",
     "one command per part"},
};

// Writes the script and each scheduler's file of commands; the program and database are those of
// the manifest (as given to phpegen), else phreeqc from PATH and no database; PHREEQC and
// PHREEQC_DATABASE set where the script runs take their place.
bool writeClusterScripts(const std::string& runFolder, const Manifest& manifest,
                         std::string& error);

// A word for a POSIX shell: in single quotes, any single quote in it written as '\''.
std::string shellQuote(const std::string& word);

} // namespace phpegen::runner
