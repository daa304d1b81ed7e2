// The run folder: the grid cut into parts, each a complete PHREEQC input in a working folder of its
// own, the manifest that says what the folder holds, and the record each finished PHREEQC run
// leaves beside its results.
//
//   grid.pqi               the single output, written as ever
//   grid.run/              the run folder, beside it
//     phpegen-run.txt      the manifest
//     part-001/            a part: part.pqi (head copies and tail), and what PHREEQC wrote there:
//                          its selected output files, part.out (its report), screen.txt (what it
//                          printed), done (written last: how it ended)
//       after-21/          when PHREEQC stopped on solution 21: the rest of the part, run again
#pragma once

#include "folder_lock.h"
#include "manifest.h"
#include "part_plan.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace phpegen::runner {

inline constexpr const char* kPartReport = "part.out";
inline constexpr const char* kScreenName = "screen.txt";
// Beside each part's input: where each solution's copy begins in it, a line for each, "solution,
// a tab, its byte offset from 0", so that a script with only a POSIX shell can cut the rest of the
// part after a solution PHREEQC stopped on (tail -c +OFFSET+1), as a local run writes it.
inline constexpr const char* kPartOffsets = "offsets.txt";

// grid.pqi -> grid.run beside it (a name without a suffix gets .run added).
std::string runFolderFor(const std::string& outputPath);
// The names the joined results get beside the output, one for each selected output file of the
// template, so that runs with different outputs in one folder keep their own: the first is named
// after the output (grid.pqi -> grid.sel), each further one after the output and its own name
// (grid-selected_output_2.sel; a folder in the name becomes part of it: out/fe.sel ->
// grid-out-fe.sel).
std::vector<std::string> resultsNamesFor(const std::string& output,
                                         const std::vector<std::string>& selectedOutputs);
// part-001: as many digits as the largest part number needs, at least three.
std::string partFolderName(int number, int partCount);
// That number of digits.
int partNumberWidth(int partCount);

// Removes what a PHREEQC run left in an attempt's folder; with keepInput the part's own input
// and its offsets stay. A link is never followed: a folder that is a link is refused (false, with
// the reason).
bool clearAttemptFolder(const std::string& folder, bool keepInput, std::string& error);

// The folders inside an attempt's folder that its selected output files are written in.
bool makeOutputFolders(const std::string& folder, const std::vector<std::string>& names,
                       std::string& error);

// The run folder of level (from 1) of a refined run: level-1 inside its run folder; a further
// round of a level (from 2) is level-3-round-2.
std::string refineLevelFolder(const std::string& runFolder, int level, int round = 1);

// Makes the run folder beside the output (or takes the one there, when phpegen made it), writes
// every part's input and the manifest, clears the results of parts whose input changed and removes
// part folders the plan no longer has. The folder's lock is taken first and handed to lock, to be
// held for the run. False with the reason on failure; a folder of that name that phpegen did not
// make is left alone, and so is one another phpegen holds the lock of.
bool prepareRunFolder(const std::string& runFolder, Manifest& manifest, const PartWriter& writer,
                      std::unique_ptr<FolderLock>& lock, std::string& error);
// Before prepareRunFolder: where the run folder holds finished parts of an earlier plan of the
// same points (a split's, or a run's for another number of processes), manifest takes that plan,
// so that those parts are taken as they are. Gives whether it did.
bool keepEarlierPlan(const std::string& runFolder, Manifest& manifest, const Grid& grid);
// Takes the lock of a run folder that is there.
std::unique_ptr<FolderLock> lockRunFolder(const std::string& runFolder, std::string& error);

// A file system error that ended a job, for its message: the path and the system's reason.
std::string describeFilesystemError(const std::filesystem::filesystem_error& error);

} // namespace phpegen::runner
