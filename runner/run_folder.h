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

#include "done_record.h"
#include "folder_lock.h"
#include "grid.h"
#include "output_file.h"
#include "run.h"
#include "template_table.h"
#include "writer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen::runner {

inline constexpr std::int64_t kDefaultPartSize = 10000;

inline constexpr const char* kManifestName = "phpegen-run.txt";
inline constexpr const char* kPartInput = "part.pqi";
inline constexpr const char* kPartReport = "part.out";
inline constexpr const char* kScreenName = "screen.txt";
// Beside each part's input: where each solution's copy begins in it, a line for each, "solution,
// a tab, its byte offset from 0", so that a script with only a POSIX shell can cut the rest of the
// part after a solution PHREEQC stopped on (tail -c +OFFSET+1), as a local run writes it.
inline constexpr const char* kPartOffsets = "offsets.txt";

// A run of consecutive admitted points, and where it starts in the grid.
struct Part {
    int number = 0;         // from 1
    std::int64_t first = 0; // the index of its first admitted point, from 0
    std::int64_t count = 0; // its points
    PointRange range;       // where it starts, with count
    std::string hash;       // of its input (its checksum), once written
};

// Cuts the admitted points into parts of at most partSize points, as equal as they can be, in one
// sweep of the grid; their number a multiple of multipleOf (the processes that run them at once,
// so that none waits for a last part alone) where there are points enough.
std::vector<Part> planParts(const Grid& grid, std::int64_t admitted, std::int64_t partSize,
                            int multipleOf = 1);

// grid.pqi -> grid.run beside it (a name without a suffix gets .run added).
std::string runFolderFor(const std::string& outputPath);
// grid.pqi -> grid-failures.tsv beside it.
std::string failuresFileFor(const std::string& outputPath);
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

// The admitted points from range's start up to (not including) the given solution.
std::int64_t admittedBefore(const Grid& grid, const PointRange& start, std::int64_t solution);

// Removes what a PHREEQC run left in an attempt's folder; with keepInput the part's own input
// and its offsets stay. A link is never followed: a folder that is a link is refused (false, with
// the reason).
bool clearAttemptFolder(const std::string& folder, bool keepInput, std::string& error);

// Whether the selected output files of an attempt hold the rows it must: a header line, then
// rows whole rows, exactly that many, or at least that many with atLeast (a run PHREEQC stopped
// on a solution, whose rows after those are not taken). With rows 0 and atLeast a missing file
// is no fault. Empty when they do; else what is wrong, naming the file by its name in the folder.
std::string checkResultRows(const std::string& folder, const std::vector<std::string>& names,
                            std::int64_t rows, bool atLeast);
// Whether path is a regular file, not followed if it is a link: neither a link, a folder, nor a
// FIFO, which would block the reader.
bool isPlainFile(const std::string& path);
// The folders inside an attempt's folder that its selected output files are written in.
bool makeOutputFolders(const std::string& folder, const std::vector<std::string>& names,
                       std::string& error);

// What a part begins with unless its PHREEQC report is kept: PHREEQC then writes no report of each
// solution, which is most of its time; its screen, its ERROR lines and the selected output stay
// as they are, and a template's own PRINT block, read later, still applies.
inline constexpr std::string_view kQuietReport = "PRINT\r\n-reset false\r\n";

// Writes parts: kQuietReport unless reports are kept, the head copies of a range, then the whole
// tail, atomically; gives the input's hash.
class PartWriter {
  public:
    // prefix goes first into every part (comment lines, such as the checksums of the files the
    // template includes, so that a part's input changes with them).
    PartWriter(const Grid& grid, const TemplateTable& table, int recordCount, HeadEnd headEnd,
               bool keepReports = false, std::string prefix = {});
    // False on failure; error then names the file and the system's reason.
    bool write(const std::string& path, const PointRange& range, std::string& hash,
               std::string& error) const;
    // The offsets of the copies in the part write writes for range (kPartOffsets' lines).
    std::string offsets(const PointRange& range) const;

  private:
    const Grid& grid_;
    const TemplateTable& table_;
    int recordCount_;
    HeadEnd headEnd_;
    HeadPattern head_;
    OutputShape shape_;
    bool keepReports_;
    std::string prefix_;
};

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
};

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
// Takes the lock of a run folder that is there.
std::unique_ptr<FolderLock> lockRunFolder(const std::string& runFolder, std::string& error);

bool writeManifest(const std::string& runFolder, const Manifest& manifest, std::string& error);
// Nothing when the folder holds no manifest or one that cannot be read; error says which.
std::optional<Manifest> readManifest(const std::string& runFolder, std::string& error);
// The grid of the manifest's ranges, in its band.
std::optional<Grid> manifestGrid(const Manifest& manifest);

// A whole small file, or nothing when it cannot be read or is not a regular file (a link, a
// FIFO: never followed, never waited on).
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit = 1 << 20);
// Writes a small file atomically.
bool writeSmallFile(const std::string& path, const std::string& bytes, std::string& error);

// A file system error that ended a job, for its message: the path and the system's reason.
std::string describeFilesystemError(const std::filesystem::filesystem_error& error);

// The checksum of POSIX cksum (a CRC and the length), so that a shell script on a cluster node
// records the same text with `cksum < FILE` as phpegen does: "4294967295 1024".
class Checksum {
  public:
    void add(const char* data, std::size_t size);
    std::string text() const;
    // Of a whole file; nothing when it cannot be read.
    static std::optional<std::string> ofFile(const std::string& path);

  private:
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};

// One PHREEQC run in a part: the whole part (in the part folder) or, after PHREEQC stopped on a
// solution, the rest of it (in after-N).
struct Attempt {
    std::string folder;
    PointRange range; // its first point and its number of points
};

// How a finished PHREEQC run ended, from its done record and its screen output.
struct AttemptResult {
    enum class Kind {
        NotRun,   // no done record: not run, or stopped before it ended
        Complete, // every solution computed
        Stopped,  // PHREEQC stopped on one solution: those before it computed
        Failed    // PHREEQC failed without naming a solution (bad input, a crash)
    };
    Kind kind = Kind::NotRun;
    std::string exit;                // how PHREEQC ended, in words
    std::int64_t stoppedAt = 0;      // Stopped: the solution's number
    std::int64_t computed = 0;       // its solutions before the one it stopped on
    std::vector<std::string> errors; // PHREEQC's ERROR lines
    // As recorded: the checksums of the input, the PHREEQC program and the database ("none" for
    // PHREEQC's own) of the run.
    std::string input;
    std::string program;
    std::string database;
};

AttemptResult analyseAttempt(const Grid& grid, const Attempt& attempt);

// The pH and pe of a solution number of the grid.
struct SolutionPoint {
    double pH = 0.0;
    double pe = 0.0;
};
SolutionPoint pointOf(const Grid& grid, std::int64_t solution);

// The attempt after this one stopped on its solution: the rest of the part.
Attempt continuation(const Grid& grid, const Attempt& stopped, const AttemptResult& result,
                     const std::string& partFolder);

} // namespace phpegen::runner
