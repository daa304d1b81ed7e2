/*
 * Finds the PHREEQC program and database and records their checksums, tries them on a one-END
 * input, lays out a run folder with one folder per part, and runs PHREEQC on the parts with
 * several processes at once. Each finished run leaves a done record that analyseAttempt reads
 * back: the exit, and the input, program and database checksums. runParts reuses a part whose
 * record matches the current input and PHREEQC, and queues the rest of a part after a run that
 * stopped on a solution. While processes run, the tail of each screen file shows how far each one
 * has got and whether PHREEQC is asking for a file name. prepareRunFolder must run before
 * runParts, because runParts does not write a first attempt's input itself.
 */
#include "scheduler.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace phpegen::runner {

namespace fs = std::filesystem;

namespace {

std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

// An unset variable and one set to the empty string both give "", so callers treat them the same.
std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The last bytes of what PHREEQC printed: the solution it works on, and whether it asks for a
// file name (which it does when it cannot open its input, output or database, and then again and
// again, as its standard input is empty).
struct ScreenTail {
    std::int64_t solution = 0;
    bool asksForFile = false;
};

// Reads no more than the last 512 bytes of the screen file. A file that cannot be opened gives
// solution 0 and asksForFile false, so callers see no progress and no question.
ScreenTail readScreenTail(const std::string& path) {
    ScreenTail tail;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return tail;
    const std::streamoff size = in.tellg();
    // For example, a 2000-byte file is read from byte 1488, and a 300-byte file is read from byte
    // 0.
    const std::streamoff from = size > 512 ? size - 512 : 0;
    in.seekg(from);
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The string is cut to the bytes actually read, in case the file is shorter now than when its
    // size was taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    tail.asksForFile = text.find("Name of database file?") != std::string::npos ||
                       text.find("Name of input file?") != std::string::npos ||
                       text.find("Name of output file?") != std::string::npos;
    const std::string key = "Initial solution ";
    // Searches backwards from the last occurrence, so the newest solution number wins. The step
    // stops after a match at position 0, where at - 1 would wrap around.
    for (std::size_t at = text.rfind(key); at != std::string::npos;
         at = at == 0 ? std::string::npos : text.rfind(key, at - 1)) {
        // For example, if the tail ends with "Initial solution 7." and then "Initial solution 1"
        // with no dot after it, the last one is skipped and the result is 7.
        std::size_t p = at + key.size();
        std::int64_t n = 0;
        bool digits = false;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            n = n * 10 + (text[p++] - '0');
            digits = true;
        }
        if (digits && p < text.size() && text[p] == '.') { // a whole number, not one cut short
            tail.solution = n;
            break;
        }
    }
    return tail;
}

// Written into the done record's exit line in place of an exit code when a run was ended for
// asking for a file name.
constexpr const char* kAskedForFile =
    "ended by phpegen: PHREEQC asked for a file name, as it could not open its database, input "
    "or output";

// Removes what a PHREEQC run left in an attempt's folder; the part's own input stays.
void clearFolder(const std::string& folder, bool keepInput) {
    // On an error the iterator is simply empty, so a missing folder removes nothing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (keepInput && entry.path().filename() == kPartInput)
            continue;
        fs::remove_all(entry.path(), ec);
    }
}

