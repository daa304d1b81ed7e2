// The run folder: the plan of the parts, the manifest, the refined ranges, small files, the
// checksum cksum prints and the words of the cluster scripts.
#include "cluster.h"
#include "failures_file.h"
#include "manifest.h"
#include "part_plan.h"
#include "refine_job.h"
#include "results_run.h"
#include "run_folder.h"
#include "small_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace phpegen;
using namespace phpegen::runner;
using namespace phpegen::test;
namespace fs = std::filesystem;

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

// Other axes than pH over pe are kept (version 2, so that an older phpegen refuses the folder
// rather than read it as pe-pH), and the grid of the manifest is on them; the default axes still
// write version 1, and an axis no phpegen writes is refused.
TEST(Manifest, KeepsTheAxesOfTheGrid) {
    TempDir dir;
    Manifest m;
    m.output = "grid.pqi";
    m.ranges.xAxis = "pH";
    m.ranges.yAxis = "log:Fe";
    m.ranges.pe_min = "-6";
    m.ranges.pe_max = "-3";
    m.refineLevels = 1;
    m.refineStart = m.ranges;
    std::string error;
    ASSERT_TRUE(writeManifest(dir.path().string(), m, error)) << error;
    const std::string text = readFile((dir.path() / kManifestName).string());
    EXPECT_EQ(text.rfind("phpegen-run\t2\n", 0), 0u) << text;
    EXPECT_NE(text.find("\naxes\tpH\tlog:Fe\n"), std::string::npos) << text;
    const auto read = readManifest(dir.path().string(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->refineStart.yAxis, "log:Fe");
    const auto grid = manifestGrid(*read);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->axes.y, (AxisName{Quantity::LogTotal, "Fe"}));
    EXPECT_EQ(grid->pe.count(), 4);

    m.ranges = RunParameters{};
    m.refineLevels = 0;
    ASSERT_TRUE(writeManifest(dir.path().string(), m, error)) << error;
    EXPECT_EQ(readFile((dir.path() / kManifestName).string()).find("\naxes\t"), std::string::npos);

    dir.write(kManifestName, "phpegen-run\t2\noutput\tgrid.pqi\naxes\tpH\tEh\n");
    EXPECT_FALSE(readManifest(dir.path().string(), error));
    EXPECT_NE(error.find("\"axes\tpH\tEh\""), std::string::npos) << error;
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
    // What a join checks the run against.
    m.runId = newRunId();
    m.programSum = "3063254498 3319776";
    m.reads = {{"/data/fe.inc", "1 20"}, {"/data/gone.inc", "missing"}};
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
    EXPECT_EQ(read->runId, m.runId);
    EXPECT_NE(newRunId(), m.runId);
    EXPECT_EQ(read->programSum, m.programSum);
    ASSERT_EQ(read->reads.size(), 2u);
    EXPECT_EQ(read->reads[1].path, "/data/gone.inc");
    EXPECT_EQ(read->reads[1].sum, "missing");
    EXPECT_EQ(read->level, 0);
    // Results the run folder did not write are not drawn with it; those it joined are.
    const std::string results = dir.write("grid.sel", "soln\tpH\tpe\n");
    const ResultsRun other = findResultsRun(results);
    EXPECT_TRUE(other.runFolder.empty());
    ASSERT_EQ(other.notes.size(), 1u);
    EXPECT_NE(other.notes[0].find("beside the results did not write them"), std::string::npos);
    ASSERT_TRUE(recordResults(top, {results}, error)) << error;
    const ResultsRun run = findResultsRun(results);
    EXPECT_EQ(run.refineLevels, 2);
    ASSERT_TRUE(run.grid);
    EXPECT_EQ(run.grid->pH.count(), 41);
    EXPECT_FALSE(run.grid->segments);

    Manifest level = m;
    level.refineLevels = 0;
    level.segments = {{0, 3, 5}, {2, 0, 0}, {2, 4, 40}};
    level.level = 3;
    level.round = 2;
    const std::string folder = refineLevelFolder(top, 1);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writeManifest(folder, level, error)) << error;
    read = readManifest(folder, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->segments, level.segments);
    EXPECT_EQ(std::make_pair(read->level, read->round), std::make_pair(3, 2));
    EXPECT_EQ(read->runId, m.runId);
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

// The failures file names the grid's axes in its first line and reads back whatever they are.
TEST(FailuresFile, NamesTheAxesAndReadsBack) {
    TempDir dir;
    const std::vector<Failure> failures{{861, 12, 125, "ERROR: C(4) has not converged.\tTotal"}};
    const std::pair<AxisNames, const char*> cases[] = {
        {AxisNames{}, "solution\tpH\tpe\terror\n"},
        {AxisNames{{Quantity::PH, {}}, {Quantity::Temp, {}}}, "solution\tpH\ttemp\terror\n"},
        {AxisNames{{Quantity::PH, {}}, {Quantity::LogTotal, "Fe"}},
         "solution\tpH\tlog:Fe\terror\n"},
    };
    for (const auto& [axes, names] : cases) {
        const std::string text = failuresText(failures, axes);
        EXPECT_EQ(text.rfind(names, 0), 0u) << text;
        std::string error;
        ASSERT_TRUE(writeSmallFile(dir.file("f.tsv"), text, error)) << error;
        const auto read = readFailures(dir.file("f.tsv"), error);
        ASSERT_TRUE(read) << error;
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ((*read)[0].pe, 125);
        EXPECT_EQ((*read)[0].error, failures[0].error);
    }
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
