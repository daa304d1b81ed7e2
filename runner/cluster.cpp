#include "cluster.h"

#include <filesystem>
#include <map>
#include <string_view>

#include <sys/stat.h>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

namespace {

// The script, with @NAME@ for what each run folder fills in (quoted for the shell where it is a
// word).
constexpr const char* kScript = R"SH(#!/usr/bin/env bash
# PHREEQC on one part of @OUTPUT@ (@PARTS@ parts), written by phpegen.
#   sbatch slurm-array.sh                   from the run folder: one array task per part
#   SLURM_ARRAY_TASK_ID=3 bash slurm-array.sh   part 3 without SLURM (or: bash slurm-array.sh 3)
# PHREEQC and PHREEQC_DATABASE, where set, name the program and the database to use.
# Afterwards, from the folder above the run folder: phpegen --join @RUN_WORD@
#SBATCH --job-name=@JOB@
#SBATCH --array=1-@PARTS@
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%A_%a.out
set -u
phreeqc=${PHREEQC:-@PROGRAM_WORD@}
database=${PHREEQC_DATABASE:-@DATABASE_WORD@}
keep_reports=@KEEP@
parts=@PARTS@
me=slurm-array.sh

part=${1:-${SLURM_ARRAY_TASK_ID:-}}
case $part in
  '' | *[!0-9]*)
    echo "$me: give the part's number, 1 to $parts, as SLURM_ARRAY_TASK_ID or as argument" >&2
    exit 2 ;;
esac
part=$((10#$part))
if [ "$part" -lt 1 ] || [ "$part" -gt "$parts" ]; then
  echo "$me: there is no part $part; the parts are 1 to $parts" >&2
  exit 2
fi

# The run folder: this script's own folder, or (under sbatch, which runs a copy of the script)
# the folder it was submitted from, or the run folder in that.
run_dir=
for dir in "$(cd -- "$(dirname -- "$0")" && pwd)" "${SLURM_SUBMIT_DIR:-$PWD}" \
           "${SLURM_SUBMIT_DIR:-$PWD}/"@RUN_WORD@; do
  if [ -f "$dir/phpegen-run.txt" ]; then
    run_dir=$dir
    break
  fi
done
if [ -z "$run_dir" ]; then
  echo "$me: cannot find the run folder; run the script from it" >&2
  exit 2
fi
program=$(command -v -- "$phreeqc") || {
  echo "$me: cannot find PHREEQC \"$phreeqc\"; set PHREEQC to its path" >&2
  exit 1
}
if [ -z "$database" ] || [ ! -r "$database" ] || [ -d "$database" ]; then
  echo "$me: cannot read the database \"$database\"; set PHREEQC_DATABASE to its path" >&2
  exit 1
fi
case $database in /*) ;; *) database=$PWD/$database ;; esac

folder=$(printf '%s/part-%0@WIDTH@d' "$run_dir" "$part")
cd -- "$folder" || exit 1
# What an earlier run of this part left; its input stays.
for entry in ./* ./.[!.]*; do
  [ -e "$entry" ] || continue
  [ "$entry" = ./part.pqi ] || rm -rf -- "$entry"
done
@FOLDERS@"$program" part.pqi part.out "$database" </dev/null >screen.txt 2>&1
status=$?
if [ "$status" -eq 0 ] && [ "$keep_reports" = 0 ]; then
  rm -f part.out
fi
# The done record, written last: how PHREEQC ended, and the checksums of what it ran.
{
  printf 'exit\t%s\n' "$status"
  printf 'input\t%s\n' "$(cksum < part.pqi)"
  printf 'phreeqc\t%s\n' "$(cksum < "$program")"
  printf 'database\t%s\n' "$(cksum < "$database")"
} > done.tmp && mv -f done.tmp done
exit "$status"
)SH";

// The template with each @NAME@ replaced by its value, in one pass: values are never read again.
std::string fill(std::string_view text, const std::map<std::string, std::string>& values) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = text.find('@', pos);
        const std::size_t end = at == std::string_view::npos ? at : text.find('@', at + 1);
        if (end == std::string_view::npos) {
            out += text.substr(pos);
            break;
        }
        const auto value = values.find(std::string(text.substr(at + 1, end - at - 1)));
        if (value == values.end()) {
            out += text.substr(pos, end - pos);
            pos = end;
            continue;
        }
        out += text.substr(pos, at - pos);
        out += value->second;
        pos = end + 1;
    }
    return out;
}

// A SLURM job name from the output's name: letters, digits, '.', '_' and '-' only.
std::string jobName(const std::string& output) {
    std::string name = "phpegen-" + fs::path(output).stem().string();
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain)
            c = '_';
    }
    return name;
}

// A path given here, made absolute; a bare name stays, to be looked for in PATH where it runs.
std::string absoluteIfPath(const std::string& given) {
    if (given.empty() || given.find('/') == std::string::npos)
        return given;
    std::error_code ec;
    return fs::absolute(given, ec).lexically_normal().string();
}

// Text for a comment line: no line ends in it.
std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

} // namespace

bool writeClusterScripts(const std::string& runFolder, const Manifest& manifest,
                         std::string& error) {
    const std::size_t parts = manifest.parts.size();
    std::string folders;
    for (const std::string& name : manifest.selectedOutputs) {
        const std::string parent = fs::path(name).parent_path().string();
        if (!parent.empty())
            folders += "mkdir -p -- " + shellQuote(parent) + " || exit 1\n";
    }
    const std::string script =
        fill(kScript,
             {{"OUTPUT", oneLine(manifest.output)},
              {"PARTS", std::to_string(parts)},
              {"RUN_WORD", shellQuote(fs::path(runFolder).filename().string())},
              {"JOB", jobName(manifest.output)},
              {"PROGRAM_WORD",
               shellQuote(manifest.phreeqc.empty() ? "phreeqc" : absoluteIfPath(manifest.phreeqc))},
              {"DATABASE_WORD", shellQuote(absoluteIfPath(manifest.database))},
              {"KEEP", manifest.keepReports ? "1" : "0"},
              {"WIDTH", std::to_string(std::max<std::size_t>(3, std::to_string(parts).size()))},
              {"FOLDERS", folders}});

    const std::string scriptPath = (fs::path(runFolder) / kSlurmScript).string();
    if (!writeSmallFile(scriptPath, script, error))
        return false;
    ::chmod(scriptPath.c_str(), 0755);

    std::string commands;
    for (const Part& part : manifest.parts)
        commands += "bash slurm-array.sh " + std::to_string(part.number) + "\n";
    return writeSmallFile((fs::path(runFolder) / kParallelCommands).string(), commands, error);
}

} // namespace phpegen::runner
