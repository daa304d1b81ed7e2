#include "cluster.h"

#include "done_record.h"
#include "small_file.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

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
me=@SCRIPT@
phreeqc=${PHREEQC:-@PROGRAM_WORD@}
database=${PHREEQC_DATABASE:-@DATABASE_WORD@}
keep_reports=@KEEP@
# PHREEQC is ended when what it prints has not grown for this many seconds (0: never).
part_timeout=${PHPEGEN_PART_TIMEOUT:-@TIMEOUT@}
case $part_timeout in
  '' | *[!0-9]*)
    echo "$me: PHPEGEN_PART_TIMEOUT must be a whole number of seconds, not \"$part_timeout\"" >&2
    exit 2 ;;
esac
parts=@PARTS@

# A task's number counts from PHPEGEN_PART_OFFSET (set by a submission in chunks, where the
# scheduler takes fewer tasks at once than there are parts).
if [ $# -ge 1 ]; then
  part=$1 offset=0
else
  part=@TASK_NUMBER@ offset=${PHPEGEN_PART_OFFSET:-0}
fi
case $part:$offset in
  :* | *: | *[!0-9:]*)
    echo "$me: give the part's number, 1 to $parts, @TASK_WORDS@" >&2
    exit 2 ;;
esac
part=$((10#$part + 10#$offset))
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
# Paths given relative to where the script was started, made absolute before it changes folder.
case $program in /*) ;; *) program=$PWD/$program ;; esac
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
part_dir=$PWD
# What an earlier run of this part left; its input and the offsets of its solutions stay.
for entry in ./* ./.[!.]*; do
  [ -e "$entry" ] || continue
  case $entry in ./@INPUT@ | ./@OFFSETS@) ;; *) rm -rf -- "$entry" ;; esac
done

# PHREEQC on the input in the current folder, then the done record; code is its exit status (124
# when it was ended for showing no progress), status how it ended for the record.
run_phreeqc() {
@FOLDERS@  "$program" @INPUT@ @REPORT@ "$database" </dev/null >@SCREEN@ 2>&1 &
  pid=$!
  ended=
  if [ "$part_timeout" -gt 0 ]; then
    size=-1
    still=0
    while kill -0 "$pid" 2>/dev/null; do
      sleep 1
      now=$(wc -c <@SCREEN@)
      if [ "$now" != "$size" ]; then
        size=$now
        still=0
      else
        still=$((still + 1))
      fi
      if [ "$still" -ge "$part_timeout" ]; then
        kill "$pid" 2>/dev/null
        ended="ended by $me: no progress for $part_timeout s"
        break
      fi
    done
  fi
  wait "$pid"
  code=$?
  status=$code
  if [ -n "$ended" ]; then
    code=124
    status=$ended
  fi
  if [ "$status" = 0 ] && [ "$keep_reports" = 0 ]; then
    rm -f @REPORT@
  fi
@DONE_RECORD@}

# The solution PHREEQC stopped on: the last of its ERROR lines that names an initial solution.
stopped_on() {
  dd if=@SCREEN@ bs=4194304 count=1 2>/dev/null | tr '\r' '\n' | awk '
    { sub(/^[ \t]+/, "") }
    substr($0, 1, 6) != "ERROR:" { next }
    {
      line = tolower($0); at = 0
      while ((i = index(substr(line, at + 1), "initial solution")) > 0) at += i
      if (at == 0) next
      rest = substr(line, at + 16); sub(/^[ \t]+/, "", rest)
      if (match(rest, /^[0-9]+/) && substr(rest, 1, RLENGTH) + 0 > 0) n = substr(rest, 1, RLENGTH) + 0
    }
    END { if (n) print n }'
}

# The part, and after each solution PHREEQC stops on, the rest of the part in after-N: its input
# from the solution after N to the end, cut from the part's input at that solution's offset.
# What precedes the first solution's copy (phpegen's notes, the PRINT block) leads every rest.
first=$(awk 'NR == 1 { print $1; exit }' @OFFSETS@ 2>/dev/null)
lead=$(awk 'NR == 1 { print $2; exit }' @OFFSETS@ 2>/dev/null)
while :; do
  run_phreeqc
  [ "$status" != 0 ] || exit 0
  stopped=$(stopped_on)
  [ -n "$stopped" ] && [ -n "$first" ] && [ "$stopped" -ge "$first" ] || exit "$code"
  next=$(awk -v n="$stopped" 'found { print $1, $2; exit } $1 == n { found = 1 }
                              END { if (!found) print "none" }' "$part_dir/@OFFSETS@")
  case $next in
    none) exit "$code" ;; # not a solution of this part: PHREEQC failed
    '') exit 0 ;;           # the part's last solution
  esac
  first=${next% *}
  offset=${next#* }
  cd -- "$part_dir" && rm -rf -- "after-$stopped" && mkdir -- "after-$stopped" &&
    cd -- "after-$stopped" || exit 1
  { head -c "$lead" "$part_dir/@INPUT@"
    tail -c +$((offset + 1)) "$part_dir/@INPUT@"
  } >@INPUT@ || exit 1
done
)SH";

// The script: its comment, each scheduler's header lines, and the body.
std::string scriptTemplate(const Scheduler* only) {
    auto padded = [](std::string text) {
        text.resize(std::max<std::size_t>(text.size() + 3, 40), ' ');
        return text;
    };
    std::string text = "#!/usr/bin/env bash\n"
                       "# PHREEQC on one part of @OUTPUT@ (@PARTS@ parts), written by phpegen.\n";
    for (const Scheduler& s : kSchedulers)
        if (!only || only == &s)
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
    std::vector<std::string_view> names;
    for (const Scheduler& s : kSchedulers)
        if (!(s.*variable).empty() &&
            std::find(names.begin(), names.end(), s.*variable) == names.end())
            names.push_back(s.*variable);
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        text = "${" + std::string(*name) + ":-" + text + "}";
    return text;
}

// "as SLURM_ARRAY_TASK_ID or as argument"
std::string taskWords() {
    std::string text = "as";
    for (const Scheduler& s : kSchedulers)
        if (!s.taskVariable.empty())
            text += " " + std::string(s.taskVariable) + ",";
    return text + " or as argument";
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

// A file given here, made absolute (a database is never looked for in PATH).
std::string absolutePath(const std::string& given) {
    if (given.empty())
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

const Scheduler* findScheduler(std::string_view name) {
    for (const Scheduler& s : kSchedulers)
        if (s.name == name)
            return &s;
    return nullptr;
}

std::string schedulerNames() {
    std::string text;
    for (const Scheduler& s : kSchedulers)
        text += (text.empty() ? "" : ", ") + std::string(s.name);
    return text;
}

std::string submitCommand(const Scheduler& scheduler, const Manifest& manifest) {
    return fill(scheduler.submit, {{"PARTS", std::to_string(manifest.parts.size())},
                                   {"JOB", jobName(manifest.output)}});
}

bool writeClusterScripts(const std::string& runFolder, const Manifest& manifest, std::string& error,
                         const Scheduler* only, int partTimeout) {
    const std::size_t parts = manifest.parts.size();
    std::string folders;
    for (const std::string& name : manifest.selectedOutputs) {
        const std::string parent = fs::path(name).parent_path().string();
        if (!parent.empty())
            folders += "  mkdir -p -- " + shellQuote(parent) + " || exit 1\n";
    }
    std::string commands;
    for (const Part& part : manifest.parts)
        commands += std::string("bash ") + kPartScript + " " + std::to_string(part.number) + "\n";
    const std::map<std::string, std::string> values = {
        {"OUTPUT", oneLine(manifest.output)},
        {"PARTS", std::to_string(parts)},
        {"RUN_WORD", shellQuote(fs::path(runFolder).filename().string())},
        {"JOB", jobName(manifest.output)},
        {"PROGRAM_WORD",
         shellQuote(manifest.phreeqc.empty() ? "phreeqc" : absoluteIfPath(manifest.phreeqc))},
        {"DATABASE_WORD", shellQuote(absolutePath(manifest.database))},
        {"KEEP", manifest.keepReports ? "1" : "0"},
        {"TIMEOUT", std::to_string(std::max(0, partTimeout))},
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
        {"DONE_RECORD", doneRecordScript()},
        {"OFFSETS", kPartOffsets},
        {"COMMANDS", commands}};

    auto write = [&](std::string_view name, std::string_view text, bool executable) {
        const std::string path = (fs::path(runFolder) / name).string();
        if (!writeSmallFile(path, fill(text, values), error))
            return false;
        std::error_code ec;
        if (executable)
            fs::permissions(path, fs::perms(0755), fs::perm_options::replace, ec);
        return true;
    };
    if (!write(kPartScript, scriptTemplate(only), true))
        return false;
    for (const Scheduler& s : kSchedulers)
        if ((!only || only == &s) && !s.file.empty() &&
            !write(s.file, s.fileText, s.file.ends_with(".sh")))
            return false;
    return true;
}

} // namespace phpegen::runner
