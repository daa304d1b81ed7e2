// Whole runs with a stand-in for PHREEQC (tests/fake_phreeqc.cpp) that stops, crashes, hangs and
// asks for files as PHREEQC can: parts, the join, reuse, cancel, the run folder's lock and links,
// and nothing lost between PHREEQC and the join. The exact join with real PHREEQC is tested by the
// shell tests.
#include "child_process.h"
#include "parts_job.h"
#include "phreeqc_run.h"
#include "process_pool.h"
#include "results_run.h"
#include "run_folder.h"
#include "small_file.h"

#include "runner_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace phpegen;
using namespace phpegen::runner;
using namespace phpegen::test;
namespace fs = std::filesystem;

class RunnerTest : public ::testing::Test {
  protected:
    TempDir dir;
    TemplateTable table;
    HeadEnd headEnd = 0;
    RunOutcome outcome;
    RunParameters params;
    std::unique_ptr<PartsJob> job;
    PhreeqcSetup setup;
    std::string log;
    std::optional<ScopedEnv> logEnv;

    // The default grid: 188 solutions, numbered 4 to 223, in four parts of 47.
    void SetUp() override {
        params.templatePath = dir.write("template.pqi", kEightRecords);
        params.outputPath = dir.file("grid.pqi");
        RecordingSink sink;
        RunOptions options;
        options.announceDone = false;
        outcome = runGeneration(params, table, headEnd, sink, options);
        ASSERT_EQ(outcome.status, RunOutcome::Status::Done);
        std::string error;
        setup = *findPhreeqc(kFake, "", error);
        log = dir.file("log.txt");
        logEnv.emplace("FAKE_PHREEQC_LOG", log);
        prepare(50);
    }
    void prepare(std::int64_t partSize, bool keepReports = false) {
        PartsOptions options;
        options.partSize = partSize;
        options.keepReports = keepReports;
        std::string error;
        job.reset(); // its lock on the run folder goes with it
        job = PartsJob::prepare(params, outcome, table, headEnd, options, error);
        ASSERT_TRUE(job) << error;
    }
    // A new template, written and generated as the output.
    void generate(const std::string& tpl, const std::string& name = "template.pqi") {
        job.reset();
        params.templatePath = dir.write(name, tpl);
        RecordingSink sink;
        RunOptions options;
        options.announceDone = false;
        outcome = runGeneration(params, table, headEnd, sink, options);
        ASSERT_EQ(outcome.status, RunOutcome::Status::Done);
    }
    RunSums sums() const { return {setup.programSum, setup.databaseSum}; }
    RunResult run(int jobs = 2, RunProgressFn progress = {}, StopFn stopped = {}) {
        RunSettings settings;
        settings.phreeqc = setup;
        settings.jobs = jobs;
        settings.progress = std::move(progress);
        settings.stopped = std::move(stopped);
        settings.pollMs = 10;
        return job->run(settings);
    }
    // The selected output of one run of the stand-in on the whole output, none of its solutions
    // failing.
    std::string singleRun() {
        const ScopedEnv quiet("FAKE_PHREEQC_LOG", "");
        const ScopedEnv converging("FAKE_PHREEQC_FAIL", "");
        fs::create_directories(dir.path() / "single");
        std::string error;
        auto process = systemProcessOps().start(
            {kFake, {params.outputPath, "out.txt"}, dir.file("single"), dir.file("single/screen")},
            error);
        EXPECT_TRUE(process && process->wait().ok()) << error;
        return readFile(dir.file("single/out.sel"));
    }
    int starts() {
        int n = 0;
        for (const std::string& line : lines(readFile(log)))
            n += line.rfind("start ", 0) == 0;
        return n;
    }
};

TEST_F(RunnerTest, WhenAllConvergeTheJoinIsTheSingleRunByteForByte) {
    ASSERT_EQ(job->manifest().parts.size(), 4u);
    std::vector<RunProgress> seen;
    const RunResult result = run(3, [&](const RunProgress& p) {
        seen.push_back(p);
        EXPECT_LE(p.running, 3);
        return true;
    });
    ASSERT_EQ(result.status, RunResult::Status::Done) << result.error;
    EXPECT_EQ(result.reused, 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, 188);
    EXPECT_EQ(seen.back().total, 188);
    const JoinReport report = job->join();
    EXPECT_TRUE(report.allConverged()) << describe(report);
    EXPECT_EQ(report.summary(), "188 of 188 solutions computed; 0 did not converge");
    EXPECT_EQ(report.joined, (std::vector<std::string>{dir.file("grid.sel")}));
    EXPECT_EQ(readFile(dir.file("grid.sel")), singleRun());
    EXPECT_EQ(readFile(dir.file("grid-failures.tsv")), "solution\tpH\tpe\terror\n");
    // Reports of parts that succeeded are not kept.
    EXPECT_FALSE(fs::exists(dir.path() / "grid.run/part-001/part.out"));
    EXPECT_EQ(starts(), 4);
}

