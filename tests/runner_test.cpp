// The runner: what a template means for parts, the plan, the process seam, and whole runs with a
// stand-in for PHREEQC (tests/fake_phreeqc.cpp) that stops, crashes, hangs and asks for files as
// PHREEQC can. The exact join with real PHREEQC is tested in phreeqc_test.sh.
#include "child_process.h"
#include "cluster.h"
#include "parts_job.h"
#include "process_pool.h"
#include "refine_job.h"
#include "results_database.h"
#include "results_run.h"
#include "run_folder.h"
#include "small_file.h"
#include "template_check.h"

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

namespace {

const std::string kFake = PHPEGEN_FAKE_PHREEQC;

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line))
        out.push_back(line);
    return out;
}

bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

} // namespace

// ---- What a template means for parts ----

TEST(TemplateCheck, NamesTheSelectedOutputFilesAsPhreeqcDoes) {
    struct Case {
        std::string tail; // after the head's SOLUTION block
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"SELECTED_OUTPUT\n-file fe.sel\nEND\n", {"fe.sel"}},
        {"SELECTED_OUTPUT\nEND\n", {"selected_output_1.sel"}},
        {"selected_output 3\n  -FI   three.sel   # comment\nEND\n", {"three.sel"}},
        {"SELECTED_OUTPUT\nfile plain.sel\nEND\n", {"plain.sel"}},
        {"SELECTED_OUTPUT 2\n-f two.sel; -pH\nUSER_PUNCH\n10 PUNCH 1\nEND\n", {"two.sel"}},
        {"SELECTED_OUTPUT 1\n-file a b.sel\nSELECT_OUT 2\nEND\n",
         {"a b.sel", "selected_output_2.sel"}},
        // Block 1 read again keeps its file; a title line that looks like an option is no option.
        {"SELECTED_OUTPUT\n-file one.sel\nSELECTED_OUTPUT\n-reset false\nTITLE x\n-file "
         "no.sel\nEND\n",
         {"one.sel"}},
        {"SELECTED_OUTPUT\n-file results/fe.sel\nEND\nEND\n# done\n", {"results/fe.sel"}},
        {"SELECTED_OUTPUT\n-filename x.sel\nEND\n", {"selected_output_1.sel"}},
    };
    for (const Case& c : cases) {
        TemplateTable table;
        const std::string tpl = "SOLUTION 1\npH 7\npe 4\n" + c.tail;
        const int records = readRecords(tpl, table).recordCount;
        const PartsTemplate t = inspectTemplate(table, records, 3);
        EXPECT_EQ(t.selectedOutputs, c.names) << c.tail;
        EXPECT_EQ(t.refusal, "") << c.tail;
    }
}

