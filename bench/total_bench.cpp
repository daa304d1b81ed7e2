// The Diagram window's Total slider inside the process (Google Benchmark): one step of it on the
// results of $PHPEGEN_TOTAL_FIXTURE (else $PHPEGEN_DIAGRAM_FIXTURE) with every m_ and si_ column,
// as the window takes it: the diagram at the new total (results::atTotal), drawn again with the
// solubility's lines, and the plot replotted. The steps go up and down a tenth of a decade.
#include "diagram.h"
#include "diagram_plot.h"
#include "solubility.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace phpegen;
// The size of the plot measured: a large window's.
constexpr QSize kPlotSize{960, 720};

std::shared_ptr<const results::Diagram> loadTotals(benchmark::State& state) {
    const char* path = std::getenv("PHPEGEN_TOTAL_FIXTURE");
    if (!path || !*path)
        path = std::getenv("PHPEGEN_DIAGRAM_FIXTURE");
    results::DiagramRequest r;
    r.allMinerals = true;
    if (const char* database = std::getenv("PHREEQC_DATABASE"))
        r.databasePath = database;
    results::DiagramOutcome out = results::readDiagram(path ? path : "", r);
    if (!out.diagram) {
        state.SkipWithError(out.error.c_str());
        return nullptr;
    }
    if (const std::string why = results::solubilityProblem(*out.diagram); !why.empty()) {
        state.SkipWithError(why.c_str());
        return nullptr;
    }
    state.counters["points"] = static_cast<double>(out.diagram->placed);
    return std::make_shared<const results::Diagram>(std::move(*out.diagram));
}

// The diagram at the total alone.
void BM_TotalCompute(benchmark::State& state) {
    const auto read = loadTotals(state);
    if (!read)
        return;
    double logTotal = std::log10(read->totalMax) + 1.0;
    for (auto _ : state) {
        const results::Diagram d = results::atTotal(*read, std::pow(10.0, logTotal));
        benchmark::DoNotOptimize(d.field.data());
        logTotal += logTotal > std::log10(read->totalMax) + 1.0 ? -0.1 : 0.1;
    }
}

// One step of the slider: the diagram at the total, drawn again with the solubility's lines at
// four levels, and replotted.
void BM_TotalSliderStep(benchmark::State& state) {
    const auto read = loadTotals(state);
    if (!read)
        return;
    DiagramPlot plot;
    plot.setAttribute(Qt::WA_DontShowOnScreen);
    plot.resize(kPlotSize);
    plot.setViewport(QRect(QPoint(0, 0), kPlotSize));
    const std::vector<double> levels{-8, -6, -4, -2};
    results::Diagram first = *read;
    first.logSolubility = results::logSolubilities(*read);
    const std::vector<double> logSolubility = first.logSolubility;
    // As the window does: the lines computed once, since they do not change with the total.
    const DrawOptions options{.speciesUnderMinerals = false,
                              .solubilityLevels = levels,
                              .solubilityLines =
                                  std::make_shared<const std::vector<results::SolubilityLine>>(
                                      results::solubilityLines(*read, logSolubility, levels))};
    plot.setDiagram(std::make_shared<const results::Diagram>(std::move(first)), false, options);
    plot.replot();
    const double middle = std::log10(read->totalMax) + 1.0;
    double logTotal = middle;
    for (auto _ : state) {
        logTotal += logTotal > middle ? -0.1 : 0.1;
        results::Diagram d = results::atTotal(*read, std::pow(10.0, logTotal));
        d.logSolubility = logSolubility;
        plot.setDiagram(std::make_shared<const results::Diagram>(std::move(d)), false, options);
        plot.replot(QCustomPlot::rpImmediateRefresh);
        benchmark::DoNotOptimize(plot.fieldLabels().size());
    }
}

BENCHMARK(BM_TotalCompute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalSliderStep)->Unit(benchmark::kMillisecond);

} // namespace