// A part asks PHREEQC for no report unless reports are kept; otherwise it is the output's copies
// of its solutions and the tail, and the output itself is as ever.
TEST_F(RunnerTest, PartsAskForNoReportUnlessReportsAreKept) {
    const std::string output = readFile(params.outputPath);
    EXPECT_EQ(output.find("PRINT"), std::string::npos);
    const std::string tail = "SELECTED_OUTPUT\r\n-file out.sel\r\nEND\r\n";
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "reports kept" : "no reports");
        prepare(50, keep);
        for (const char* name : {"part-001", "part-004"}) {
            const std::string part =
                readFile(dir.file(std::string("grid.run/") + name + "/part.pqi"));
            const std::string prefix = keep ? "" : std::string(kQuietReport);
            ASSERT_EQ(part.substr(0, prefix.size()), prefix);
            ASSERT_GT(part.size(), prefix.size() + tail.size());
            EXPECT_EQ(part.substr(part.size() - tail.size()), tail);
            const std::string copies =
                part.substr(prefix.size(), part.size() - prefix.size() - tail.size());
            EXPECT_NE(output.find(copies), std::string::npos);
            EXPECT_EQ(copies.find("PRINT"), std::string::npos);
        }
    }
    // A part that PHREEQC stops in goes on in a part of the same kind.
    prepare(50);
    ScopedEnv fail("FAKE_PHREEQC_FAIL", "30");
    ASSERT_EQ(run().status, RunResult::Status::Done);
    EXPECT_EQ(readFile(dir.file("grid.run/part-001/after-30/part.pqi")).rfind(kQuietReport, 0), 0u);
    EXPECT_EQ(job->join().summary(), "187 of 188 solutions computed; 1 did not converge");
}

TEST_F(RunnerTest, SolutionsPhreeqcStopsOnAreLeftOutListedAndTheRestComputed) {
    // The grid's first solution, one inside a part, the last and first of parts 1 and 2 and of
    // parts 2 and 3, two in a row inside a part, and the grid's last.
    const std::string fails = "4,30,53,54,100,101,120,121,223";
    ScopedEnv fail("FAKE_PHREEQC_FAIL", fails);
    std::map<std::int64_t, Stop> stops; // each told as soon as its run ended
    const RunResult result = run(2, {}, [&](const Stop& stop) { stops[stop.solution] = stop; });
    ASSERT_EQ(result.status, RunResult::Status::Done) << result.error;
    ASSERT_EQ(stops.size(), 9u);
    EXPECT_EQ(stops[4].pH, 5);
    EXPECT_EQ(stops[4].pe, -4);
    ASSERT_FALSE(stops[4].errors.empty());
    EXPECT_EQ(stops[4].errors.front().rfind("ERROR: ", 0), 0u);
    EXPECT_EQ(stops[223].pH, 4);
    EXPECT_EQ(stops[223].pe, 16);
    const JoinReport report = job->join();
    EXPECT_FALSE(report.allConverged());
    EXPECT_EQ(report.summary(), "179 of 188 solutions computed; 9 did not converge");
    EXPECT_TRUE(report.problems.empty()) << describe(report);

    std::string expected;
    const std::set<std::string> failed{"4", "30", "53", "54", "100", "101", "120", "121", "223"};
    for (const std::string& line : lines(singleRun())) {
        const std::string soln =
            line.substr(line.find_first_not_of(' '), line.find('\t') - line.find_first_not_of(' '));
        if (!failed.count(soln))
            expected += line + "\n";
    }
    EXPECT_EQ(readFile(dir.file("grid.sel")), expected);
    const auto tsv = lines(readFile(dir.file("grid-failures.tsv")));
    ASSERT_EQ(tsv.size(), 10u);
    EXPECT_EQ(tsv[0], "solution\tpH\tpe\terror");
    // Solution 4: pH 5, pe -4; the first ERROR line, its tab made a blank.
    EXPECT_EQ(tsv[1], "4\t5\t-4\tERROR: Cl Charge balance has not converged. Residual: 1.0e-03");
    EXPECT_EQ(tsv[9].substr(0, 10), "223\t4\t16\tE");
    // The report of a run that stopped is kept; the rest of the part ran after it.
    EXPECT_TRUE(fs::exists(dir.path() / "grid.run/part-001/part.out"));
    EXPECT_TRUE(fs::exists(dir.path() / "grid.run/part-001/after-4/part.pqi"));
    // Without the run after a stop (as on a cluster), the join names what is missing.
    fs::remove(dir.path() / "grid.run/part-001/after-4/done");
    const JoinReport partly = job->join();
    EXPECT_EQ(partly.summary(), "135 of 188 solutions computed; 7 did not converge");
    EXPECT_EQ(partly.notComputed, 46);
    ASSERT_EQ(partly.problems.size(), 1u);
    EXPECT_EQ(partly.problems[0], "part 1: the 46 solutions after solution 4, where PHREEQC "
                                  "stopped, were not run: grid.run/part-001/after-4 holds no "
                                  "done record.");
    // The results named last.
    EXPECT_EQ(describe(report), "179 of 188 solutions computed; 9 did not converge\nDid not "
                                "converge: " +
                                    dir.file("grid-failures.tsv") +
                                    " lists each solution with its pH, pe and PHREEQC's first "
                                    "error line\nResults: " +
                                    dir.file("grid.sel") + "\n");
}