TEST(TemplateCheck, RefusesWhatPartsCannotComputeExactly) {
    struct Case {
        std::string tpl;
        int headEnd;
        std::string says;
    };
    const Case cases[] = {
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\n-file /tmp/fe.sel\nEND\n", 3,
         "writes to \"/tmp/fe.sel\" (line 5), a full path"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\n-file ../fe.sel\nEND\n", 3,
         "outside the folder PHREEQC runs in"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\nSOLUTION 2\nEND\n", 3,
         "a further simulation after END (line 5): its SOLUTION block (line 6)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\nuse solution 4; end\n", 3,
         "further simulation after END"},
        {"SOLUTION 1\npH 7\npe 4\nEND\nSELECTED_OUTPUT\nEND\n", 4, "head holds END (line 4)"},
        // A solution of the tail: computed once by one run, once in every part.
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nSOLUTION 500\npH 7\npe 4\nEND\n", 3,
         "tail holds a SOLUTION block (line 5) of its own, after SELECTED_OUTPUT: every part "
         "would compute it again"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nsolution_spread\npH\n7\nEND\n", 3,
         "tail holds a solution_spread block (line 5)"},
        {"DATABASE phreeqc.dat\nSOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n", 4,
         "names its database by the relative path \"phreeqc.dat\" (line 1)"},
        {"SOLUTION 1\npH 7\npe 4\nINCLUDE$ species.txt\nSELECTED_OUTPUT\nEND\n", 4,
         "includes the file \"species.txt\" by a relative path (line 4)"},
        // Blocks PHREEQC computes once in a simulation: once in every part.
        {"SOLUTION 1\npH 7\npe 4\nEQUILIBRIUM_PHASES 1\nCalcite 0 0\nSELECTED_OUTPUT\nEND\n", 5,
         "The template's EQUILIBRIUM_PHASES block (line 4) is computed once in a simulation"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nMIX 1\n1 0.5\nEND\n", 3,
         "The template's MIX block (line 5)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nreaction 1\nNaCl 1\nEND\n", 3,
         "reaction block (line 5)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nUSE solution 1\nEND\n", 3, "USE block (line 5)"},
        {"SOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nSOLUTION_MODIFY 1\nEND\n", 3,
         "SOLUTION_MODIFY block (line 5)"},
        {"SOLUTION 9\npH 7\nSOLUTION 1\npH 7\npe 4\nSELECTED_OUTPUT\nEND\n", 5,
         "head holds a second SOLUTION block (line 3, after line 1)"},
    };
    for (const Case& c : cases) {
        TemplateTable table;
        const int records = readRecords(c.tpl, table).recordCount;
        const PartsTemplate t = inspectTemplate(table, records, static_cast<HeadEnd>(c.headEnd));
        EXPECT_NE(t.refusal.find(c.says), std::string::npos) << c.tpl << "\n" << t.refusal;
    }
    // Absolute paths for the database and included files are fine.
    TemplateTable table;
    const std::string tpl = "DATABASE /db/phreeqc.dat\nSOLUTION 1\npH 7\npe 4\nINCLUDE$ "
                            "/db/x\nSELECTED_OUTPUT\nEND\n";
    EXPECT_EQ(inspectTemplate(table, readRecords(tpl, table).recordCount, 5).refusal, "");
}

// ---- The plan ----

TEST(PartPlan, PartsAreBalancedAndStartAtTheirPoints) {
    const Grid grid{*Axis::make(0, 14, 0.5).axis, *Axis::make(-20, 20, 1).axis};
    std::vector<std::pair<std::int64_t, std::int64_t>> points; // row, column of each admitted point
    sweepRows(grid, [&](const RowSpan& span) {
        for (std::int64_t i = span.first; i <= span.last; ++i)
            points.emplace_back(span.row, i);
        return true;
    });
    const auto admitted = static_cast<std::int64_t>(points.size());
    for (const std::int64_t size :
         {std::int64_t{1}, std::int64_t{100}, admitted - 1, admitted, admitted * 2}) {
        const auto parts = planParts(grid, admitted, size);
        ASSERT_EQ(static_cast<std::int64_t>(parts.size()), (admitted + size - 1) / size);
        std::int64_t next = 0;
        for (const Part& p : parts) {
            EXPECT_EQ(p.first, next);
            EXPECT_LE(p.count, size);
            EXPECT_GE(p.count, parts.front().count - 1); // as equal as can be
            EXPECT_EQ(p.range.count, p.count);
            EXPECT_EQ(std::make_pair(p.range.row, p.range.column),
                      points[static_cast<std::size_t>(p.first)]);
            next += p.count;
        }
        EXPECT_EQ(next, admitted);
    }
    EXPECT_TRUE(planParts(grid, 0, 100).empty());
    // For processes at once, a multiple of them: none waits for a last part alone.
    EXPECT_EQ(planParts(grid, admitted, 100, 3).size() % 3, 0u);
    EXPECT_LE(planParts(grid, admitted, 100, 3).front().count, 100);
    EXPECT_EQ(planParts(grid, 5, 100, 8).size(), 5u);
}

