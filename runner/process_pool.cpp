#include "process_pool.h"

#include "attempt.h"
#include "done_record.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

namespace phpegen::runner {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAskedForFile =
    "ended by phpegen: PHREEQC asked for a file name, as it could not open its database, input "
    "or output";

struct Work {
    const Part* part = nullptr;
    Attempt attempt;
    std::string inputSum;
    bool first = true; // the part's own folder, not a run after a stop
};

struct Running {
    Work work;
    std::unique_ptr<Process> process;
    bool askedForFile = false;
    std::int64_t partial = 0; // its solutions done so far, from what it printed
    bool timedOut = false;    // ended as it showed no progress for the part timeout
    std::uintmax_t screenSize = 0;
    std::chrono::steady_clock::time_point progressed = std::chrono::steady_clock::now();
};

class Pool {
  public:
    Pool(const std::string& runFolder, const Manifest& manifest, const Grid& grid,
         const PartWriter& writer, const RunSettings& settings)
        : runFolder_(runFolder), manifest_(manifest), grid_(grid), writer_(writer),
          settings_(settings),
          ops_(settings.processOps ? *settings.processOps : systemProcessOps()) {
        progress_.total = manifest.counts.admitted;
    }

    RunResult run() {
        if (!queueUnfinished())
            return end(RunResult::Status::Failed);
        return runQueue();
    }

  private:
    // Reusing finished parts.

    // Parts an earlier run finished with the same input, PHREEQC and database are taken as they
    // are, following each stop to the run after it; every other run is cleared and queued.
    // False when a part's folder cannot be made ready.
    bool queueUnfinished() {
        for (const Part& part : manifest_.parts) {
            Work work{&part, {partFolder(part), part.range}, part.hash, true};
            for (;;) {
                const AttemptResult r = analyseAttempt(grid_, work.attempt);
                if (!reusable(work, r)) {
                    if (!makeReady(work))
                        return false;
                    queue_.push_back(std::move(work));
                    break;
                }
                // Counted, and the run after its stop looked at in turn.
                const std::int64_t done = r.kind == AttemptResult::Kind::Stopped
                                              ? r.computed + 1
                                              : work.attempt.range.count;
                progress_.done += done;
                result_.reused += done;
                if (r.kind != AttemptResult::Kind::Stopped)
                    break;
                ++progress_.notConverged;
                Work next = after(work, r);
                if (next.attempt.range.count <= 0)
                    break;
                // Its input as it would be written now, to compare with its record.
                const std::string input = (fs::path(next.attempt.folder) / kPartInput).string();
                std::error_code ec;
                if (fs::exists(input, ec) &&
                    !writer_.write(input, next.attempt.range, next.inputSum, result_.error))
                    return false;
                work = std::move(next);
            }
        }
        return true;
    }

    // Its results counted too: a file cut short or removed is run again.
    bool reusable(const Work& work, const AttemptResult& r) const {
        const bool stopped = r.kind == AttemptResult::Kind::Stopped;
        return (r.kind == AttemptResult::Kind::Complete || stopped) && r.input == work.inputSum &&
               r.program == settings_.phreeqc.programSum &&
               r.database == settings_.phreeqc.databaseSum &&
               checkResultRows(work.attempt.folder, manifest_.selectedOutputs,
                               stopped ? r.computed : work.attempt.range.count, stopped)
                   .empty() &&
               checkRowSolutions(grid_, work.attempt.folder, manifest_.selectedOutputs,
                                 {work.attempt.range.row, work.attempt.range.column,
                                  stopped ? r.computed : work.attempt.range.count})
                   .empty();
    }

    // A run's folder cleared of an earlier run (a part's input stays; the input of a run after a
    // stop is written anew), with the folders of its selected output files.
    bool makeReady(Work& work) {
        if (work.first) {
            if (!clearAttemptFolder(work.attempt.folder, true, result_.error))
                return false;
        } else if (!writeContinuation(work))
            return false;
        return makeOutputFolders(work.attempt.folder, manifest_.selectedOutputs, result_.error);
    }