TEST_F(RunnerTest, CrashesAndInputErrorsFailTheirPartOnly) {
    {
        ScopedEnv crash("FAKE_PHREEQC_CRASH", "60");
        ASSERT_EQ(run(2).status, RunResult::Status::Done);
    }
    JoinReport report = job->join();
    EXPECT_EQ(report.summary(), "141 of 188 solutions computed; 0 did not converge");
    EXPECT_EQ(report.notComputed, 47);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].rfind("part 2 (47 solutions) failed with signal 6", 0), 0u)
        << report.problems[0];
    EXPECT_TRUE(fs::exists(dir.path() / "grid.run/part-002/part.out")); // kept: it failed

    // A failed part is run again by the next run; finished ones are not.
    const int before = starts();
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    EXPECT_EQ(starts(), before + 1);
    EXPECT_TRUE(job->join().allConverged());
}

TEST_F(RunnerTest, ASecondRunReusesWhatTheFirstFinished) {
    {
        ScopedEnv fail("FAKE_PHREEQC_FAIL", "30,120");
        ASSERT_EQ(run(2).status, RunResult::Status::Done);
    }
    job->join();
    const std::string first = readFile(dir.file("grid.sel"));
    const int started = starts();
    EXPECT_EQ(started, 6); // four parts, two runs after a stop

    // The same arguments: parts are written again, to the same bytes, and nothing is run.
    prepare(50);
    RunResult again = run(2);
    EXPECT_EQ(again.reused, 188);
    EXPECT_EQ(starts(), started);
    const JoinReport report = job->join();
    EXPECT_EQ(report.summary(), "186 of 188 solutions computed; 2 did not converge");
    EXPECT_EQ(readFile(dir.file("grid.sel")), first);

    // Another database: every part runs again.
    setup.databaseSum = "1 1";
    again = run(2);
    EXPECT_EQ(again.reused, 0);
    EXPECT_EQ(starts(), started + 4); // no stops this time
    EXPECT_TRUE(job->join().allConverged());

    // Other part sizes: the old part folders go, the new plan runs.
    prepare(100);
    EXPECT_FALSE(fs::exists(dir.path() / "grid.run/part-003"));
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    EXPECT_EQ(readFile(dir.file("grid.sel")), singleRun());
}

TEST_F(RunnerTest, CancelEndsEveryPhreeqcAndKeepsTheFinishedParts) {
    RunResult result;
    {
        // Part 3 starts at the grid's 95th admitted point; it hangs there.
        const Part& third = job->manifest().parts[2];
        ScopedEnv hang(
            "FAKE_PHREEQC_HANG",
            std::to_string(solutionNumber(outcome.grid, third.range.row, third.range.column)));
        result = run(4, [&](const RunProgress& p) { return p.done < 141; });
    }
    EXPECT_EQ(result.status, RunResult::Status::Cancelled);
    std::vector<pid_t> pids;
    for (const std::string& line : lines(readFile(log)))
        if (line.rfind("start ", 0) == 0)
            pids.push_back(std::atoi(line.c_str() + 6));
    ASSERT_EQ(pids.size(), 4u);
    for (const pid_t pid : pids)
        EXPECT_FALSE(alive(pid)) << pid;
    EXPECT_FALSE(fs::exists(dir.path() / "grid.run/part-003/done"));
    EXPECT_TRUE(fs::exists(dir.path() / "grid.run/part-004/done"));

    // Joined now, the missing part is named; run again, only it runs.
    EXPECT_EQ(job->join().problems.front().rfind("part 3 (47 solutions) was not run", 0), 0u);
    const RunResult again = run(4);
    EXPECT_EQ(again.reused, 141);
    EXPECT_EQ(starts(), 5);
    EXPECT_TRUE(job->join().allConverged());
}