// The manifest keeps the grid's band exactly, so that --join and a resumed run use the same grid;
// a manifest without a band line (the fixed band, and every older one) reads as the fixed band.
TEST(Manifest, KeepsTheBandExactlyAndReadsOldOnesAsTheFixedBand) {
    TempDir dir;
    Manifest m;
    m.output = "grid.pqi";
    m.band = Band{-1.0, 20.78024434565196, -0.030000000000000027};
    std::string error;
    ASSERT_TRUE(writeManifest(dir.path().string(), m, error)) << error;
    const std::string text = readFile((dir.path() / kManifestName).string());
    EXPECT_NE(text.find("\nband\t-1\t20.78024434565196\t-0.030000000000000027\n"),
              std::string::npos)
        << text;
    auto read = readManifest(dir.path().string(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->band, m.band);
    const auto grid = manifestGrid(*read);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->band, m.band);
    // The fixed band writes no line: the bytes of every manifest before.
    m.band = kFixedBand;
    ASSERT_TRUE(writeManifest(dir.path().string(), m, error)) << error;
    EXPECT_EQ(readFile((dir.path() / kManifestName).string()).find("band"), std::string::npos);
    read = readManifest(dir.path().string(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(manifestGrid(*read)->band, kFixedBand);
    // A band that is no band is refused, naming the line.
    dir.write(kManifestName, "phpegen-run\t1\noutput\tgrid.pqi\nband\t-1\t0\t5\n");
    EXPECT_FALSE(readManifest(dir.path().string(), error));
    EXPECT_NE(error.find("\"band\t-1\t0\t5\""), std::string::npos) << error;
}

// The manifest keeps the temperature of the template's head exactly, for results without a temp
// column; an older manifest has none, and one below absolute zero is refused.
TEST(Manifest, KeepsTheTemperatureOfTheRun) {
    TempDir dir;
    Manifest m;
    m.output = "grid.pqi";
    std::string error;
    for (const std::optional<double> celsius :
         {std::optional<double>(90.125), std::optional<double>()}) {
        m.temperature = celsius;
        ASSERT_TRUE(writeManifest(dir.path().string(), m, error)) << error;
        const auto read = readManifest(dir.path().string(), error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->temperature, celsius);
    }
    dir.write(kManifestName, "phpegen-run\t1\noutput\tgrid.pqi\ntemperature\t-300\n");
    EXPECT_FALSE(readManifest(dir.path().string(), error));
    EXPECT_NE(error.find("\"temperature\t-300\""), std::string::npos) << error;
}

// A refined run's manifest keeps its levels and starting grid, through which the results beside
// it are known as refined on the finest grid; a level's keeps its points, which make its grid
// limited to them, and points out of order or off the grid make no grid.
TEST(Manifest, KeepsARefinedRunsLevelsAndALevelsPoints) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "grid.run");
    const std::string top = (dir.path() / "grid.run").string();
    Manifest m;
    m.output = "grid.pqi";
    m.selectedOutputs = {"fe.sel"};
    m.ranges.pH_delta = "0.25";
    m.ranges.pe_delta = "0.25";
    m.refineLevels = 2;
    m.refineStart.pH_delta = "1";
    m.refineStart.pe_delta = "1";
    m.finestGrid = true;
    // Split for a cluster: what --join writes the next levels with.
    m.templateSum = "3590199850 680";
    m.scheduler = "slurm";
    m.submit = true;
    m.partTimeout = 600;
    std::string error;
    ASSERT_TRUE(writeManifest(top, m, error)) << error;
    EXPECT_NE(readFile((dir.path() / "grid.run" / kManifestName).string())
                  .find("\nrefine\t2\t2\t12\t1\t-4\t16\t1\n"),
              std::string::npos);
    auto read = readManifest(top, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->refineLevels, 2);
    EXPECT_EQ(read->refineStart.pH_delta, "1");
    EXPECT_TRUE(read->finestGrid);
    EXPECT_EQ(read->templateSum, "3590199850 680");
    EXPECT_EQ(read->scheduler, "slurm");
    EXPECT_TRUE(read->submit);
    EXPECT_EQ(read->partTimeout, 600);
    const ResultsRun run = findResultsRun(dir.write("grid.sel", "soln\tpH\tpe\n"));
    EXPECT_EQ(run.refineLevels, 2);
    ASSERT_TRUE(run.grid);
    EXPECT_EQ(run.grid->pH.count(), 41);
    EXPECT_FALSE(run.grid->segments);

    Manifest level = m;
    level.refineLevels = 0;
    level.segments = {{0, 3, 5}, {2, 0, 0}, {2, 4, 40}};
    const std::string folder = refineLevelFolder(top, 1);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writeManifest(folder, level, error)) << error;
    read = readManifest(folder, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->segments, level.segments);
    auto grid = manifestGrid(*read);
    ASSERT_TRUE(grid);
    ASSERT_TRUE(grid->segments);
    EXPECT_EQ(*grid->segments, level.segments);
    EXPECT_EQ(solutionNumber(*grid, 2, 4), 2 * 41 + 5);
    for (const std::vector<Segment>& bad :
         {std::vector<Segment>{{2, 0, 0}, {0, 3, 5}}, std::vector<Segment>{{0, 3, 5}, {0, 5, 6}},
          std::vector<Segment>{{0, 3, 41}}, std::vector<Segment>{{81, 0, 0}}}) {
        read->segments = bad;
        EXPECT_FALSE(manifestGrid(*read));
    }
    dir.write("grid.run/level-1/" + std::string(kManifestName),
              "phpegen-run\t1\noutput\tgrid.pqi\nsegment\t1\t5\t4\n");
    EXPECT_FALSE(readManifest(folder, error));
}