// The folders inside an attempt's folder that its selected output files are written in.
bool makeOutputFolders(const std::string& folder, const std::vector<std::string>& names,
                       std::string& error) {
    for (const std::string& name : names) {
        // Only names that include a folder need one made. For example, "out/fe.sel" makes
        // folder/out, while "fe.sel" makes nothing.
        const fs::path parent = fs::path(name).parent_path();
        if (parent.empty())
            continue;
        std::error_code ec;
        fs::create_directories(fs::path(folder) / parent, ec);
        if (ec) {
            error = "Cannot make the folder " + inQuotes((fs::path(folder) / parent).string()) +
                    ": " + ec.message() + ".";
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<PhreeqcSetup> findPhreeqc(const std::string& program, const std::string& database,
                                        std::string& error, const std::string& programSetting,
                                        const std::string& databaseSetting) {
    PhreeqcSetup setup;
    setup.programSetting = programSetting;
    setup.databaseSetting = databaseSetting;
    std::string name = program;
    std::string from = programSetting;
    if (name.empty() && !envOr("PHREEQC").empty()) {
        name = envOr("PHREEQC");
        from = "the PHREEQC environment variable";
    }
    if (name.empty()) {
        name = "phreeqc";
        from = "the default";
    }
    std::string why;
    setup.program = findProgram(name, why);
    if (setup.program.empty()) {
        error = "Cannot run PHREEQC " + inQuotes(name) + " (from " + from + "): " + why +
                ". Give the PHREEQC program with " + programSetting +
                " or in the PHREEQC environment variable.";
        return std::nullopt;
    }
    // The program's checksum goes into every done record, so a result made by a different PHREEQC
    // binary is not reused.
    const auto programSum = Checksum::ofFile(setup.program);
    if (!programSum) {
        error = "Cannot read the PHREEQC program " + inQuotes(setup.program) + ".";
        return std::nullopt;
    }
    setup.programSum = *programSum;

    std::string db = database;
    from = databaseSetting;
    if (db.empty() && !envOr("PHREEQC_DATABASE").empty()) {
        db = envOr("PHREEQC_DATABASE");
        from = "the PHREEQC_DATABASE environment variable";
    }
    if (!db.empty()) {
        // PHREEQC runs in each part's folder: the database by its full path.
        std::error_code ec;
        // Resolved against the current working directory now, before PHREEQC is started in a
        // part's folder, where a relative path would point somewhere else.
        setup.database = fs::absolute(db, ec).lexically_normal().string();
        // A path that is a directory or does not exist skips Checksum and is reported like an
        // unreadable file. With no database given, databaseSum keeps its default.
        const auto sum = fs::is_regular_file(setup.database, ec) ? Checksum::ofFile(setup.database)
                                                                 : std::nullopt;
        if (!sum) {
            error = "Cannot read the PHREEQC database " + inQuotes(db) + " (from " + from + "): " +
                    (fs::exists(setup.database, ec) ? "not a readable file" : "no such file") +
                    ". Give a database file such as phreeqc.dat with " + databaseSetting + ".";
            return std::nullopt;
        }
        setup.databaseSum = *sum;
    }
    return setup;
}

namespace {

std::vector<std::string> phreeqcArgs(const PhreeqcSetup& setup, const std::string& input,
                                     const std::string& report) {
    // The database argument is added only when one was given. Without it, PHREEQC looks for its
    // own.
    std::vector<std::string> args{input, report};
    if (!setup.database.empty())
        args.push_back(setup.database);
    return args;
}

} // namespace

bool checkPhreeqc(const PhreeqcSetup& setup, const std::string& scratchDir, ProcessOps& ops,
                  std::string& error) {
    std::string pattern = (fs::path(scratchDir) / "phpegen-check-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the new folder's name afterwards.
    if (!::mkdtemp(pattern.data())) {
        error = "Cannot make a folder in " + inQuotes(scratchDir) +
                " to try PHREEQC: " + std::strerror(errno) + ".";
        return false;
    }
    const std::string folder = pattern;
    // Its destructor deletes the scratch folder on every return below, the failures included.
    struct Remove {
        std::string folder;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } remove{folder};
    std::string writeError;
    // One END is the smallest input that makes PHREEQC read its database and write a report.
    if (!writeSmallFile((fs::path(folder) / "check.pqi").string(), "END\n", writeError)) {
        error = writeError;
        return false;
    }
    const std::string screen = (fs::path(folder) / kScreenName).string();
    std::string why;
    auto process = ops.start(
        {setup.program, phreeqcArgs(setup, "check.pqi", "check.out"), folder, screen}, why);
    const std::string what =
        "PHREEQC " + inQuotes(setup.program) +
        (setup.database.empty() ? std::string() : " with the database " + inQuotes(setup.database));
    if (!process) {
        error = "Cannot start " + what + ": " + why + ".";
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    ExitInfo exit;
    // Polls every 10 ms. The file-name question is checked before the timeout, because PHREEQC
    // would otherwise keep asking until the 30 seconds run out.
    while (!process->finished(exit)) {
        if (readScreenTail(screen).asksForFile) {
            process->kill();
            // Waits after the kill so the process has ended before Remove deletes its folder.
            process->wait();
            error = what + " could not open its database" +
                    (setup.database.empty()
                         ? ": none was given, and PHREEQC found none of its own. Give one with " +
                               setup.databaseSetting +
                               " or in the PHREEQC_DATABASE environment variable."
                         : ". Give another with " + setup.databaseSetting + ".");
            return false;
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            process->kill();
            process->wait();
            error = what + " did not finish a run of one END within 30 seconds. Check that it "
                           "is PHREEQC.";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::error_code ec;
    // An exit status of zero is not enough: the report check.out must also exist.
    if (!exit.ok() || !fs::exists(fs::path(folder) / "check.out", ec)) {
        std::string firstError;
        if (const auto text = readSmallFile(screen)) {
            // Takes the first "ERROR:" line up to its newline. If the line has no newline, substr
            // clamps the length and takes the rest of the text.
            const std::size_t at = text->find("ERROR:");
            if (at != std::string::npos)
                firstError = text->substr(at, text->find('\n', at) - at);
        }
        error = what + " failed a run of one END (" + exit.text() +
                (firstError.empty() ? std::string() : ": " + firstError) +
                "). Check that it is PHREEQC and that its database can be read.";
        return false;
    }
    return true;
}

bool prepareRunFolder(const std::string& runFolder, Manifest& manifest, const PartWriter& writer,
                      std::string& error) {
    std::error_code ec;
    const fs::path run(runFolder);
    // An existing empty folder is taken as it is. A non-empty one must hold a manifest that
    // readManifest accepts.
    if (fs::exists(run, ec)) {
        if (!fs::is_directory(run, ec)) {
            error = "Cannot make the run folder " + inQuotes(runFolder) +
                    ": a file of that name is there. Move it away or choose another output name.";
            return false;
        }
        std::string why;
        const bool empty = fs::is_empty(run, ec);
        if (!empty && !readManifest(runFolder, why)) {
            error = "The folder " + inQuotes(runFolder) +
                    " is there and phpegen did not make it (it holds no " + kManifestName +
                    "); it is left as it is. Move it away or choose another output name.";
            return false;
        }
    } else if (!fs::create_directories(run, ec)) {
        error = "Cannot make the run folder " + inQuotes(runFolder) + ": " + ec.message() + ".";
        return false;
    }
    // The manifest first, so that a run folder cut short is still known as phpegen's.
    std::vector<Part> planned = std::move(manifest.parts);
    manifest.parts.clear();
    if (!writeManifest(runFolder, manifest, error))
        return false;
    manifest.parts = std::move(planned);

    const int partCount = static_cast<int>(manifest.parts.size());
    for (Part& part : manifest.parts) {
        const fs::path folder = run / partFolderName(part.number, partCount);
        fs::create_directories(folder, ec);
        if (ec) {
            error =
                "Cannot make the folder " + inQuotes(folder.string()) + ": " + ec.message() + ".";
            return false;
        }
        // The input is written again for every part, including one that is already done, so its
        // hash matches what is on disk.
        if (!writer.write((folder / kPartInput).string(), part.range, part.hash, error))
            return false;
        if (!makeOutputFolders(folder.string(), manifest.selectedOutputs, error))
            return false;
        // Results of another input are no results of this one.
        if (const auto done = readSmallFile((folder / kDoneName).string())) {
            if (done->find("input\t" + part.hash + "\n") == std::string::npos) {
                clearFolder(folder.string(), true);
                makeOutputFolders(folder.string(), manifest.selectedOutputs, error);
            }
        }
    }
    // Part folders of an earlier plan.
    for (const auto& entry : fs::directory_iterator(run, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("part-", 0) != 0 || !entry.is_directory())
            continue;
        const std::string digits = name.substr(5);
        const bool numbered =
            !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
        if (!numbered)
            continue;
        const int number = std::atoi(digits.c_str());
        if (number < 1 || number > partCount || partFolderName(number, partCount) != name)
            fs::remove_all(entry.path(), ec);
    }
    // Written a second time, now listing every planned part.
    return writeManifest(runFolder, manifest, error);
}

namespace {

// One PHREEQC run to make: the folder and range of solutions, and the input checksum its done
// record must carry to be reused.
struct Work {
    const Part* part = nullptr;
    Attempt attempt;
    std::string inputSum;
    bool first = true; // the part's own folder, not a run after a stop
};

// A run in progress. askedForFile makes the done record say why the run was killed, and partial is
// the number of its solutions reached so far, used only for progress.
struct Running {
    Work work;
    std::unique_ptr<Process> process;
    bool askedForFile = false;
    std::int64_t partial = 0;
};

} // namespace

RunResult runParts(const std::string& runFolder, const Manifest& manifest, const Grid& grid,
                   const PartWriter& writer, const RunSettings& settings) {
    RunResult result;
    // Tests can pass their own ProcessOps; otherwise the system's is used.
    ProcessOps& ops = settings.processOps ? *settings.processOps : systemProcessOps();
    const PhreeqcSetup& setup = settings.phreeqc;
    const int partCount = static_cast<int>(manifest.parts.size());
    // A jobs setting of 0 or below still runs one process.
    const int jobs = std::max(1, settings.jobs);

    RunProgress progress;
    progress.total = manifest.counts.admitted;
    std::deque<Work> queue;

    auto partFolder = [&](const Part& part) {
        return (fs::path(runFolder) / partFolderName(part.number, partCount)).string();
    };
    // Only a Complete or Stopped run whose input, program and database checksums all match is
    // reused. Anything else is run again.
    auto reusable = [&](const AttemptResult& r, const std::string& inputSum) {
        return (r.kind == AttemptResult::Kind::Complete ||
                r.kind == AttemptResult::Kind::Stopped) &&
               r.input == inputSum && r.program == setup.programSum &&
               r.database == setup.databaseSum;
    };
    // Writes the input of a run after a stop, in a folder of its own made anew.
    auto writeContinuation = [&](Work& work, std::string& error) {
        std::error_code ec;
        fs::remove_all(work.attempt.folder, ec);
        fs::create_directories(work.attempt.folder, ec);
        if (ec) {
            error = "Cannot make the folder " + inQuotes(work.attempt.folder) + ": " +
                    ec.message() + ".";
            return false;
        }
        return writer.write((fs::path(work.attempt.folder) / kPartInput).string(),
                            work.attempt.range, work.inputSum, error) &&
               makeOutputFolders(work.attempt.folder, manifest.selectedOutputs, error);
    };
    // What a finished run gives: counted as done, and the run after a stop queued (first in line,
    // so that the part is finished soon). False on an error that ends the whole run.
    auto settle = [&](const Work& work, const AttemptResult& r) {
        if (r.kind == AttemptResult::Kind::Stopped) {
            // A stop counts the solutions computed plus the one it stopped on. For example,
            // computed 40 gives 41 done.
            progress.done += r.computed + 1;
            ++progress.notConverged;
            if (settings.stopped) {
                const SolutionPoint at = pointOf(grid, r.stoppedAt);
                settings.stopped({r.stoppedAt, at.pH, at.pe, r.errors});
            }
        } else {
            progress.done += work.attempt.range.count;
        }
        if (r.kind != AttemptResult::Kind::Stopped)
            return true;
        Work next{
            work.part, continuation(grid, work.attempt, r, partFolder(*work.part)), {}, false};
        // A range count of 0 or less means nothing came after the stop, so the part is finished.
        if (next.attempt.range.count <= 0)
            return true;
        if (!writeContinuation(next, result.error))
            return false;
        queue.push_front(std::move(next));
        return true;
    };

    // Parts an earlier run finished with the same input, PHREEQC and database are taken as they
    // are, following each stop to the run after it; every other run is cleared and queued.
    for (const Part& part : manifest.parts) {
        // A first attempt is the part's own folder with its whole range and the manifest's hash.
        Work work{&part, {partFolder(part), part.range}, part.hash, true};
        for (;;) {
            // Follows the chain of earlier stops until it reaches a run that is not reusable,
            // which is queued, or the end of the part.
            const AttemptResult r = analyseAttempt(grid, work.attempt);
            if (!reusable(r, work.inputSum)) {
                bool ready = true;
                // A first attempt keeps the input prepareRunFolder wrote. A continuation gets its
                // folder and input written anew.
                if (work.first)
                    clearFolder(work.attempt.folder, true);
                else
                    ready = writeContinuation(work, result.error);
                if (!ready || !makeOutputFolders(work.attempt.folder, manifest.selectedOutputs,
                                                 result.error)) {
                    result.status = RunResult::Status::Failed;
                    return result;
                }
                queue.push_back(std::move(work));
                break;
            }
            // Counted, and the run after its stop looked at in turn.
            const std::int64_t done =
                r.kind == AttemptResult::Kind::Stopped ? r.computed + 1 : work.attempt.range.count;
            progress.done += done;
            result.reused += done;
            if (r.kind != AttemptResult::Kind::Stopped)
                break;
            ++progress.notConverged;
            Work next{
                work.part, continuation(grid, work.attempt, r, partFolder(*work.part)), {}, false};
            // A stop on the last solution of the range leaves nothing more to look at.
            if (next.attempt.range.count <= 0)
                break;
            // Its input as it would be written now, to compare with its record.
            const std::string input = (fs::path(next.attempt.folder) / kPartInput).string();
            // Only an existing continuation input is written again here. If a continuation without
            // one turns out not reusable, writeContinuation makes its folder and input on the next
            // turn.
            if (fs::exists(input) &&
                !writer.write(input, next.attempt.range, next.inputSum, result.error)) {
                result.status = RunResult::Status::Failed;
                return result;
            }
            work = std::move(next);
        }
    }

    std::vector<Running> running;
    const auto start = std::chrono::steady_clock::now();
    // Solutions reused before any process started are left out of the rate used for the time
    // estimate.
    const std::int64_t doneAtStart = progress.done;
    auto nextLook = start;
    auto report = [&]() {
        std::int64_t partial = 0;
        for (const Running& r : running)
            partial += r.partial;
        RunProgress shown = progress;
        // Adds what running processes have reached so far, capped at the total.
        shown.done = std::min(progress.total, progress.done + partial);
        shown.running = static_cast<int>(running.size());
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::int64_t gained = shown.done - doneAtStart;
        // For example, 200 solutions gained in 10 s with 800 left gives 800 × 10 / 200 = 40 s.
        if (elapsed > 1.0 && gained > 0)
            shown.secondsLeft = static_cast<double>(shown.total - shown.done) * elapsed /
                                static_cast<double>(gained);
        // With no callback the run is never cancelled.
        return !settings.progress || settings.progress(shown);
    };
    // Kills every process first and then waits for each, so they end together rather than one
    // after another.
    auto stopAll = [&]() {
        for (Running& r : running)
            r.process->kill();
        for (Running& r : running)
            r.process->wait();
        running.clear();
    };

    while (!queue.empty() || !running.empty()) {
        // Fills free slots from the front of the queue, so a continuation pushed to the front
        // starts first.
        while (static_cast<int>(running.size()) < jobs && !queue.empty()) {
            Work work = std::move(queue.front());
            queue.pop_front();
            const std::string screen = (fs::path(work.attempt.folder) / kScreenName).string();
            std::string why;
            auto process = ops.start({setup.program, phreeqcArgs(setup, kPartInput, kPartReport),
                                      work.attempt.folder, screen},
                                     why);
            if (!process) {
                stopAll();
                result.status = RunResult::Status::Failed;
                result.error = "Cannot start PHREEQC " + inQuotes(setup.program) + " in " +
                               inQuotes(work.attempt.folder) + ": " + why + ".";
                return result;
            }
            running.push_back({std::move(work), std::move(process), false, 0});
        }
        // A look at the screens and a report every pollMs; an ended PHREEQC is seen within a few
        // milliseconds, so that the next one starts at once.
        const auto now = std::chrono::steady_clock::now();
        const bool look = now >= nextLook;
        if (look) {
            nextLook = now + std::chrono::milliseconds(settings.pollMs);
            if (!report()) {
                stopAll();
                result.status = RunResult::Status::Cancelled;
                return result;
            }
        }
        // Sleeps at most 5 ms, or pollMs if that is smaller, so an ended process is noticed soon
        // even when looks are rare.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, settings.pollMs)));

        // i advances only for a run that stays; after an erase, the same i points at the next run.
        for (std::size_t i = 0; i < running.size();) {
            Running& r = running[i];
            const std::string screen = (fs::path(r.work.attempt.folder) / kScreenName).string();
            ExitInfo exit;
            if (!r.process->finished(exit)) {
                // The screens of unfinished runs are read only on look turns.
                if (!look) {
                    ++i;
                    continue;
                }
                const ScreenTail tail = readScreenTail(screen);
                if (tail.asksForFile) {
                    r.askedForFile = true;
                    // The killed run is picked up as finished on a later pass, and its record then
                    // carries kAskedForFile.
                    r.process->kill();
                } else if (tail.solution > 0) {
                    // admittedBefore turns the solution number PHREEQC reached into a count within
                    // this range, capped at the range's count.
                    r.partial = std::min(r.work.attempt.range.count,
                                         admittedBefore(grid, r.work.attempt.range, tail.solution));
                }
                ++i;
                continue;
            }
            // Its record, written last and at once: the part is finished only with it.
            const std::string record = std::string("exit\t") +
                                       (r.askedForFile   ? kAskedForFile
                                        : exit.signalled ? exit.text()
                                                         : std::to_string(exit.code)) +
                                       "\ninput\t" + r.work.inputSum + "\nphreeqc\t" +
                                       setup.programSum + "\ndatabase\t" + setup.databaseSum + "\n";
            if (!writeSmallFile((fs::path(r.work.attempt.folder) / kDoneName).string(), record,
                                result.error)) {
                stopAll();
                result.status = RunResult::Status::Failed;
                return result;
            }
            // The run is analysed only after its record is written, since analyseAttempt reads
            // that record.
            const AttemptResult analysed = analyseAttempt(grid, r.work.attempt);
            // The report is deleted only when the run is Complete and keepReports is off. Stopped
            // and failed runs keep theirs.
            if (analysed.kind == AttemptResult::Kind::Complete && !settings.keepReports) {
                std::error_code ec;
                fs::remove(fs::path(r.work.attempt.folder) / kPartReport, ec);
            }
            Work work = std::move(r.work);
            // The Work is moved out before the erase, because the reference r is invalid
            // afterwards. settle may then queue a continuation.
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            if (!settle(work, analysed)) {
                stopAll();
                result.status = RunResult::Status::Failed;
                return result;
            }
        }
    }
    // A last report once every process has ended. Its cancel answer no longer matters.
    report();
    return result;
}

} // namespace phpegen::runner
