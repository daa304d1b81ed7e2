// What only a measurement inside the process can show: the engine alone with every byte dropped,
// the checks and counts, and the cost of the progress callback. Whole runs of the real program,
// and its memory, are measured from outside by bench/run.sh.
//
// The template is the bundled example, or the file named by $PHPEGEN_TEMPLATE.

#include "grid.h"
#include "run.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using namespace phpegen;

class QuietSink final : public MessageSink {
  public:
    Button showMessage(const std::string& text, const std::string& title) override {
        if (title == kErrorTitle)
            std::fprintf(stderr, "Error: %s\n", text.c_str());
        return Button::Ok;
    }
};

// No file at all: every byte is counted and dropped.
class DropOps final : public FileOps {
  public:
    std::int64_t bytes = 0;
    std::error_code create(const std::string&, int& handle) override {
        handle = 0;
        return {};
    }
    std::error_code write(int, const char*, std::size_t size) override {
        bytes += static_cast<std::int64_t>(size);
        return {};
    }
    std::error_code flush(int) override { return {}; }
    std::error_code close(int) override { return {}; }
    std::error_code rename(const std::string&, const std::string&) override { return {}; }
    void remove(const std::string&) override {}
};

// pH 0 to 14 and pe -20 to 20 in the given steps.
struct Sweep {
    const char* pH_delta;
    const char* pe_delta;
};
constexpr Sweep kReference{"0.01", "0.02"}; // 1401 x 2001 points, 442 MB of output
// Grids for the counts, a line being a row or a column of the shorter axis.
constexpr Sweep kCountSweeps[] = {
    kReference,           {"0.0001", "0.02"}, // 140001 x 2001: a hundredfold more pH values
    {"0.01", "0.0005"},                       // 1401 x 80001: forty times the pe values
    {"0.0001", "0.005"},                      // 140001 x 8001: more than 10^9 points
    {"0.00035", "0.001"}, // 40001 x 40001: near the largest grid accepted, both axes long
};

RunParameters params(const Sweep& sweep) {
    const char* templ = std::getenv("PHPEGEN_TEMPLATE");
    RunParameters p;
    p.pH_min = "0";
    p.pH_max = "14";
    p.pH_delta = sweep.pH_delta;
    p.pe_min = "-20";
    p.pe_max = "20";
    p.pe_delta = sweep.pe_delta;
    p.templatePath = templ && *templ ? templ : PHPEGEN_EXAMPLE_TEMPLATE;
    p.outputPath = "/nonexistent/never-written.pqi";
    return p;
}

Grid gridOf(const RunParameters& p) {
    QuietSink sink;
    const auto grid = checkRun(p, sink);
    if (!grid)
        throw std::runtime_error("the grid was refused");
    return *grid;
}

// One run of the reference grid into DropOps; fails the benchmark when the run does not finish.
void runDropped(benchmark::State& state, DropOps& drop, const ProgressFn& progress) {
    static TemplateTable table;
    HeadEnd headEnd = 0;
    QuietSink sink;
    RunOptions options;
    options.announceDone = false;
    options.fileOps = &drop;
    options.progress = progress;
    if (runGeneration(params(kReference), table, headEnd, sink, options).status !=
        RunOutcome::Status::Done)
        state.SkipWithError("the run failed");
}

// What a progress display does on each call: look at the clock, and format a line at most ten
// times a second (as the batch program's progress line does).
struct Display {
    std::int64_t calls = 0;
    std::chrono::steady_clock::time_point last{};
    char line[96] = {};
    bool operator()(std::int64_t done, std::int64_t total) {
        ++calls;
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(100)) {
            last = now;
            std::snprintf(line, sizeof line, "\r%lld of %lld grid points (%d%%)",
                          static_cast<long long>(done), static_cast<long long>(total),
                          static_cast<int>(100 * done / total));
        }
        return true;
    }
};

// The engine alone on the reference grid, with and without a progress callback: the whole run
// (checks, template read, sweep, every byte made) with every byte dropped.
void BM_EngineAlone(benchmark::State& state) {
    const bool withProgress = state.range(0) != 0;
    Display display;
    ProgressFn progress;
    if (withProgress)
        progress = [&display](std::int64_t done, std::int64_t total) {
            return display(done, total);
        };
    DropOps drop;
    for (auto _ : state)
        runDropped(state, drop, progress);
    state.SetBytesProcessed(drop.bytes);
    state.SetItemsProcessed(state.iterations() * gridOf(params(kReference)).points());
    if (withProgress)
        state.counters["calls per run"] =
            static_cast<double>(display.calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineAlone)->ArgName("progress")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One call of the progress display alone.
void BM_ProgressCall(benchmark::State& state) {
    Display display;
    std::int64_t done = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(display(++done, std::int64_t{1} << 40));
}
BENCHMARK(BM_ProgressCall);

// The checks of the eight fields, on the reference grid.
void BM_Checks(benchmark::State& state) {
    const RunParameters p = params(kReference);
    QuietSink sink;
    for (auto _ : state)
        benchmark::DoNotOptimize(checkRun(p, sink));
}
BENCHMARK(BM_Checks);

// The counts, on grids from 2.8 million to 1.6 billion points: a constant time per line of the
// shorter axis.
void BM_Count(benchmark::State& state) {
    const Grid grid = gridOf(params(kCountSweeps[state.range(0)]));
    for (auto _ : state)
        benchmark::DoNotOptimize(countGrid(grid));
    const std::int64_t lines = std::min(grid.pH.count(), grid.pe.count());
    state.SetLabel(std::to_string(grid.pH.count()) + " x " + std::to_string(grid.pe.count()) +
                   " = " + std::to_string(grid.points()) + " points");
    state.counters["per line"] =
        benchmark::Counter(static_cast<double>(state.iterations() * lines),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Count)->DenseRange(0, std::size(kCountSweeps) - 1)->Unit(benchmark::kMicrosecond);

// A dry run as --dry-run makes it: the checks, the template read, the counts.
void BM_DryRun(benchmark::State& state) {
    const RunParameters p = params(kCountSweeps[state.range(0)]);
    QuietSink sink;
    RunOptions options;
    options.dryRun = true;
    for (auto _ : state) {
        TemplateTable table;
        HeadEnd headEnd = 0;
        if (runGeneration(p, table, headEnd, sink, options).status != RunOutcome::Status::Done)
            state.SkipWithError("the dry run failed");
    }
}
BENCHMARK(BM_DryRun)->DenseRange(0, std::size(kCountSweeps) - 1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