// Refinement halves both steps exactly, as decimals; minimum and maximum stay as typed.
TEST(RefinedRanges, HalveTheStepsExactly) {
    const struct {
        const char* step;
        int times;
        const char* halved;
    } cases[] = {{"0.8", 4, "0.05"}, {"1", 3, "0.125"},  {"2", 1, "1"},
                 {"300", 2, "75"},   {"5E2", 1, "250"},  {"0.001", 1, "0.0005"},
                 {"0.5", 0, "0.5"},  {"1.6", 6, "0.025"}};
    for (const auto& c : cases) {
        RunParameters start;
        start.pH_min = "0";
        start.pH_max = "3000";
        start.pH_delta = c.step;
        start.pe_min = "-20";
        start.pe_max = "20";
        start.pe_delta = "4";
        std::string error;
        const auto finest = refinedRanges(start, c.times, error);
        ASSERT_TRUE(finest) << c.step << ": " << error;
        EXPECT_EQ(finest->pH_delta, c.halved) << c.step << " halved " << c.times << " times";
        EXPECT_EQ(finest->pH_min, "0");
        EXPECT_EQ(finest->pe_max, "20");
    }
    // A finest grid that PHREEQC cannot number is refused, naming the steps.
    RunParameters start;
    start.pH_min = "0";
    start.pH_max = "3000";
    start.pH_delta = "1.6";
    std::string error;
    EXPECT_FALSE(refinedRanges(start, 10, error));
    EXPECT_NE(error.find("With --refine 10 the finest grid (pH step 0.0015625, pe step "
                         "0.0009765625) cannot be made: "),
              std::string::npos)
        << error;
}

// A small file is read whole, a larger one up to the limit, in the bytes it holds: the limit
// only bounds what is read.
TEST(SmallFile, ReadsTheFileUpToTheLimit) {
    TempDir dir;
    std::string bytes;
    for (int i = 0; bytes.size() < 200000; ++i)
        bytes += std::to_string(i) + (i % 7 == 0 ? std::string("\0\r\n", 3) : "\t");
    const std::string path = dir.file("small.txt");
    std::string error;
    ASSERT_TRUE(writeSmallFile(path, bytes, error)) << error;
    EXPECT_EQ(readSmallFile(path, std::size_t{256} << 20), bytes);
    EXPECT_EQ(readSmallFile(path, bytes.size()), bytes);
    EXPECT_EQ(readSmallFile(path, 100001), bytes.substr(0, 100001));
    ASSERT_TRUE(writeSmallFile(path, "", error)) << error;
    EXPECT_EQ(readSmallFile(path), "");
    EXPECT_FALSE(readSmallFile(dir.file("none.txt")));
}

