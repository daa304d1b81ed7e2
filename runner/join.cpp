#include "join.h"

#include "number_text.h"
#include "output_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace phpegen::runner {

namespace fs = std::filesystem;

std::string JoinReport::summary() const {
    return plainNumber(computed) + " of " + plainNumber(total) + " solutions computed; " +
           plainNumber(static_cast<std::int64_t>(failures.size())) + " did not converge";
}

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
    std::int64_t rows = -1; // -1: every row
    int part = 0;
};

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
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string solutionsText(std::int64_t n) {
    return plainNumber(n) + (n == 1 ? " solution" : " solutions");
}

// Copies the rows of one part's selected output file after its header line; rows < 0 copies them
// all. False when the file cannot be read or its header differs.
bool copyRows(const std::string& path, std::string& header, std::int64_t rows, AtomicOutput& out,
              std::string& problem) {
    File in(std::fopen(path.c_str(), "rb"));
    if (!in) {
        problem = "cannot be read";
        return false;
    }
    std::vector<char> buf(std::size_t{1} << 20);
    // The header line, whole.
    std::string first;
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
    if (header.empty()) {
        header = first;
        out.append(header);
    } else if (first != header) {
        problem = "has another header line than the parts before";
        return false;
    }
    while (rows != 0) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
        if (n == 0)
            break;
        std::size_t take = n;
        if (rows > 0) {
            take = 0;
            while (take < n && rows > 0) {
                const void* nl = std::memchr(buf.data() + take, '\n', n - take);
                if (!nl) {
                    take = n;
                    break;
                }
                take = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
                --rows;
            }
        }
        out.append(buf.data(), take);
    }
    if (std::ferror(in.get())) {
        problem = "cannot be read";
        return false;
    }
    return true;
}

} // namespace

JoinReport joinRun(const std::string& runFolder, const Manifest& manifest, const Grid& grid,
                   const std::string& outputFolder, const std::string& failuresFile) {
    JoinReport report;
    report.total = manifest.counts.admitted;
    report.failuresFile = failuresFile;
    const int partCount = static_cast<int>(manifest.parts.size());

    // What each part gives, following each stop to the run after it.
    std::vector<Contribution> contributions;
    for (const Part& part : manifest.parts) {
        const std::string partFolder =
            (fs::path(runFolder) / partFolderName(part.number, partCount)).string();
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
            const bool otherInput = stoppedAt == 0 && !part.hash.empty() && !result.input.empty() &&
                                    result.input != part.hash;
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
            } else if (result.kind == AttemptResult::Kind::Complete) {
                report.computed += attempt.range.count;
                contributions.push_back({attempt.folder, -1, part.number});
            } else { // Stopped: the rows before the stop, and the run after it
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
    for (const std::string& name : manifest.selectedOutputs) {
        const fs::path target = fs::path(outputFolder) / name;
        // A name that cannot be looked at (a loop of links, a folder not to be read) is there
        // too: its part's problem is named below.
        bool any = false;
        for (const Contribution& c : contributions) {
            std::error_code ec;
            any = any || fs::exists(fs::path(c.folder) / name, ec) || ec;
        }
        if (!any) {
            if (!contributions.empty())
                report.problems.push_back("PHREEQC wrote no " + name + " in any part.");
            continue;
        }
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        AtomicOutput out(target.string());
        if (!out.open()) {
            report.error = "Cannot write the joined results \"" + target.string() +
                           "\": " + out.error().message() + ".";
            return report;
        }
        std::string header;
        for (const Contribution& c : contributions) {
            const fs::path from = fs::path(c.folder) / name;
            std::string problem;
            std::error_code ec;
            if (!fs::exists(from, ec)) {
                problem = ec ? "cannot be read: " + ec.message() : "is missing";
            } else if (copyRows(from.string(), header, c.rows, out, problem)) {
                continue;
            }
            report.problems.push_back(from.lexically_relative(outputFolder).string() + " " +
                                      problem + "; its rows are not in " + name + ".");
        }
        if (!out.commit()) {
            report.error = "Cannot write the joined results \"" + target.string() +
                           "\": " + out.error().message() + ".";
            return report;
        }
        report.joined.push_back(target.string());
    }

    // The solutions that did not converge.
    std::string tsv = "solution\tpH\tpe\terror\n";
    for (const Failure& f : report.failures)
        tsv += std::to_string(f.solution) + "\t" + plainNumber(f.pH) + "\t" + plainNumber(f.pe) +
               "\t" + f.error + "\n";
    std::string error;
    if (!writeSmallFile(failuresFile, tsv, error))
        report.error = error;
    return report;
}

} // namespace phpegen::runner
