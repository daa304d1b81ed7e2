// The manifest of a run folder (phpegen-run.txt): what the folder holds, written when its parts
// are written and read by --join, a resumed run and a refined run's next level. Its first line
// names the format and its version ("phpegen-run", a tab, 2; version 1 is read too); each further
// line is a key, a tab and its values, tab-separated.
#pragma once

#include "grid.h"
#include "part_plan.h"
#include "run.h"

#include <optional>
#include <string>
#include <vector>

namespace phpegen::runner {

inline constexpr const char* kManifestName = "phpegen-run.txt";
// The version writeManifest writes; readManifest reads it and every one before.
inline constexpr int kManifestVersion = 2;

// What the run folder holds, written when its parts are written and read by --join and resume.
struct Manifest {
    std::string output;   // the file name of the single output, in the folder above
    RunParameters ranges; // the six range texts (paths left empty)
    // The band the grid's points lie in: written (as "band", its three numbers exact) only when
    // it is not the fixed band, so a manifest without it is one of the fixed band.
    Band band{};
    // The temperature of the template's head in degrees Celsius (its temp, 25 without one), which
    // the run's solutions are at; none in run folders written before it was recorded.
    std::optional<double> temperature;
    GridCounts counts;
    std::int64_t partSize = 0;
    std::vector<std::string> selectedOutputs;
    std::vector<Part> parts;
    std::string phreeqc; // as given to --phreeqc, for the cluster scripts; may be empty
    // The database: the one the run here used, however it was chosen (absolute), with its
    // checksum; for a split, the one given (--database, else PHREEQC_DATABASE), which the
    // cluster scripts use where PHREEQC_DATABASE is not set. May be empty (PHREEQC's own).
    std::string database;
    std::string databaseSum; // as Checksum gives it; empty when not known
    // The checksum of the PHREEQC program the parts must be run with: the run's, or for a split
    // the one found as its scripts find it; empty when not known (then the parts must agree).
    std::string programSum;
    // The files the template reads (its includes, the database its DATABASE line names) with
    // their checksums when the folder was written ("missing" for one that was not there): a join
    // refuses a run whose files have changed since.
    struct ReadFile {
        std::string path;
        std::string sum;
    };
    std::vector<ReadFile> reads;
    bool keepReports = false;
    // A refined run's folder: its levels of refinement beyond the first (0: none) and the grid it
    // starts from (the six range texts); ranges are then the finest grid's, the one the solutions
    // are numbered on. Each level is a run folder of its own inside (refineLevelFolder).
    int refineLevels = 0;
    RunParameters refineStart;
    // A refined run whose output is the whole finest grid (--write-finest-grid); else the output
    // is written at the end with the solutions the levels computed.
    bool finestGrid = false;
    // A refined run split for a cluster: the checksum of the copy of the template the run folder
    // keeps, so that --join writes the next levels' parts from it without the first command line,
    // and the options their scripts are written with: the scheduler (empty: every one), whether
    // they are submitted, and the part timeout in seconds (0: none).
    std::string templateSum;
    std::string scheduler;
    bool submit = false;
    int partTimeout = 0;
    // A level's run folder: the points it computes, on the grid of ranges (none: every point of
    // the band).
    std::vector<Segment> segments;
    // A refined run's folder and each of its levels: the run they belong to, made anew by each
    // --split and --run-phreeqc (empty in folders of version 1). A level's folder also names its
    // level (from 1) and round; 0: not a level.
    std::string runId;
    int level = 0;
    int round = 1;
};

bool writeManifest(const std::string& runFolder, const Manifest& manifest, std::string& error);
// Nothing when the folder holds no manifest or one that cannot be read; error says which.
std::optional<Manifest> readManifest(const std::string& runFolder, std::string& error);
// The grid of the manifest's ranges, in its band.
std::optional<Grid> manifestGrid(const Manifest& manifest);

// A new run's identifier: random, for Manifest::runId.
std::string newRunId();

// The notes of the template's files the manifest records (readFiles: their paths) as they are
// now, with their checksums.
std::vector<Manifest::ReadFile> readFilesNow(const std::vector<std::string>& paths);
// Why the run folder's results cannot be joined as one run's: a file the template reads that has
// changed since the folder was written, named with what to do. Empty when none has.
std::string changedReadFile(const std::string& runFolder, const Manifest& manifest);
// Why a manifest's parts and points do not fit its grid (a line lost or changed): the parts must
// follow one another from the first point and hold every point of the grid (for a level, of its
// segments), which must be those the points line counts. Empty when they fit.
std::string manifestPlanProblem(const std::string& runFolder, const Manifest& manifest,
                                const Grid& grid);

} // namespace phpegen::runner
