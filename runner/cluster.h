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
    // For --scheduler: "slurm".
    std::string_view name;
    // For the command line's advice: "On a SLURM cluster: cd -- 'grid.run' && bash ...".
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
    // A file of its own in the run folder (a submit helper, a file of commands or a submit
    // description), and its text with @NAME@ filled in (@COMMANDS@: a line "bash slurm-array.sh
    // N" for each part); empty: none.
    std::string_view file;
    std::string_view fileText;
    // The command, in the run folder, that runs every part (@PARTS@ and @JOB@ filled in).
    std::string_view submit;
    // What it does, for the script's comment.
    std::string_view submitNote;
    // The command for a run folder of one part, where the scheduler refuses an array of one
    // task; empty: submit.
    std::string_view submitOne;
};

// SLURM refuses array indices from MaxArraySize on (1001 by default): the parts go in arrays of
// at most MaxArraySize - 1 tasks, each counting from PHPEGEN_PART_OFFSET.
inline constexpr std::string_view kSlurmSubmit = R"SH(#!/usr/bin/env bash
# Submits the @PARTS@ parts of @OUTPUT@ to SLURM, written by phpegen: job arrays of at most
# MaxArraySize - 1 tasks each, as SLURM takes no larger task number. Prints each job's id as
# "Submitted job ID". Options given are passed to sbatch (bash slurm-submit.sh --partition=long).
set -euo pipefail
cd -- "$(dirname -- "$0")"
parts=@PARTS@
max=$(scontrol show config 2>/dev/null | awk '$1 == "MaxArraySize" { print $3 }') || true
case $max in '' | *[!0-9]*) max=1001 ;; esac
chunk=$((max > 1 ? max - 1 : 1))
offset=0
while [ "$offset" -lt "$parts" ]; do
  n=$((parts - offset < chunk ? parts - offset : chunk))
  job=$(sbatch --parsable --array="1-$n" --export="ALL,PHPEGEN_PART_OFFSET=$offset" "$@" \
    @SCRIPT@)
  echo "Submitted job ${job%%;*} (parts $((offset + 1)) to $((offset + n)))"
  offset=$((offset + n))
done
)SH";

// HTCondor: one job per part, numbered from 0 in $(Process).
inline constexpr std::string_view kCondorSubmit =
    R"SUB(# HTCondor: the @PARTS@ parts of @OUTPUT@, written by phpegen. From the run folder, on a shared
# file system: condor_submit condor.sub
universe              = vanilla
executable            = /bin/bash
arguments             = @SCRIPT@
environment           = "PHPEGEN_CONDOR_PROCESS=$(Process) PHPEGEN_PART_OFFSET=1"
should_transfer_files = NO
output                = condor-$(Cluster)_$(Process).out
error                 = condor-$(Cluster)_$(Process).err
log                   = condor-$(Cluster).log
queue @PARTS@
)SUB";

inline constexpr Scheduler kSchedulers[] = {
    {"slurm", "On a SLURM cluster",
     "#SBATCH --job-name=@JOB@\n"
     "#SBATCH --array=1-@PARTS@\n"
     "#SBATCH --ntasks=1\n"
     "#SBATCH --cpus-per-task=1\n"
     "#SBATCH --output=slurm-%A_%a.out\n",
     "SLURM_ARRAY_TASK_ID", "SLURM_SUBMIT_DIR", "slurm-submit.sh", kSlurmSubmit,
     "bash slurm-submit.sh", "SLURM job arrays (sbatch), in chunks below MaxArraySize", ""},
    {"parallel", "With GNU parallel", "", "", "", kParallelCommands, "@COMMANDS@",
     "parallel < parallel-commands.txt", "one command per part", ""},
    // PBS Pro refuses an array of one task (-J 1-1): one part is a plain job, its number in
    // PHPEGEN_PART. Torque takes job names of at most 15 characters (@SHORT_JOB@).
    {"pbs", "On a PBS Pro cluster", "", "PBS_ARRAY_INDEX", "PBS_O_WORKDIR", "", "",
     "qsub -J 1-@PARTS@ -N @SHORT_JOB@ slurm-array.sh", "a PBS Pro job array",
     "qsub -N @SHORT_JOB@ -v PHPEGEN_PART=1 slurm-array.sh"},
    {"torque", "On a Torque cluster", "", "PBS_ARRAYID", "PBS_O_WORKDIR", "", "",
     "qsub -t 1-@PARTS@ -N @SHORT_JOB@ slurm-array.sh", "a Torque job array", ""},
    {"lsf", "On an LSF cluster", "", "LSB_JOBINDEX", "LS_SUBCWD", "", "",
     "bsub -J '@JOB@[1-@PARTS@]' -o 'lsf-%J_%I.out' bash slurm-array.sh", "an LSF job array", ""},
    {"condor", "With HTCondor", "", "PHPEGEN_CONDOR_PROCESS", "", "condor.sub", kCondorSubmit,
     "condor_submit condor.sub", "one HTCondor job per part", ""},
};

// The row of that name; null when there is none.
const Scheduler* findScheduler(std::string_view name);
// "slurm, parallel, pbs, torque, lsf, condor"
std::string schedulerNames();
// Its submit command for this run folder's parts.
std::string submitCommand(const Scheduler& scheduler, const Manifest& manifest);

// Writes the part script, and the file of each scheduler that has one (of only that scheduler,
// when one is given); the program and database are those of the manifest (those the split
// resolved), else phreeqc from PATH and no database; PHREEQC and PHREEQC_DATABASE set where the
// script runs take their place, but no task relies on them, as PBS, Torque and HTCondor pass the
// submitting shell's environment only when asked to. The part timeout (0: none) ends a PHREEQC that
// shows no progress that long.
bool writeClusterScripts(const std::string& runFolder, const Manifest& manifest, std::string& error,
                         const Scheduler* only = nullptr, int partTimeout = 0);

// A word for a POSIX shell: in single quotes, any single quote in it written as '\''.
std::string shellQuote(const std::string& word);

} // namespace phpegen::runner