TEST(Checksum, IsWhatCksumPrints) {
    Checksum empty;
    EXPECT_EQ(empty.text(), "4294967295 0");
    Checksum hello;
    hello.add("hello ", 6);
    hello.add("world\n", 6);
    EXPECT_EQ(hello.text(), "3733384285 12");
}

TEST(ShellQuote, KeepsEveryCharacterLiteral) {
    EXPECT_EQ(shellQuote("a b"), "'a b'");
    EXPECT_EQ(shellQuote("it's $HOME `x`"), "'it'\\''s $HOME `x`'");
}

// ---- The process seam ----

TEST(Process, RunsInItsFolderWithEmptyInputDefaultSignalsAndItsScreenInAFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "work dir");
    const std::string probe = dir.file("probe.txt");
    ScopedEnv p("FAKE_PHREEQC_PROBE", probe);
    ScopedEnv code("FAKE_PHREEQC_EXIT", "3");
    // The batch program ignores SIGPIPE; PHREEQC must not inherit that.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    std::string error;
    auto process = systemProcessOps().start(
        {kFake, {"in put.pqi", "$HOME;`x`"}, dir.file("work dir"), dir.file("screen.txt")}, error);
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_TRUE(process) << error;
    const ExitInfo exit = process->wait();
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.code, 3);
    EXPECT_EQ(exit.text(), "exit status 3");
    EXPECT_EQ(readFile(probe), "cwd " + dir.file("work dir") +
                                   "\narg in put.pqi\narg $HOME;`x`\nstdin empty\n"
                                   "SIGPIPE default\nSIGINT default\npgrp own\n");
    EXPECT_EQ(readFile(dir.file("screen.txt")), "to standard output\nto standard error\n");
}

TEST(Process, TellsCrashesKillsAndWhatCannotStart) {
    TempDir dir;
    dir.write("in.pqi", "SOLUTION 1\npH 7\npe 4\nSOLUTION 2\npH 8\npe 4\n");
    std::string error;
    {
        ScopedEnv crash("FAKE_PHREEQC_CRASH", "2");
        auto process = systemProcessOps().start(
            {kFake, {"in.pqi", "out.txt"}, dir.path().string(), dir.file("screen.txt")}, error);
        ASSERT_TRUE(process) << error;
        const ExitInfo exit = process->wait();
        EXPECT_TRUE(exit.signalled);
        EXPECT_EQ(exit.code, SIGABRT);
        EXPECT_EQ(exit.text().rfind("signal 6", 0), 0u) << exit.text();
    }
    {
        ScopedEnv hang("FAKE_PHREEQC_HANG", "1");
        auto process = systemProcessOps().start(
            {kFake, {"in.pqi", "out.txt"}, dir.path().string(), dir.file("screen.txt")}, error);
        ASSERT_TRUE(process) << error;
        ExitInfo exit;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(process->finished(exit));
        process->kill();
        exit = process->wait();
        EXPECT_TRUE(exit.signalled);
        EXPECT_EQ(exit.code, SIGKILL);
    }
    EXPECT_FALSE(systemProcessOps().start(
        {dir.file("no-such-program"), {}, dir.path().string(), dir.file("s.txt")}, error));
    EXPECT_EQ(error,
              "cannot start \"" + dir.file("no-such-program") + "\": No such file or directory");
    EXPECT_FALSE(
        systemProcessOps().start({kFake, {}, dir.file("nowhere"), dir.file("s.txt")}, error));
    EXPECT_EQ(error,
              "cannot enter the folder \"" + dir.file("nowhere") + "\": No such file or directory");
}