TEST_F(RunnerTest, PhreeqcThatAsksForAFileNameIsEnded) {
    ScopedEnv prompt("FAKE_PHREEQC_PROMPT", "1");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    const JoinReport report = job->join();
    EXPECT_EQ(report.computed, 0);
    ASSERT_EQ(report.problems.size(), 4u);
    EXPECT_NE(report.problems[0].find("PHREEQC asked for a file name"), std::string::npos)
        << report.problems[0];
}

TEST_F(RunnerTest, AFolderPhpegenDidNotMakeIsLeftAlone) {
    fs::remove_all(dir.path() / "grid.run");
    fs::create_directories(dir.path() / "grid.run");
    dir.write("grid.run/notes.txt", "mine");
    PartsOptions options;
    std::string error;
    EXPECT_FALSE(PartsJob::prepare(params, outcome, table, headEnd, options, error));
    EXPECT_EQ(error, "The folder \"" + dir.file("grid.run") +
                         "\" is there and phpegen did not make it (it holds no phpegen-run.txt); "
                         "it is left as it is. Move it away or choose another output name.");
    EXPECT_EQ(readFile(dir.file("grid.run/notes.txt")), "mine");
}

// PHREEQC on a cluster may run under another account of the group than the one that wrote the
// parts: every input of a run gets the permission bits a new output gets, also where an earlier
// version left a private one.
TEST_F(RunnerTest, PartInputsAreReadableAsTheOutputIs) {
    const mode_t previous = ::umask(022);
    struct Restore {
        mode_t mask;
        ~Restore() { ::umask(mask); }
    } restore{previous};
    auto mode = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    fs::permissions(dir.path() / "grid.run/part-001/part.pqi", fs::perms(0600),
                    fs::perm_options::replace);
    fs::remove(dir.file("grid.pqi"));
    RecordingSink sink;
    RunOptions options;
    options.announceDone = false;
    ASSERT_EQ(runGeneration(params, table, headEnd, sink, options).status,
              RunOutcome::Status::Done);
    prepare(50);
    EXPECT_EQ(mode("grid.pqi"), 0644u);
    EXPECT_EQ(mode("grid.run/phpegen-run.txt"), 0644u);
    for (const char* part : {"001", "002", "003", "004"})
        EXPECT_EQ(mode(std::string("grid.run/part-") + part + "/part.pqi"), 0644u) << part;
    // The input of the run after a stop, too.
    ScopedEnv fail("FAKE_PHREEQC_FAIL", "30");
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    EXPECT_EQ(mode("grid.run/part-001/after-30/part.pqi"), 0644u);
}

// ---- Nothing lost between PHREEQC and the join ----

