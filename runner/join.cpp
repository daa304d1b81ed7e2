/*
 * Joins the results of a run folder's parts into the selected output files. joinRun first settles
 * the PHREEQC and database checksums that every part must match. It then walks each part through
 * analyseAttempt, following each stop into its continuation, and turns each attempt into either a
 * problem or a Contribution of rows. Next it streams each selected output file, contribution by
 * contribution, through copyRows into one AtomicOutput and writes the failures file. Finally it
 * records the results in the run folder when the output sits beside it. Only report.error marks a
 * join that did not finish.
 */
#include "join.h"

#include "attempt.h"
#include "done_record.h"
#include "file_open.h"
#include "number_text.h"
#include "output_file.h"
#include "run_folder.h"
#include "small_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace phpegen::runner {

namespace fs = std::filesystem;

// Each count goes through groupedCount; the failures count one entry per stop followed.
std::string JoinReport::summary() const {
    return groupedCount(computed) + " of " + groupedCount(total) + " solutions computed; " +
           groupedCount(static_cast<std::int64_t>(failures.size())) + " did not converge";
}

// A trailing separator leaves no filename, so "out/grid.run/" is first cut to "out/grid.run"; both
// give "out".
std::string outputFolderOf(const std::string& runFolder) {
    fs::path p(runFolder);
    if (!p.has_filename())
        p = p.parent_path();
    return p.parent_path().string();
}

namespace {

// What one PHREEQC run of a part gives to the join: its rows, all or the first few.
struct Contribution {
    std::string folder;
    std::int64_t rows = 0; // its first rows
    int part = 0;
    bool lost = false; // a file of it could not be joined: its rows not counted
};

// Closes the stream when a File goes out of scope, so every early return in copyRows closes it.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// One line of PHREEQC's screen output, fit for a tab-separated file: blanks and tabs made one.
std::string oneLine(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = true;
            continue;
        }
        // A space goes in only between words, and leading and trailing blanks vanish: "  ERROR:\t
        // bad \n" gives "ERROR: bad".
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string solutionsText(std::int64_t n) {
    // Singular only for exactly 1: 1 gives "1 solution", 0 gives "0 solutions".
    return groupedCount(n) + (n == 1 ? " solution" : " solutions");
}

// Copies the first rows whole rows of one part's selected output file after its header line. False
// when the file cannot be read, holds fewer whole rows or its header differs.
bool copyRows(const std::string& path, std::string& header, std::int64_t rows, AtomicOutput& out,
              std::string& problem) {
    if (!isPlainFile(path)) {
        problem = "is not a regular file";
        return false;
    }
    File in(openFile(path, "rb"));
    if (!in) {
        problem = "cannot be read";
        return false;
    }
    std::vector<char> buf(std::size_t{1} << 20);
    // The header line, whole.
    std::string first;
    // Read byte by byte, so the stream stands just past the header when the rows are read; a
    // header longer than 1 MiB is refused.
    for (;;) {
        const int c = std::fgetc(in.get());
        if (c == EOF)
            break;
        first += static_cast<char>(c);
        if (c == '\n')
            break;
        if (first.size() > (std::size_t{1} << 20)) {
            problem = "has no header line";
            return false;
        }
    }
    if (first.empty() || first.back() != '\n') {
        problem = "has no header line";
        return false;
    }
    // The first file read sets the header for every later part of this target, and it is written
    // once.
    if (header.empty()) {
        header = first;
        out.append(header);
    } else if (first != header) {
        problem = "has another header line than the parts before";
        return false;
    }
    while (rows > 0) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
        if (n == 0)
            break;
        std::size_t take = 0;
        while (take < n && rows > 0) {
            const void* nl = std::memchr(buf.data() + take, '\n', n - take);
            if (!nl)
                break;
            // take ends just past the last newline counted. With rows 2 and a buffer "a\nb\nc\n"
            // it stops at 4, so "a\nb\n" is appended and the rest, past the part's rows, is never
            // copied.
            take = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
            --rows;
        }
        out.append(buf.data(), take);
        if (take < n && rows > 0) {
            // A row goes on past this buffer: give back what is not taken and read on.
            if (std::fseek(in.get(), static_cast<long>(take) - static_cast<long>(n), SEEK_CUR) !=
                0) {
                problem = "cannot be read";
                return false;
            }
            if (take == 0) { // no whole row in a whole buffer, or the file ends in mid-row
                // A read shorter than the buffer with no newline in it is taken as a file that
                // ends in mid-row; a full 1 MiB buffer without one holds a row too long to take.
                problem =
                    n < buf.size() ? "is cut in mid-row" : "holds a row longer than phpegen reads";
                return false;
            }
        }
    }
    if (std::ferror(in.get())) {
        problem = "cannot be read";
        return false;
    }
    // fread gave nothing more while rows were still wanted, so the file holds fewer whole rows
    // than the part computed.
    if (rows > 0) {
        problem = "was cut short while it was joined";
        return false;
    }
    return true;
}

} // namespace

