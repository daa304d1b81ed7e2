/*
 * Checks a PHREEQC template, given as numbered records, for what a run split into parts cannot do,
 * and lists the files the template reads and the SELECTED_OUTPUT files it writes. inspectTemplate
 * walks the logical lines of every record, tracking the current block's keyword and, inside a
 * SELECTED_OUTPUT block, the file it writes. Each new keyword closes the previous block through
 * finishBlock, which adds that block's file once. Only the first refusal is kept, but the scan
 * still runs to the end so the file lists are complete. Records up to headEnd form the head, and
 * later ones form the tail.
 */
#include "template_check.h"

#include "phreeqc_input.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string_view>

namespace phpegen::runner {

namespace {

bool isBlank(char c) {
    return kAllBlanks.find(c) != std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The first word of a line and the rest after it.
std::pair<std::string_view, std::string_view> firstWord(std::string_view line) {
    // For example, "  SOLUTION 1 fe" gives "SOLUTION" and "1 fe"; a blank line gives two empty
    // views.
    line = trim(line, kAllBlanks);
    std::size_t end = 0;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    return {line.substr(0, end), trim(line.substr(end), kAllBlanks)};
}

// PHREEQC's logical lines of one record: split at ';' outside a comment, each without its comment.
std::vector<std::string_view> logicalLines(std::string_view record) {
    std::vector<std::string_view> lines;
    // Only the first '#' counts, and everything after it is dropped, including any ';'. For
    // example, "a; b # c; d" gives "a" and " b ".
    const std::size_t comment = record.find('#');
    const std::string_view code = record.substr(0, comment);
    std::size_t start = 0;
    for (;;) {
        const std::size_t semicolon = code.find(';', start);
        // A record without ';' gives one line, and an empty record gives one empty line, which the
        // caller skips.
        lines.push_back(code.substr(start, semicolon - start));
        if (semicolon == std::string_view::npos)
            break;
        start = semicolon + 1;
    }
    return lines;
}

// The keywords of blocks that PHREEQC computes once in a simulation, not once for each solution
// (a reaction, an extra cell, a transport): in a run in parts, once in every part.
constexpr std::string_view kOncePerSimulation[] = {
    "equilibrium_phases",
    "equilibrium_phase",
    "equilibria",
    "equilibrium",
    "pure_phases",
    "pure",
    "exchange",
    "surface",
    "gas_phase",
    "kinetics",
    "reaction",
    "reaction_temperature",
    "reaction_pressure",
    "reaction_pressures",
    "solid_solutions",
    "solid_solution",
    "mix",
    "solution_mix",
    "mix_solution",
    "exchange_mix",
    "use",
    "transport",
    "advection",
    "run_cells",
    "inverse_modeling",
    "copy",
    "dump",
    "delete",
};

// Matches a listed keyword exactly, or any key ending in _raw or _modify. Because the key must be
// longer than the suffix, "_raw" on its own does not match. Callers pass the key in lower case.
bool runsOncePerSimulation(const std::string& key) {
    const auto ends = [&](std::string_view suffix) {
        return key.size() > suffix.size() &&
               key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return std::find(std::begin(kOncePerSimulation), std::end(kOncePerSimulation), key) !=
               std::end(kOncePerSimulation) ||
           ends("_raw") || ends("_modify");
}

bool isSelectedOutput(const std::string& keyword) {
    return keyword == "selected_output" || keyword == "select_output" ||
           keyword == "selected_out" || keyword == "select_out";
}

// Whether a path names a place outside the folder it is read from: absolute, or with a drive.
bool isAbsolute(std::string_view path) {
    // A second character ':' counts as a drive, as in "C:x", and a leading backslash counts too.
    return !path.empty() &&
           (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

// Whether a relative path climbs out of its folder.
bool climbsOut(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

std::string lineNo(int p) {
    return "line " + std::to_string(p);
}

} // namespace

PartsTemplate inspectTemplate(const TemplateTable& table, int recordCount, HeadEnd headEnd,
                              const std::string& databaseSetting) {
    PartsTemplate result;
    // Keeps the first refusal and ignores the rest, so the message names the earliest problem met.
    auto refuse = [&](std::string text) {
        if (result.refusal.empty())
            result.refusal = std::move(text);
    };

    std::string block;       // the keyword of the block being read, in lower case
    int outputNumber = 0;    // the number of the SELECTED_OUTPUT block being read
    std::string outputName;  // and the file it writes
    int outputLine = 0;      // and the line that names it
    std::string firstOutput; // the file of SELECTED_OUTPUT 1, kept when the block is read again
    int endInTail = 0;       // the first END after the head
    int headSolution = 0;    // the line of the head's SOLUTION block
    bool firstLine = true;
    auto finishBlock = [&] {
        if (!isSelectedOutput(block))
            return;
        if (outputNumber == 1)
            firstOutput = outputName;
        if (std::find(result.selectedOutputs.begin(), result.selectedOutputs.end(), outputName) ==
            result.selectedOutputs.end()) {
            result.selectedOutputs.push_back(outputName);
            result.selectedOutputLines.push_back(outputLine);
        }
    };

    for (int p = 1; p <= recordCount; ++p) {
        for (const std::string_view line : logicalLines(table[p])) {
            const auto [word, rest] = firstWord(line);
            if (word.empty())
                continue;
            const bool keyword = isPhreeqcKeyword(word);
            const std::string key = lower(word);
            // DATABASE counts only on the first non-empty logical line of the template.
            if (firstLine && key == "database" && !rest.empty())
                result.readFiles.emplace_back(rest);
            if (firstLine && key == "database" && !rest.empty() && !isAbsolute(rest))
                refuse("The template names its database by the relative path " + inQuotes(rest) +
                       " (" + lineNo(p) +
                       "), which PHREEQC would look for in each part's "
                       "working folder. Give the database's full path there, or leave the "
                       "DATABASE line out and give the database with " +
                       databaseSetting + ".");
            firstLine = false;
            // Matched as a prefix, so longer spellings match too. Include lines open no block and
            // are skipped after being recorded.
            if (key.rfind("include$", 0) == 0 || key.rfind("include_file", 0) == 0) {
                if (!rest.empty())
                    result.readFiles.emplace_back(rest);
                if (!rest.empty() && !isAbsolute(rest))
                    refuse("The template includes the file " + inQuotes(rest) +
                           " by a relative "
                           "path (" +
                           lineNo(p) +
                           "), which PHREEQC would look for in each "
                           "part's working folder. Give its full path.");
                continue;
            }
            // After the first END, any keyword other than END or EOF is refused and skipped, so it
            // does not change the block being tracked.
            if (endInTail != 0 && keyword && key != "end" && key != "eof") {
                refuse("The template holds a further simulation after END (" + lineNo(endInTail) +
                       "): its " + std::string(word) + " block (" + lineNo(p) +
                       ") would be run again in every part. Run it on its own, "
                       "after the grid.");
                continue;
            }
            if (keyword) {
                finishBlock();
                block = key;
                // Refused, but still tracked as the current block so the scan can go on.
                if (runsOncePerSimulation(key))
                    refuse("The template's " + std::string(word) + " block (" + lineNo(p) +
                           ") is computed once in a simulation, not once for each solution: a "
                           "run in parts would compute it once in every part, and its rows would "
                           "stand in the joined results once for each part. Only a plain grid "
                           "of solutions runs in parts: leave it out, or run it on its own.");
                // Records up to headEnd are the head. The first SOLUTION there is remembered, and
                // a second one is refused.
                if (p <= headEnd && key == "solution") {
                    if (headSolution != 0)
                        refuse("The template's head holds a second SOLUTION block (" + lineNo(p) +
                               ", after " + lineNo(headSolution) +
                               "): a solution of its own beside the grid's, computed again in "
                               "every head copy. Leave it out of the head.");
                    else
                        headSolution = p;
                }
                // Only the first END or EOF outside the head is remembered in endInTail.
                if ((key == "end" || key == "eof") && p <= headEnd)
                    refuse("The template's head holds END (" + lineNo(p) +
                           "), which makes every "
                           "head copy a simulation of its own that the SELECTED_OUTPUT block "
                           "after the head never sees. Remove it from the head.");
                else if ((key == "end" || key == "eof") && endInTail == 0)
                    endInTail = p;
                else if (p > headEnd && (key == "solution" || key == "solution_spread" ||
                                         key == "spread_solution"))
                    refuse("The template's tail holds a " + std::string(word) + " block (" +
                           lineNo(p) +
                           ") of its own, after SELECTED_OUTPUT: every part would compute it "
                           "again, and its row would stand in the joined results once for each "
                           "part. Run it on its own, after the grid, or leave it out of a run "
                           "in parts.");
                // For example, "SELECTED_OUTPUT 2" writes selected_output_2.sel, and a block with
                // no number or a non-digit first word is number 1.
                if (isSelectedOutput(key)) {
                    // SELECTED_OUTPUT n writes selected_output_n.sel unless told otherwise; a
                    // block 1 read again keeps its file.
                    const auto [number, description] = firstWord(rest);
                    (void)description;
                    outputNumber = 1;
                    if (!number.empty() && std::isdigit(static_cast<unsigned char>(number[0])))
                        outputNumber = std::atoi(std::string(number).c_str());
                    outputLine = p;
                    outputName = outputNumber == 1 && !firstOutput.empty()
                                     ? firstOutput
                                     : "selected_output_" + std::to_string(outputNumber) + ".sel";
                }
                continue;
            }
            // Option lines are examined only inside a SELECTED_OUTPUT block; all others are
            // ignored.
            if (!isSelectedOutput(block))
                continue;
            // -file, -fil, -fi, -f (any letter case), or the word file without its dash.
            const std::string option = key;
            const bool dashed = option.size() > 1 && option[0] == '-' &&
                                std::isalpha(static_cast<unsigned char>(option[1]));
            // For example, "-fi" compares "fi" with "fi" and matches. "-files" compares "file"
            // with "files" and does not. "-x" compares "f" with "x" and does not.
            const bool isFile = dashed ? std::string_view("file").substr(0, option.size() - 1) ==
                                             std::string_view(option).substr(1)
                                       : option == "file";
            if (!isFile || rest.empty())
                continue;
            if (isAbsolute(rest))
                refuse("The template's SELECTED_OUTPUT writes to " + inQuotes(rest) + " (" +
                       lineNo(p) +
                       "), a full path, which every part would write at once. Give "
                       "a file name without a folder, such as fe.sel: the joined results are "
                       "written under that name beside the output.");
            else if (climbsOut(rest))
                refuse("The template's SELECTED_OUTPUT writes to " + inQuotes(rest) + " (" +
                       lineNo(p) +
                       "), outside the folder PHREEQC runs in, which every part "
                       "would write at once. Give a file name without \"..\", such as fe.sel.");
            // The file name is recorded even after a refusal, so selectedOutputs lists every file
            // the template names.
            outputName = std::string(rest);
            outputLine = p;
        }
    }
    // Closes the last block, which no later keyword has closed.
    finishBlock();
    return result;
}

} // namespace phpegen::runner