// The join counts each part's rows: results cut short, cut in mid-row, with rows too many,
// missing, or not regular files (a FIFO would block) are named with their part, which the next
// run computes again.
TEST_F(RunnerTest, TheJoinCountsEveryPartsRowsAndTheNextRunMendsThem) {
    const auto cutTo = [&](const std::string& name, std::size_t keep) {
        const std::string text = readFile(dir.file(name));
        dir.write(name, text.substr(0, keep));
    };
    const auto rowsEnd = [&](const std::string& name, int rows) { // header and rows, in bytes
        const std::string text = readFile(dir.file(name));
        std::size_t at = 0;
        for (int i = 0; i <= rows; ++i)
            at = text.find('\n', at) + 1;
        return at;
    };
    const std::string sel = "grid.run/part-002/out.sel";
    struct Case {
        std::string what;
        std::string fail; // FAKE_PHREEQC_FAIL
        std::function<void()> damage;
        std::string says;
    };
    const Case cases[] = {
        {"cut short", "", [&] { cutTo(sel, rowsEnd(sel, 16)); },
         "part 2 (47 solutions): its results are not whole: grid.run/part-002/out.sel holds only "
         "16 of its 47 rows; its rows are left out; the same command with --run-phreeqc runs it "
         "again."},
        {"cut in mid-row", "", [&] { cutTo(sel, rowsEnd(sel, 47) - 5); },
         "out.sel is cut in mid-row after 46 of its 47 rows"},
        {"a row too many", "", [&] { dir.write(sel, readFile(dir.file(sel)) + "1\t2\t3\n"); },
         "out.sel holds 48 rows for its 47 solutions"},
        {"a row lost and another doubled", "",
         [&] {
             auto rows = lines(readFile(dir.file(sel)));
             rows.erase(rows.begin() + 3);
             rows.insert(rows.begin() + 5, rows[5]);
             std::string text;
             for (const std::string& row : rows)
                 text += row + "\n";
             dir.write(sel, text);
         },
         "out.sel holds on line 4 the row of solution 57 where solution 56's belongs"},
        {"missing", "", [&] { fs::remove(dir.path() / sel); }, "out.sel is missing"},
        {"a FIFO", "",
         [&] {
             fs::remove(dir.path() / sel);
             ASSERT_EQ(::mkfifo(dir.file(sel).c_str(), 0600), 0);
         },
         "out.sel is not a regular file"},
        {"its done record a FIFO", "",
         [&] {
             fs::remove(dir.path() / "grid.run/part-002/done");
             ASSERT_EQ(::mkfifo(dir.file("grid.run/part-002/done").c_str(), 0600), 0);
         },
         "part 2 (47 solutions) was not run"},
        // Solution 60 stops part 2 after its first 6 solutions (54 to 59): those are counted.
        {"stopped, cut before the stop", "60", [&] { cutTo(sel, rowsEnd(sel, 4)); },
         "grid.run/part-002/out.sel holds only 4 of its 6 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prepare(50);
        fs::remove_all(dir.path() / "grid.run");
        prepare(50);
        {
            ScopedEnv fail("FAKE_PHREEQC_FAIL", c.fail);
            ASSERT_EQ(run(2).status, RunResult::Status::Done);
        }
        c.damage();
        const JoinReport report = job->join(sums());
        EXPECT_FALSE(report.allConverged());
        EXPECT_EQ(report.computed, 141);
        ASSERT_EQ(report.problems.size(), 1u) << describe(report);
        EXPECT_NE(report.problems[0].find(c.says), std::string::npos) << report.problems[0];
        if (&c == &cases[0]) { // the window names its own menu for a run again
            RunSums window = sums();
            window.runAgain = "PHREEQC \u203A Run PHREEQC";
            const JoinReport named = job->join(window);
            ASSERT_EQ(named.problems.size(), 1u);
            EXPECT_NE(named.problems[0].find("left out; PHREEQC \u203A Run PHREEQC runs it again."),
                      std::string::npos)
                << named.problems[0];
        }
        // Run again: only part 2 runs (and no stop this time).
        const int before = starts();
        ASSERT_EQ(run(2).status, RunResult::Status::Done);
        EXPECT_EQ(starts(), before + 1);
        const JoinReport mended = job->join(sums());
        EXPECT_TRUE(mended.allConverged()) << describe(mended);
        EXPECT_EQ(readFile(dir.file("grid.sel")), singleRun());
    }
}

// Parts run with another PHREEQC or database than the run's (as cluster tasks with different
// settings can) are named and left out: checked against the run's, else against those the
// manifest records, never against most parts; where it records none, the parts must agree.
TEST_F(RunnerTest, PartsOfAnotherPhreeqcOrDatabaseAreNamed) {
    job.reset();
    PartsOptions recorded;
    recorded.partSize = 50;
    recorded.programSum = setup.programSum;
    recorded.databaseSum = setup.databaseSum;
    std::string error;
    job = PartsJob::prepare(params, outcome, table, headEnd, recorded, error);
    ASSERT_TRUE(job) << error;
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    struct Case {
        std::string key, value, says;
    };
    const Case cases[] = {{"phreeqc", "1 1", "another PHREEQC program"},
                          {"database", "2 2", "another database"}};
    const auto changeParts = [&](const Case& c, const std::vector<int>& parts) {
        for (const int part : parts) {
            const std::string done = "grid.run/part-00" + std::to_string(part) + "/done";
            std::string changed;
            for (const std::string& line : lines(readFile(dir.file(done))))
                changed +=
                    (line.rfind(c.key + "\t", 0) == 0 ? c.key + "\t" + c.value : line) + "\n";
            dir.write(done, changed);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Three of four parts run with another: the run's, and the manifest's, still decide.
        changeParts(c, {1, 2, 4});
        for (const RunSums& against : {sums(), RunSums{}}) {
            const JoinReport report = job->join(against);
            EXPECT_EQ(report.computed, 47);
            ASSERT_EQ(report.problems.size(), 3u) << describe(report);
            EXPECT_EQ(report.problems[0].rfind("part 1 (47 solutions) was run with " + c.says, 0),
                      0u)
                << report.problems[0];
        }
        ASSERT_EQ(run(2).status, RunResult::Status::Done); // runs them again
        EXPECT_TRUE(job->join().allConverged());
    }
    // A manifest that records neither (a split that found no PHREEQC): the parts must agree.
    job.reset();
    prepare(50);
    EXPECT_TRUE(job->join().allConverged());
    changeParts(cases[0], {3});
    const JoinReport report = job->join();
    EXPECT_EQ(report.computed, 0);
    ASSERT_EQ(report.problems.size(), 4u) << describe(report);
    EXPECT_NE(report.problems[2].find("another PHREEQC program than other parts, and the run "
                                      "folder records none to choose by"),
              std::string::npos)
        << report.problems[2];
}

// One run at a time on a run folder: a second is refused with the first one's process id.
TEST_F(RunnerTest, TheRunFolderIsLockedWhileARunHasIt) {
    PartsOptions options;
    std::string error;
    EXPECT_FALSE(PartsJob::prepare(params, outcome, table, headEnd, options, error));
    EXPECT_NE(error.find("Another phpegen (process " + std::to_string(::getpid()) +
                         ") is working in the run folder"),
              std::string::npos)
        << error;
    EXPECT_FALSE(joinRunFolder(dir.file("grid.run"), error));
    EXPECT_NE(error.find("is locked"), std::string::npos) << error;
    job.reset();
    EXPECT_TRUE(joinRunFolder(dir.file("grid.run"), error)) << error;
    EXPECT_TRUE(PartsJob::prepare(params, outcome, table, headEnd, options, error)) << error;
}

// A part folder that is a link is never followed: neither when the parts are written nor when a
// run clears it.
TEST_F(RunnerTest, APartFolderThatIsALinkIsRefusedAndWhatItPointsToKept) {
    fs::create_directories(dir.path() / "mine");
    dir.write("mine/keep.txt", "mine");
    const auto linkPart = [&] {
        fs::remove_all(dir.path() / "grid.run/part-002");
        fs::create_directory_symlink(dir.path() / "mine", dir.path() / "grid.run/part-002");
    };
    // After the parts were written, before the run.
    linkPart();
    const RunResult result = run(2);
    EXPECT_EQ(result.status, RunResult::Status::Failed);
    EXPECT_NE(result.error.find("part-002\" is a link, which phpegen does not follow"),
              std::string::npos)
        << result.error;
    EXPECT_EQ(readFile(dir.file("mine/keep.txt")), "mine");
    // When the parts are written.
    job.reset();
    PartsOptions options;
    options.partSize = 50;
    std::string error;
    EXPECT_FALSE(PartsJob::prepare(params, outcome, table, headEnd, options, error));
    EXPECT_NE(error.find("part-002\" is a link, which phpegen does not follow"), std::string::npos)
        << error;
    EXPECT_EQ(readFile(dir.file("mine/keep.txt")), "mine");
    EXPECT_FALSE(fs::exists(dir.path() / "mine/part.pqi"));
}

// Selected output files and joined results that would replace the template, the output, the
// failures file or phpegen's own files in a part are refused before PHREEQC runs.
TEST_F(RunnerTest, ResultsThatWouldReplaceOtherFilesAreRefused) {
    struct Case {
        std::string file;   // the template's -file (line 7)
        std::string output; // the output's name
        std::string says;
    };
    const Case cases[] = {
        {"done", "grid.pqi", "writes to \"done\" (line 7), a name phpegen gives its own files"},
        {"part.pqi", "grid.pqi", "a name phpegen gives its own files"},
        {"screen.txt", "grid.pqi", "a name phpegen gives its own files"},
        {"after-9/x.sel", "grid.pqi", "a name phpegen gives its own files"},
        {"template.pqi", "grid.pqi", "(line 7), the template's name"},
        {"grid.pqi", "grid.pqi", "(line 7), the output's name"},
        {"grid-failures.tsv", "grid.pqi", "the name of the failures file"},
        {"out.sel", "grid.sel", "The joined results would be written to"},
        {"out.sel", "template.txt", "which is the template"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.output);
        std::string tpl = kEightRecords;
        tpl.replace(tpl.find("out.sel"), 7, c.file);
        params.outputPath = dir.file(c.output);
        generate(tpl, c.output == "template.txt" ? "template.sel" : "template.pqi");
        PartsOptions options;
        std::string error;
        EXPECT_FALSE(PartsJob::prepare(params, outcome, table, headEnd, options, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(readFile(dir.file("template.sel")).find("1\t"), std::string::npos);
}

// The files a template reads count in the resume check: a changed included file or database of
// the template's DATABASE line makes every part run again.
TEST_F(RunnerTest, ChangedIncludedFilesAndTemplateDatabasesRunThePartsAgain) {
    const std::string read = dir.write("fe.inc", "# Fe 1\n");
    const std::string cases[] = {
        "Fe test\nSOLUTION 1\npH 7\npe 4\nFe 1\nSELECTED_OUTPUT\n-file out.sel\nINCLUDE$ " + read +
            "\nEND\n",
        "DATABASE " + read +
            "\nSOLUTION 1\npH 7\npe 4\nFe 1\nSELECTED_OUTPUT\n-file out.sel\nEND\n",
    };
    for (const std::string& tpl : cases) {
        SCOPED_TRACE(tpl);
        dir.write("fe.inc", "# Fe 1\n");
        generate(tpl);
        prepare(50);
        ASSERT_EQ(run(2).status, RunResult::Status::Done);
        prepare(50);
        EXPECT_EQ(run(2).reused, 188); // unchanged: taken as it is
        dir.write("fe.inc", "# Fe 2\n");
        prepare(50);
        EXPECT_EQ(run(2).reused, 0);
        EXPECT_TRUE(job->join(sums()).allConverged());
    }
}

// --join writes only where phpegen would: a manifest whose names climb out of the output's folder
// or are absolute is refused before anything is written.
TEST_F(RunnerTest, ManifestNamesOutsideTheRunsFoldersAreRefused) {
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    job.reset();
    const std::string manifest = "grid.run/phpegen-run.txt";
    const std::string good = readFile(dir.file(manifest));
    struct Case {
        std::string from, to;
    };
    const Case cases[] = {{"output\tgrid.pqi", "output\t../victim.sh"},
                          {"output\tgrid.pqi", "output\t" + dir.file("victim.sh")},
                          {"output\tgrid.pqi", "output\tsub/grid.pqi"},
                          {"selected-output\tout.sel", "selected-output\t../../victim.sh"},
                          {"selected-output\tout.sel", "selected-output\t/etc/passwd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        dir.write(manifest, text);
        std::string error;
        EXPECT_FALSE(joinRunFolder(dir.file("grid.run"), error));
        EXPECT_NE(error.find("lies outside the run's folders"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "victim.sh"));
        EXPECT_FALSE(fs::exists(dir.path() / "victim.sh"));
    }
}

// A manifest that lost or changed a line of its plan is refused before anything is joined: its
// parts must follow one another over every point it counts.
TEST_F(RunnerTest, AManifestThatLostALineOfItsPlanIsRefused) {
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    job.reset();
    const std::string manifest = "grid.run/phpegen-run.txt";
    const std::string good = readFile(dir.file(manifest));
    const std::string part2 = good.substr(good.find("part\t2\t"));
    const std::string part2Line = part2.substr(0, part2.find('\n') + 1);
    struct Case {
        std::string from, to, says;
    };
    const Case cases[] = {
        {part2Line, "", "is out of place"},
        {"\t188\n", "\t187\n", "lists parts of 188 points for its 187"},
        {part2Line,
         part2Line.substr(0, part2Line.find("\t", 7)) + "\t48" +
             part2Line.substr(part2Line.find("\t", part2Line.find("\t", 7) + 1)),
         "is out of place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = good;
        text.replace(text.find(c.from), c.from.size(), c.to);
        dir.write(manifest, text);
        std::string error;
        EXPECT_FALSE(joinRunFolder(dir.file("grid.run"), error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(dir.path() / "grid.sel"));
    }
}

// Runs with different outputs in one folder keep their own results, each named after its output.
TEST_F(RunnerTest, EachOutputsResultsAreNamedAfterIt) {
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    EXPECT_EQ(job->join(sums()).joined, (std::vector<std::string>{dir.file("grid.sel")}));
    const std::string first = readFile(dir.file("grid.sel"));
    params.outputPath = dir.file("fe-fine.pqi");
    params.pH_delta = "0.5";
    generate(kEightRecords);
    prepare(50);
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    EXPECT_EQ(job->join(sums()).joined, (std::vector<std::string>{dir.file("fe-fine.sel")}));
    EXPECT_EQ(readFile(dir.file("grid.sel")), first);
    EXPECT_NE(readFile(dir.file("fe-fine.sel")), first);

    EXPECT_EQ(resultsNamesFor("fe-fine.pqi", {"fe.sel", "selected_output_2.sel", "out/x.sel"}),
              (std::vector<std::string>{"fe-fine.sel", "fe-fine-selected_output_2.sel",
                                        "fe-fine-out-x.sel"}));
    EXPECT_EQ(resultsNamesFor("grid", {"fe.sel"}), (std::vector<std::string>{"grid.sel"}));
}

// ---- The run sequence both front ends use ----

namespace {

// A front end that generates as the command line does and records what it was told and asked.
class RecordingSeam final : public PhreeqcRunSeam {
  public:
    RecordingSeam() : PhreeqcRunSeam(table_, headEnd_) {}
    bool replace = true;
    std::vector<std::string> asked;
    std::vector<PhreeqcRunStart> starts;
    int progressCalls = 0;

    RunOutcome writeRunOutput(const RunParameters& params, bool outputAtEnd) override {
        RecordingSink sink;
        RunOptions options;
        options.announceDone = false;
        options.dryRun = outputAtEnd;
        return runGeneration(params, table, headEnd, sink, options);
    }
    bool mayReplaceResults(const std::string& file) override {
        asked.push_back(file);
        return replace;
    }
    void tellStart(const PhreeqcRunStart& start) override { starts.push_back(start); }
    bool tellProgress(const RunProgress&) override {
        ++progressCalls;
        return true;
    }

  private:
    TemplateTable table_;
    HeadEnd headEnd_ = 0;
};

} // namespace

TEST_F(RunnerTest, TheRunSequenceRunsJoinsAndKeepsItsFrontEndsPolicy) {
    job.reset(); // the fixture's run folder is the sequence's now
    PhreeqcRunPolicy policy;
    policy.program = kFake;
    policy.parts.partSize = 50;
    policy.parts.jobs = 2;
    policy.pollMs = 10;
    {
        RecordingSeam seam;
        const PhreeqcRunResult result = runPhreeqc(params, policy, seam);
        ASSERT_EQ(result.status, PhreeqcRunResult::Status::Done) << result.error;
        EXPECT_EQ(result.runFolder, dir.file("grid.run"));
        ASSERT_EQ(seam.starts.size(), 1u);
        EXPECT_EQ(seam.starts[0].parts, 4);
        EXPECT_EQ(seam.starts[0].solutions, 188);
        EXPECT_EQ(result.report.total, 188);
        EXPECT_EQ(result.report.joined, (std::vector<std::string>{dir.file("grid.sel")}));
        EXPECT_TRUE(seam.asked.empty()); // the command line's policy: no question
    }

    // Results another run made beside a new output: asked first; declined, nothing is run.
    params.outputPath = dir.file("other.pqi");
    dir.write("other.sel", "made by hand\n");
    policy.askBeforeReplacing = true;
    {
        RecordingSeam seam;
        seam.replace = false;
        const PhreeqcRunResult result = runPhreeqc(params, policy, seam);
        EXPECT_EQ(result.status, PhreeqcRunResult::Status::Declined);
        EXPECT_EQ(seam.asked, (std::vector<std::string>{dir.file("other.sel")}));
        EXPECT_EQ(readFile(dir.file("other.sel")), "made by hand\n");
        EXPECT_FALSE(fs::exists(dir.file("other.run"))); // no part was written, none run
    }

    // A refinement that cannot be made is told in the front end's words before anything is
    // written.
    params.outputPath = dir.file("fine.pqi");
    policy.refine = 30;
    policy.refineSetting = "Refine";
    {
        RecordingSeam seam;
        const PhreeqcRunResult result = runPhreeqc(params, policy, seam);
        EXPECT_EQ(result.status, PhreeqcRunResult::Status::NotRun);
        EXPECT_EQ(result.error.rfind("With Refine 30 the ", 0), 0u) << result.error;
        EXPECT_TRUE(result.error.ends_with(" PHREEQC was not run.")) << result.error;
        EXPECT_FALSE(fs::exists(dir.file("fine.pqi")));
        EXPECT_FALSE(fs::exists(dir.file("fine.run")));
    }
}