JoinReport joinRun(const std::string& runFolder, const Manifest& manifest, const Grid& grid,
                   const std::string& outputFolder, const std::string& failuresFile,
                   const RunSums& sums) {
    JoinReport report;
    // The total is the manifest's admitted count; computed and notComputed are added up attempt by
    // attempt below.
    report.total = manifest.counts.admitted;
    report.failuresFile = failuresFile;
    const int partCount = static_cast<int>(manifest.parts.size());
    auto partFolderOf = [&](const Part& part) {
        return (fs::path(runFolder) / partFolderName(part.number, partCount)).string();
    };

    // The PHREEQC and database every part must have been run with: the run's, else those the
    // manifest records; where it records none, the parts must all have been run with one.
    RunSums run = sums;
    if (run.program.empty())
        run.program = manifest.programSum;
    if (run.database.empty())
        run.database = manifest.databaseSum;
    const bool programKnown = !run.program.empty();
    const bool databaseKnown = !run.database.empty();
    if (!programKnown || !databaseKnown) {
        // Only existing done records are counted, and a checksum is adopted only when all of them
        // name the same one. Two differing records leave it empty, and any part that ran with a
        // non-empty checksum then differs from it.
        std::map<std::string, int> programs;
        std::map<std::string, int> databases;
        for (const Part& part : manifest.parts)
            if (const auto done = readDoneRecord(partFolderOf(part))) {
                ++programs[done->program];
                ++databases[done->database];
            }
        if (!programKnown && programs.size() == 1)
            run.program = programs.begin()->first;
        if (!databaseKnown && databases.size() == 1)
            run.database = databases.begin()->first;
    }
    // The comparison a message names: this run's sums when it gave them, the manifest's otherwise,
    // or none when the checksum stayed unknown.
    const auto whose = [&](bool known) {
        return known ? (sums.program.empty() ? std::string(" than the run folder records")
                                             : std::string(" than this run's"))
                     : std::string(" than other parts, and the run folder records none to "
                                   "choose by");
    };

    // What each part gives, following each stop to the run after it.
    std::vector<Contribution> contributions;
    for (const Part& part : manifest.parts) {
        const std::string partFolder = partFolderOf(part);
        Attempt attempt{partFolder, part.range};
        std::int64_t stoppedAt = 0; // where PHREEQC stopped before this attempt
        for (;;) {
            const AttemptResult result = analyseAttempt(grid, attempt);
            const std::string part_ = "part " + std::to_string(part.number);
            // "part 4 (9986 solutions)", or "part 1: the 159 solutions after solution 21"
            const std::string which = stoppedAt == 0
                                          ? part_ + " (" + solutionsText(attempt.range.count) + ")"
                                          : part_ + ": the " + solutionsText(attempt.range.count) +
                                                " after solution " + std::to_string(stoppedAt) +
                                                ", where PHREEQC stopped,";
            const std::string folder =
                fs::path(attempt.folder).lexically_relative(outputFolder).string();
            // The input checksum is compared only on a part's first attempt, and only when both
            // the manifest and the record hold one.
            const bool otherInput = stoppedAt == 0 && !part.hash.empty() && !result.input.empty() &&
                                    result.input != part.hash;
            const bool ran = result.kind == AttemptResult::Kind::Complete ||
                             result.kind == AttemptResult::Kind::Stopped;
            const bool otherProgram = ran && result.program != run.program;
            // An attempt that did not run has no checksums to compare, so only Complete or Stopped
            // attempts can differ.
            const bool otherPhreeqc = otherProgram || (ran && result.database != run.database);
            const bool stopped = result.kind == AttemptResult::Kind::Stopped;
            // A stopped attempt is checked for the rows it computed, a complete one for its whole
            // range; the solution check runs only when the row count passed.
            std::string rowsProblem =
                ran && !otherInput && !otherPhreeqc
                    ? checkResultRows(attempt.folder, manifest.selectedOutputs,
                                      stopped ? result.computed : attempt.range.count, stopped)
                    : std::string();
            if (ran && !otherInput && !otherPhreeqc && rowsProblem.empty())
                rowsProblem = checkRowSolutions(grid, attempt.folder, manifest.selectedOutputs,
                                                {attempt.range.row, attempt.range.column,
                                                 stopped ? result.computed : attempt.range.count});
            const std::string again = "; " + sums.runAgain + " runs it again.";
            // The branches are tried in this order, so a failed run is reported as failed even
            // when its input checksum also differs. Each refused attempt adds its own range's
            // count to notComputed, and for a continuation that range is the one after the stop.
            if (result.kind == AttemptResult::Kind::NotRun) {
                report.notComputed += attempt.range.count;
                report.problems.push_back(which + (stoppedAt == 0 ? " was" : " were") +
                                          " not run: " + folder + " holds no done record.");
            } else if (result.kind == AttemptResult::Kind::Failed) {
                report.notComputed += attempt.range.count;
                std::string text = which + " failed with " + result.exit;
                if (!result.errors.empty())
                    text += ": " + oneLine(result.errors.front());
                report.problems.push_back(text + "; see " +
                                          (fs::path(folder) / kScreenName).string() + ".");
            } else if (otherInput) {
                report.notComputed += attempt.range.count;
                report.problems.push_back(part_ + ": its results in " + folder +
                                          " are from another input than its part.pqi now; run "
                                          "it again.");
            } else if (otherPhreeqc) {
                report.notComputed += attempt.range.count;
                const bool known = otherProgram ? programKnown : databaseKnown;
                // The advice is to run again when this run has sums. When nothing decides, it is
                // to run all parts with one PHREEQC and database. Otherwise it names the recorded
                // program or database and the split option that changes it.
                std::string what;
                if (!sums.program.empty())
                    what = sums.runAgain + " runs it again.";
                else if (!known)
                    what = "run the parts again with one PHREEQC and database.";
                else if (otherProgram)
                    what =
                        "run it again with the PHREEQC the run folder records" +
                        (manifest.phreeqc.empty() ? std::string() : " (" + manifest.phreeqc + ")") +
                        ", or split again with --phreeqc naming the one the parts are run "
                        "with.";
                else
                    what = "run it again with the database the run folder records" +
                           (manifest.database.empty() ? std::string()
                                                      : " (" + manifest.database + ")") +
                           ", or split again with --database naming the one the parts are run "
                           "with.";
                report.problems.push_back(
                    which + " was run with another " +
                    (otherProgram ? "PHREEQC program" : "database") + whose(known) +
                    " (its done record in " + folder + " names " +
                    (otherProgram ? result.program : result.database) +
                    (known ? ", the run folder " + (otherProgram ? run.program : run.database)
                           : std::string()) +
                    "); its rows are left out; " + what);
            } else if (!rowsProblem.empty()) {
                report.notComputed += attempt.range.count;
                report.problems.push_back(which + ": its results are not whole: " + folder + "/" +
                                          rowsProblem + "; its rows are left out" + again);
            } else if (!stopped) {
                report.computed += attempt.range.count;
                contributions.push_back({attempt.folder, attempt.range.count, part.number});
            } else { // the rows before the stop, and the run after it
                // The rows before the stop are joined, and the stopped solution becomes a failure
                // at its point. continuation gives the attempt after it, and the loop follows it
                // only while it has solutions left, with stoppedAt naming the stop for the
                // messages.
                report.computed += result.computed;
                contributions.push_back({attempt.folder, result.computed, part.number});
                const SolutionPoint at = pointOf(grid, result.stoppedAt);
                report.failures.push_back(
                    {result.stoppedAt, at.pH, at.pe,
                     result.errors.empty() ? std::string() : oneLine(result.errors.front())});
                const Attempt next = continuation(grid, attempt, result, partFolder);
                if (next.range.count > 0) {
                    attempt = next;
                    stoppedAt = result.stoppedAt;
                    continue;
                }
            }
            break;
        }
    }

    // Each selected output file, streamed part by part.
    const std::vector<std::string> targets =
        resultsNamesFor(manifest.output, manifest.selectedOutputs);
    // targets[i] is the joined name for selectedOutputs[i]. A file that no contribution has is
    // skipped and not written; symlink_status counts a link as present even when it leads nowhere.
    for (std::size_t i = 0; i < manifest.selectedOutputs.size(); ++i) {
        const std::string& name = manifest.selectedOutputs[i];
        const fs::path target = fs::path(outputFolder) / targets[i];
        bool any = false;
        for (const Contribution& c : contributions) {
            std::error_code ec;
            any = any || fs::exists(fs::symlink_status(fs::path(c.folder) / name, ec));
        }
        if (!any)
            continue;
        AtomicOutput out(target.string());
        if (!out.open()) {
            report.error = "Cannot write the joined results \"" + target.string() +
                           "\": " + out.error().message() + ".";
            return report;
        }
        std::string header;
        for (Contribution& c : contributions) {
            const fs::path from = fs::path(c.folder) / name;
            std::error_code ec;
            // A contribution of no rows may lack the file; one with rows must have it, or copyRows
            // reports the problem.
            if (c.rows == 0 && !fs::exists(fs::symlink_status(from, ec)))
                continue;
            std::string problem;
            if (copyRows(from.string(), header, c.rows, out, problem))
                continue;
            // lost moves a contribution's rows from computed to notComputed once, however many of
            // its files fail; each failing file still gets its own problem.
            if (!c.lost) {
                report.computed -= c.rows;
                report.notComputed += c.rows;
                c.lost = true;
            }
            report.problems.push_back(from.lexically_relative(outputFolder).string() + " " +
                                      problem + "; its rows are not in " + targets[i] + ".");
        }
        // A failure here returns at once, so later targets and the failures file are not written.
        if (!out.commit()) {
            report.error = "Cannot write the joined results \"" + target.string() +
                           "\": " + out.error().message() + ".";
            return report;
        }
        report.joined.push_back(target.string());
    }

    // The solutions that did not converge.
    std::string error;
    // Written even when nothing failed, and then it holds only the line of names.
    if (!writeSmallFile(failuresFile, failuresText(report.failures, grid.axes), error))
        report.error = error;
    // The results beside the output tied to this run folder (a level's, joined into its own
    // folder, are not).
    const std::string beside = outputFolderOf(runFolder);
    // recordResults runs only when the join had no error and the output folder is the run folder's
    // parent, compared as strings and then with samePath. Its failure is a problem, not an error.
    if (report.error.empty() && (outputFolder == beside || samePath(outputFolder, beside)) &&
        !recordResults(runFolder, report.joined, error))
        report.problems.push_back(error);
    return report;
}

} // namespace phpegen::runner
