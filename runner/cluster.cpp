#include "cluster.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string_view>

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

// The script's body, the same for every scheduler, with @NAME@ for what each run folder and the
// schedulers fill in (quoted for the shell where it is a word).
constexpr const char* kScriptBody = R"SH(set -u
phreeqc=${PHREEQC:-@PROGRAM_WORD@}
database=${PHREEQC_DATABASE:-@DATABASE_WORD@}
keep_reports=@KEEP@
parts=@PARTS@
me=@SCRIPT@

part=${1:-@TASK_NUMBER@}
case $part in
  '' | *[!0-9]*)
    echo "$me: give the part's number, 1 to $parts, @TASK_WORDS@" >&2
    exit 2 ;;
esac
part=$((10#$part))
if [ "$part" -lt 1 ] || [ "$part" -gt "$parts" ]; then
  echo "$me: there is no part $part; the parts are 1 to $parts" >&2
  exit 2
fi

# The run folder: this script's own folder, or (under a scheduler that runs a copy of the script)
# the folder it was submitted from, or the run folder in that.
run_dir=
for dir in "$(cd -- "$(dirname -- "$0")" && pwd)" "@SUBMIT_FOLDER@" \
           "@SUBMIT_FOLDER@/"@RUN_WORD@; do
  if [ -f "$dir/@MANIFEST@" ]; then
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
# A link is never followed: clearing it would remove the files of the folder it points to.
if [ -L "$folder" ]; then
  echo "$me: $folder is a link; remove it and run phpegen with --split again" >&2
  exit 1
fi
# One run of this part at a time: the part's lock, beside its folder.
if command -v flock >/dev/null 2>&1; then
  exec 9>>"$folder.lock" && flock -n 9 || {
    echo "$me: part $part is being run by another task (it holds $folder.lock)" >&2
    exit 1
  }
elif mkdir -- "$folder.lock.d" 2>/dev/null; then
  trap 'rmdir -- "$folder.lock.d"' EXIT
else
  echo "$me: part $part is being run by another task (or one that ended left $folder.lock.d)" >&2
  exit 1
fi
cd -- "$folder" || exit 1
# What an earlier run of this part left; its input stays.
for entry in ./* ./.[!.]*; do
  [ -e "$entry" ] || continue
  [ "$entry" = ./@INPUT@ ] || rm -rf -- "$entry"
done
@FOLDERS@"$program" @INPUT@ @REPORT@ "$database" </dev/null >@SCREEN@ 2>&1
status=$?
if [ "$status" -eq 0 ] && [ "$keep_reports" = 0 ]; then
  rm -f @REPORT@
fi
@DONE_RECORD@exit "$status"
)SH";

// The script: its comment, each scheduler's header lines, and the body.
std::string scriptTemplate() {
    auto padded = [](std::string text) {
        text.resize(std::max<std::size_t>(text.size() + 3, 40), ' ');
        return text;
    };
    std::string text = "#!/usr/bin/env bash\n"
                       "# PHREEQC on one part of @OUTPUT@ (@PARTS@ parts), written by phpegen.\n";
    for (const Scheduler& s : kSchedulers)
        text += "#   " + padded(std::string(s.submit)) +
                "from the run folder: " + std::string(s.submitNote) + "\n";
    text += "#   " + padded(std::string("bash ") + kPartScript + " 3") +
            "part 3 alone, as one task runs it\n";
    text += "# PHREEQC and PHREEQC_DATABASE, where set, name the program and the database to use.\n"
            "# Afterwards, from the folder above the run folder: phpegen --join @RUN_WORD@\n";
    for (const Scheduler& s : kSchedulers)
        text += s.headerLines;
    return text + kScriptBody;
}

// ${SLURM_ARRAY_TASK_ID:-...}: the first of the variables that is set, else the end.
std::string firstSet(std::string_view Scheduler::*variable, const std::string& end) {
    std::string text = end;
    for (auto s = std::rbegin(kSchedulers); s != std::rend(kSchedulers); ++s)
        if (!((*s).*variable).empty())
            text = "${" + std::string((*s).*variable) + ":-" + text + "}";
    return text;
}

// "as SLURM_ARRAY_TASK_ID or as argument"
std::string taskWords() {
    std::string text = "as";
    for (const Scheduler& s : kSchedulers)
        if (!s.taskVariable.empty())
            text += " " + std::string(s.taskVariable) + " or as";
    return text + " argument";
}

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
        fill(scriptTemplate(),
             {{"OUTPUT", oneLine(manifest.output)},
              {"PARTS", std::to_string(parts)},
              {"RUN_WORD", shellQuote(fs::path(runFolder).filename().string())},
              {"JOB", jobName(manifest.output)},
              {"PROGRAM_WORD",
               shellQuote(manifest.phreeqc.empty() ? "phreeqc" : absoluteIfPath(manifest.phreeqc))},
              {"DATABASE_WORD", shellQuote(absoluteIfPath(manifest.database))},
              {"KEEP", manifest.keepReports ? "1" : "0"},
              {"SCRIPT", kPartScript},
              {"TASK_NUMBER", firstSet(&Scheduler::taskVariable, "")},
              {"TASK_WORDS", taskWords()},
              {"SUBMIT_FOLDER", firstSet(&Scheduler::submitFolderVariable, "$PWD")},
              {"MANIFEST", kManifestName},
              {"WIDTH", std::to_string(partNumberWidth(static_cast<int>(parts)))},
              {"INPUT", kPartInput},
              {"REPORT", kPartReport},
              {"SCREEN", kScreenName},
              {"FOLDERS", folders},
              {"DONE_RECORD", doneRecordScript()}});

    const std::string scriptPath = (fs::path(runFolder) / kPartScript).string();
    if (!writeSmallFile(scriptPath, script, error))
        return false;
    std::error_code ec;
    fs::permissions(scriptPath, fs::perms(0755), fs::perm_options::replace, ec);

    // The commands, for each scheduler that reads a file of them.
    std::string commands;
    for (const Part& part : manifest.parts)
        commands += std::string("bash ") + kPartScript + " " + std::to_string(part.number) + "\n";
    for (const Scheduler& s : kSchedulers)
        if (!s.commandsFile.empty() &&
            !writeSmallFile((fs::path(runFolder) / s.commandsFile).string(), commands, error))
            return false;
    return true;
}

} // namespace phpegen::runner