    // The pool loop.

    RunResult runQueue() {
        start_ = std::chrono::steady_clock::now();
        doneAtStart_ = progress_.done;
        auto nextLook = start_;
        while (!queue_.empty() || !running_.empty()) {
            if (!startQueued())
                return end(RunResult::Status::Failed);
            // A look at the screens and a report every pollMs; an ended PHREEQC is seen within a
            // few milliseconds, so that the next one starts at once.
            const auto now = std::chrono::steady_clock::now();
            const bool look = now >= nextLook;
            if (look) {
                nextLook = now + std::chrono::milliseconds(settings_.pollMs);
                if (!report())
                    return end(RunResult::Status::Cancelled);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, settings_.pollMs)));
            for (std::size_t i = 0; i < running_.size();) {
                ExitInfo exit;
                if (!running_[i].process->finished(exit)) {
                    if (look)
                        watch(running_[i]);
                    ++i;
                    continue;
                }
                Running ended = std::move(running_[i]);
                running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
                if (!finish(ended, exit))
                    return end(RunResult::Status::Failed);
            }
        }
        report();
        return result_;
    }

    // PHREEQC on queued runs until jobs run at once. False when one cannot be started.
    bool startQueued() {
        const int jobs = std::max(1, settings_.jobs);
        const PhreeqcSetup& setup = settings_.phreeqc;
        while (static_cast<int>(running_.size()) < jobs && !queue_.empty()) {
            Work work = std::move(queue_.front());
            queue_.pop_front();
            const std::string screen = (fs::path(work.attempt.folder) / kScreenName).string();
            std::string why;
            auto process = ops_.start({setup.program, phreeqcArgs(setup, kPartInput, kPartReport),
                                       work.attempt.folder, screen},
                                      why);
            if (!process) {
                result_.error = "Cannot start PHREEQC " + inQuotes(setup.program) + " in " +
                                inQuotes(work.attempt.folder) + ": " + why + ".";
                return false;
            }
            running_.push_back({std::move(work), std::move(process)});
        }
        return true;
    }

    // What a running PHREEQC printed last: how far it is, or that it asks for a file name (then it
    // is ended).
    void watch(Running& r) const {
        const std::string screen = (fs::path(r.work.attempt.folder) / kScreenName).string();
        if (settings_.partTimeoutSeconds > 0) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(screen, ec);
            const auto now = std::chrono::steady_clock::now();
            if (!ec && size != r.screenSize) {
                r.screenSize = size;
                r.progressed = now;
            } else if (now - r.progressed >= std::chrono::seconds(settings_.partTimeoutSeconds)) {
                r.timedOut = true;
                r.process->kill();
                return;
            }
        }
        const ScreenTail tail = readScreenTail(screen);
        if (tail.asksForFile) {
            r.askedForFile = true;
            r.process->kill();
        } else if (tail.solution > 0) {
            r.partial = std::min(r.work.attempt.range.count,
                                 admittedBefore(grid_, r.work.attempt.range, tail.solution));
        }
    }

    // Tells the progress; false when the run is to be cancelled.
    bool report() const {
        std::int64_t partial = 0;
        for (const Running& r : running_)
            partial += r.partial;
        RunProgress shown = progress_;
        shown.done = std::min(progress_.total, progress_.done + partial);
        shown.running = static_cast<int>(running_.size());
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const std::int64_t gained = shown.done - doneAtStart_;
        if (elapsed > 1.0 && gained > 0)
            shown.secondsLeft = static_cast<double>(shown.total - shown.done) * elapsed /
                                static_cast<double>(gained);
        return !settings_.progress || settings_.progress(shown);
    }

    // Ends the run: every PHREEQC still running is ended and waited for.
    RunResult end(RunResult::Status status) {
        for (Running& r : running_)
            r.process->kill();
        for (Running& r : running_)
            r.process->wait();
        running_.clear();
        result_.status = status;
        return result_;
    }

    // Finishing.

    // A PHREEQC run that ended: its done record, written last and at once (the part is finished
    // only with it), its report removed when it succeeded and none are kept, its solutions
    // counted and the run after a stop queued. False on an error that ends the whole run.
    bool finish(const Running& r, const ExitInfo& exit) {
        const DoneRecord record{
            r.askedForFile ? kAskedForFile
            : r.timedOut   ? "ended by phpegen: no progress for " +
                               std::to_string(settings_.partTimeoutSeconds) + " s"
            : exit.signalled ? exit.text()
                             : std::to_string(exit.code),
            r.work.inputSum, settings_.phreeqc.programSum, settings_.phreeqc.databaseSum};
        if (!writeDoneRecord(r.work.attempt.folder, record, result_.error))
            return false;
        const AttemptResult analysed = analyseAttempt(grid_, r.work.attempt);
        if (analysed.kind == AttemptResult::Kind::Complete && !settings_.keepReports) {
            std::error_code ec;
            fs::remove(fs::path(r.work.attempt.folder) / kPartReport, ec);
        }
        return settle(r.work, analysed);
    }

    // What a finished run gives: counted as done, and the run after a stop queued (first in line,
    // so that the part is finished soon).
    bool settle(const Work& work, const AttemptResult& r) {
        if (r.kind != AttemptResult::Kind::Stopped) {
            progress_.done += work.attempt.range.count;
            return true;
        }
        progress_.done += r.computed + 1;
        ++progress_.notConverged;
        if (settings_.stopped) {
            const SolutionPoint at = pointOf(grid_, r.stoppedAt);
            settings_.stopped({r.stoppedAt, at.pH, at.pe, r.errors});
        }
        Work next = after(work, r);
        if (next.attempt.range.count <= 0)
            return true;
        if (!writeContinuation(next))
            return false;
        queue_.push_front(std::move(next));
        return true;
    }

    // The run after the one that stopped: the rest of its part.
    Work after(const Work& work, const AttemptResult& r) const {
        return {work.part, continuation(grid_, work.attempt, r, partFolder(*work.part)), {}, false};
    }

    // Writes the input of a run after a stop, in a folder of its own made anew.
    bool writeContinuation(Work& work) {
        std::error_code ec;
        fs::remove_all(work.attempt.folder, ec); // a link is removed, not followed
        fs::create_directories(work.attempt.folder, ec);
        if (ec) {
            result_.error = "Cannot make the folder " + inQuotes(work.attempt.folder) + ": " +
                            ec.message() + ".";
            return false;
        }
        return writer_.write((fs::path(work.attempt.folder) / kPartInput).string(),
                             work.attempt.range, work.inputSum, result_.error) &&
               makeOutputFolders(work.attempt.folder, manifest_.selectedOutputs, result_.error);
    }

    std::string partFolder(const Part& part) const {
        return (fs::path(runFolder_) /
                partFolderName(part.number, static_cast<int>(manifest_.parts.size())))
            .string();
    }

    const std::string& runFolder_;
    const Manifest& manifest_;
    const Grid& grid_;
    const PartWriter& writer_;
    const RunSettings& settings_;
    ProcessOps& ops_;
    RunResult result_;
    RunProgress progress_;
    std::deque<Work> queue_;
    std::vector<Running> running_;
    std::chrono::steady_clock::time_point start_;
    std::int64_t doneAtStart_ = 0;
};

} // namespace

RunResult runParts(const std::string& runFolder, const Manifest& manifest, const Grid& grid,
                   const PartWriter& writer, const RunSettings& settings) {
    return Pool(runFolder, manifest, grid, writer, settings).run();
}

} // namespace phpegen::runner