#if defined(__linux__)
TEST(Process, EndsWithTheProcessThatStartedIt) {
    TempDir dir;
    dir.write("in.pqi", "SOLUTION 1\npH 7\npe 4\n");
    const std::string log = dir.file("log.txt");
    ScopedEnv logEnv("FAKE_PHREEQC_LOG", log);
    ScopedEnv hang("FAKE_PHREEQC_HANG", "1");
    const pid_t starter = ::fork();
    if (starter == 0) {
        std::string error;
        auto process = systemProcessOps().start(
            {kFake, {"in.pqi", "out.txt"}, dir.path().string(), dir.file("screen.txt")}, error);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        ::_exit(0);
    }
    // Wait for the stand-in to start, then kill its starter as a user would kill phpegen.
    pid_t child = 0;
    for (int i = 0; i < 500 && child == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto text = readFile(log);
        if (text.rfind("start ", 0) == 0)
            child = std::atoi(text.c_str() + 6);
    }
    ASSERT_GT(child, 0);
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    for (int i = 0; i < 500 && alive(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive(child));
}
#endif

TEST(FindPhreeqc, MissingOrUnusableProgramsAndDatabasesAreNamed) {
    TempDir dir;
    dir.write("plain.txt", "not a program");
    ScopedEnv noProgram("PHREEQC", "");
    ScopedEnv noDatabase("PHREEQC_DATABASE", "");
    ScopedEnv path("PATH", dir.path().string());
    std::string error;
    EXPECT_FALSE(findPhreeqc("", "", error, "--phreeqc", "--database", dir.path().string()));
    EXPECT_EQ(error, "Cannot run PHREEQC \"phreeqc\" (from the default): not found in PATH, nor "
                     "in .local/phreeqc, where scripts/phreeqc.sh builds it. Give the PHREEQC "
                     "program with --phreeqc or in the PHREEQC environment variable.");
    EXPECT_FALSE(findPhreeqc(dir.file("plain.txt"), "", error));
    EXPECT_NE(error.find("not executable"), std::string::npos) << error;
    EXPECT_FALSE(findPhreeqc(dir.path().string() + "/", "", error));
    EXPECT_NE(error.find("not a file"), std::string::npos) << error;
    EXPECT_FALSE(findPhreeqc(kFake, dir.file("none.dat"), error));
    EXPECT_EQ(error, "Cannot read the PHREEQC database \"" + dir.file("none.dat") +
                         "\" (from --database): no such file. Give a database file such as "
                         "phreeqc.dat with --database.");
    {
        ScopedEnv fromEnv("PHREEQC", kFake);
        ScopedEnv dbEnv("PHREEQC_DATABASE", dir.file("plain.txt"));
        const auto setup = findPhreeqc("", "", error);
        ASSERT_TRUE(setup) << error;
        EXPECT_EQ(setup->program, kFake);
        EXPECT_EQ(setup->database, dir.file("plain.txt"));
        EXPECT_EQ(setup->databaseSum, *Checksum::ofFile(dir.file("plain.txt")));
    }
    // The quick check: a program that asks for its database, or fails, is no usable PHREEQC.
    const auto setup = findPhreeqc(kFake, "", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_TRUE(checkPhreeqc(*setup, dir.path().string(), systemProcessOps(), error)) << error;
    {
        ScopedEnv prompt("FAKE_PHREEQC_PROMPT", "1");
        EXPECT_FALSE(checkPhreeqc(*setup, dir.path().string(), systemProcessOps(), error));
        EXPECT_NE(error.find("could not open its database: none was given"), std::string::npos)
            << error;
    }
    {
        ScopedEnv failing("FAKE_PHREEQC_ERROR", "1");
        EXPECT_FALSE(checkPhreeqc(*setup, dir.path().string(), systemProcessOps(), error));
        EXPECT_NE(error.find("failed a run of one END (exit status 2: ERROR: Unknown input"),
                  std::string::npos)
            << error;
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plain.txt"})); // no check folder left
}

// ---- Whole runs with the stand-in ----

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
// settings can) are named and left out.
TEST_F(RunnerTest, PartsOfAnotherPhreeqcOrDatabaseAreNamed) {
    ASSERT_EQ(run(2).status, RunResult::Status::Done);
    struct Case {
        std::string key, value, says;
    };
    const Case cases[] = {{"phreeqc", "1 1", "another PHREEQC program"},
                          {"database", "2 2", "another database"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string done = "grid.run/part-003/done";
        const std::string before = readFile(dir.file(done));
        std::string changed;
        for (const std::string& line : lines(before))
            changed += (line.rfind(c.key + "\t", 0) == 0 ? c.key + "\t" + c.value : line) + "\n";
        dir.write(done, changed);
        // The run's own, and (for a join on its own) those of most parts.
        for (const RunSums& against : {sums(), RunSums{}}) {
            const JoinReport report = job->join(against);
            EXPECT_EQ(report.computed, 141);
            ASSERT_EQ(report.problems.size(), 1u) << describe(report);
            EXPECT_EQ(report.problems[0].rfind("part 3 (47 solutions) was run with " + c.says, 0),
                      0u)
                << report.problems[0];
        }
        dir.write(done, before);
        EXPECT_TRUE(job->join(sums()).allConverged());
    }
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

namespace phpegen::runner {
namespace {

// Neither given nor in the environment: phreeqc from PATH, else the one scripts/phreeqc.sh built
// in the checkout phpegen's program lies in (found from any folder below it); the database is
// then the phreeqc.dat beside that PHREEQC (its layout) or in the folder above (the release's
// src/phreeqc), unless PHREEQC_DATABASE names one.
TEST(FindPhreeqc, PathThenTheCheckoutsBuildWithItsOwnDatabase) {
    TempDir dir;
    const fs::path local = dir.path() / "checkout" / ".local" / "phreeqc";
    const fs::path from = dir.path() / "checkout" / "build" / "app";
    for (const fs::path& folder :
         {local / "database", from, dir.path() / "bin", dir.path() / "empty",
          dir.path() / "release" / "src", dir.path() / "release" / "database"})
        fs::create_directories(folder);
    for (const fs::path& program : {local / "phreeqc", dir.path() / "bin" / "phreeqc",
                                    dir.path() / "release" / "src" / "phreeqc"})
        fs::copy_file(kFake, program);
    const std::string localDb = dir.write("checkout/.local/phreeqc/database/phreeqc.dat", "A\n");
    const std::string releaseDb = dir.write("release/database/phreeqc.dat", "B\n");
    ScopedEnv noProgram("PHREEQC", "");
    ScopedEnv noDatabase("PHREEQC_DATABASE", "");

    {
        ScopedEnv path("PATH", (dir.path() / "bin").string());
        const NamedFile chosen = chooseProgram("", from.string());
        EXPECT_EQ(chosen.name, (dir.path() / "bin" / "phreeqc").string());
        EXPECT_EQ(chosen.by, NamedBy::Path);
    }
    ScopedEnv path("PATH", (dir.path() / "empty").string());
    EXPECT_EQ(chooseProgram("", from.string()).by, NamedBy::Checkout);
    EXPECT_EQ(chooseProgram("", dir.path().string()).by, NamedBy::Default);
    EXPECT_EQ(checkoutPhreeqc(local.parent_path().parent_path().string()),
              (local / "phreeqc").string());

    std::string error;
    auto setup = findPhreeqc("", "", error, "--phreeqc", "--database", from.string());
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->program, (local / "phreeqc").string());
    EXPECT_EQ(setup->programBy, NamedBy::Checkout);
    EXPECT_EQ(setup->database, localDb);
    EXPECT_EQ(setup->databaseBy, NamedBy::BesidePhreeqc);
    EXPECT_EQ(setup->databaseSum, *Checksum::ofFile(localDb));

    // The release's layout; the environment's database before the one beside PHREEQC.
    const std::string release = (dir.path() / "release" / "src" / "phreeqc").string();
    EXPECT_EQ(databaseBeside(release), releaseDb);
    EXPECT_EQ(chooseDatabase("", release).by, NamedBy::BesidePhreeqc);
    EXPECT_EQ(databaseBeside(kFake), "");
    fs::create_directories(dir.path() / "usr" / "share" / "doc" / "phreeqc" / "database");
    const std::string installedDb = dir.write("usr/share/doc/phreeqc/database/phreeqc.dat", "C\n");
    EXPECT_EQ(databaseBeside((dir.path() / "usr" / "bin" / "phreeqc").string()), installedDb);
    {
        ScopedEnv fromEnv("PHREEQC_DATABASE", releaseDb);
        setup = findPhreeqc("", "", error, "--phreeqc", "--database", from.string());
        ASSERT_TRUE(setup) << error;
        EXPECT_EQ(setup->database, releaseDb);
        EXPECT_EQ(setup->databaseBy, NamedBy::Environment);
    }
    // No database beside the program: PHREEQC's own, as before.
    fs::remove(releaseDb);
    setup = findPhreeqc(release, "", error);
    ASSERT_TRUE(setup) << error;
    EXPECT_EQ(setup->database, "");
    EXPECT_EQ(setup->databaseSum, "none");
}

// The database of a diagram: the one the run used (its manifest, found from the joined results
// beside the run folder, a -file in a folder too), else the one given, else PHREEQC_DATABASE.
TEST(ResultsDatabase, TheRunsOwnThenTheGivenThenTheEnvironment) {
    test::TempDir dir;
    const std::string db = dir.write("mine.dat", "PHASES\n");
    std::filesystem::create_directories(dir.path() / "grid.run");
    std::filesystem::create_directories(dir.path() / "out");
    const std::string sel = dir.write("grid.sel", "soln\tpH\tpe\n"); // joined, after the output
    const std::string other = dir.write("other.sel", "soln\tpH\tpe\n");
    Manifest m;
    m.output = "grid.pqi";
    m.selectedOutputs = {"out/fe.sel"};
    m.database = "mine.dat"; // relative: from the folder of the run's output
    std::string error;
    ASSERT_TRUE(writeManifest((dir.path() / "grid.run").string(), m, error)) << error;

    ::unsetenv("PHREEQC_DATABASE");
    const ResultsRun run = findResultsRun(sel);
    EXPECT_EQ(std::filesystem::path(run.runFolder).filename(), "grid.run");
    DatabaseChoice c = chooseResultsDatabase(sel, "given.dat", "--database");
    EXPECT_TRUE(std::filesystem::equivalent(c.path, db));
    EXPECT_NE(c.from.find("grid.run"), std::string::npos);

    // Results that no run lists: the given one, then the environment's, then none.
    EXPECT_TRUE(findResultsRun(other).runFolder.empty());
    c = chooseResultsDatabase(other, "given.dat", "--database");
    EXPECT_EQ(c.path, "given.dat");
    EXPECT_EQ(c.from, "--database");
    ::setenv("PHREEQC_DATABASE", "env.dat", 1);
    EXPECT_EQ(chooseResultsDatabase(other, "", "--database").path, "env.dat");
    ::unsetenv("PHREEQC_DATABASE");
    EXPECT_EQ(chooseResultsDatabase(other, "", "--database").path, "");

    // Recorded with its checksum: a database changed since is used, with a note.
    m.databaseSum = *Checksum::ofFile(db);
    ASSERT_TRUE(writeManifest((dir.path() / "grid.run").string(), m, error)) << error;
    EXPECT_TRUE(chooseResultsDatabase(sel, "", "--database").notes.empty());
    dir.write("mine.dat", "PHASES\nCalcite\n");
    c = chooseResultsDatabase(sel, "given.dat", "--database");
    EXPECT_TRUE(std::filesystem::equivalent(c.path, db));
    ASSERT_EQ(c.notes.size(), 1u);
    EXPECT_NE(c.notes[0].find("mine.dat\" has changed since the run (recorded in "),
              std::string::npos)
        << c.notes[0];

    // A recorded database that is gone: passed over, with a note.
    std::filesystem::remove(db);
    c = chooseResultsDatabase(sel, "given.dat", "--database");
    EXPECT_EQ(c.path, "given.dat");
    ASSERT_EQ(c.notes.size(), 1u);
    EXPECT_NE(c.notes[0].find("mine.dat"), std::string::npos);
}

} // namespace
} // namespace phpegen::runner
