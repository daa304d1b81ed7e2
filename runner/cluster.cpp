#include "cluster.h"

#include "done_record.h"
#include "part_script_body.h"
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

// A text that ends a line of the script's body, without its own last line end.
std::string withoutLastLineEnd(std::string text) {
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Its submit command with @NAME@ not yet filled: the one for a single part where it has one.
std::string_view submitText(const Scheduler& s, std::size_t parts) {
    return parts == 1 && !s.submitOne.empty() ? s.submitOne : s.submit;
}

// The script: its comment, each scheduler's header lines, and the body.
std::string scriptTemplate(const Scheduler* only, std::size_t parts) {
    auto padded = [](std::string text) {
        text.resize(std::max<std::size_t>(text.size() + 3, 40), ' ');
        return text;
    };
    std::string text = "#!/usr/bin/env bash\n"
                       "# PHREEQC on one part of @OUTPUT@ (@PARTS@ parts), written by phpegen.\n";
    for (const Scheduler& s : kSchedulers)
        if (!only || only == &s)
            text += "#   " + padded(std::string(submitText(s, parts))) +
                    "from the run folder: " + std::string(s.submitNote) + "\n";
    text += "#   " + padded(std::string("bash ") + kPartScript + " 3") +
            "part 3 alone, as one task runs it\n";
    text += "# PHREEQC and PHREEQC_DATABASE, where set, name the program and the database to use.\n"
            "# Afterwards, from the folder above the run folder: phpegen --join @RUN_WORD@\n";
    for (const Scheduler& s : kSchedulers)
        text += s.headerLines;
    // The body, the same for every scheduler: part_script.sh, embedded at build time, with @NAME@
    // for what each run folder and the schedulers fill in (quoted for the shell where it is a
    // word).
    return text + std::string(kPartScriptBody);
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

// The job name for schedulers that take at most 15 characters (Torque, older PBS).
std::string shortJobName(const std::string& output) {
    return jobName(output).substr(0, 15);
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
    return fill(submitText(scheduler, manifest.parts.size()),
                {{"PARTS", std::to_string(manifest.parts.size())},
                 {"JOB", jobName(manifest.output)},
                 {"SHORT_JOB", shortJobName(manifest.output)}});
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
        {"SHORT_JOB", shortJobName(manifest.output)},
        {"PROGRAM_WORD",
         shellQuote(manifest.phreeqc.empty() ? "phreeqc" : absoluteIfPath(manifest.phreeqc))},
        {"DATABASE_WORD", shellQuote(absolutePath(manifest.database))},
        {"KEEP", manifest.keepReports ? "1" : "0"},
        {"TIMEOUT", std::to_string(std::max(0, partTimeout))},
        {"SCRIPT", kPartScript},
        {"TASK_NUMBER", firstSet(&Scheduler::taskVariable, "${PHPEGEN_PART:-}")},
        {"TASK_WORDS", taskWords()},
        {"SUBMIT_FOLDER", firstSet(&Scheduler::submitFolderVariable, "$PWD")},
        {"MANIFEST", kManifestName},
        {"WIDTH", std::to_string(partNumberWidth(static_cast<int>(parts)))},
        {"INPUT", kPartInput},
        {"REPORT", kPartReport},
        {"SCREEN", kScreenName},
        {"FOLDERS", folders},
        {"DONE_RECORD", withoutLastLineEnd(doneRecordScript())},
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
    if (!write(kPartScript, scriptTemplate(only, parts), true))
        return false;
    for (const Scheduler& s : kSchedulers)
        if ((!only || only == &s) && !s.file.empty() &&
            !write(s.file, s.fileText, s.file.ends_with(".sh")))
            return false;
    return true;
}

} // namespace phpegen::runner
