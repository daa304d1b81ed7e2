// The diagram inside the process (Google Benchmark): reading a selected output file into the
// diagram, and drawing it and saving it as PNG, SVG and PDF, without the program's and Qt's start
// that bench/sections/50-diagram.sh times from outside. The file is $PHPEGEN_DIAGRAM_FIXTURE;
// the map is the predominance of every m_ column with the fields of every si_ column.

#include "diagram.h"
#include "diagram_plot.h"
#include "output_file.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace phpegen;
// The size of the plot measured: a large window's.
constexpr QSize kPlotSize{960, 720};

std::string fixture() {
    const char* path = std::getenv("PHPEGEN_DIAGRAM_FIXTURE");
    return path ? path : "";
}

// The minerals' formulas come from the database PHREEQC_DATABASE names, as on the command line.
results::DiagramRequest request() {
    results::DiagramRequest r;
    r.allMinerals = true;
    if (const char* database = std::getenv("PHREEQC_DATABASE"))
        r.databasePath = database;
    return r;
}

std::shared_ptr<const results::Diagram> load(benchmark::State& state) {
    results::DiagramOutcome out = results::readDiagram(fixture(), request());
    if (!out.diagram) {
        state.SkipWithError(out.error.c_str());
        return nullptr;
    }
    return std::make_shared<const results::Diagram>(std::move(*out.diagram));
}

void BM_Read(benchmark::State& state) {
    for (auto _ : state) {
        const results::DiagramOutcome out = results::readDiagram(fixture(), request());
        if (!out.diagram) {
            state.SkipWithError(out.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(out.diagram->placed);
    }
}

void BM_Draw(benchmark::State& state, const char* format) {
    const auto diagram = load(state);
    for (auto _ : state) {
        if (!diagram)
            break;
        const QByteArray bytes = DiagramPlot::render(diagram, false, QString::fromLatin1(format));
        benchmark::DoNotOptimize(bytes.size());
    }
}

// One step of panning in the window: the view moved by a pixel's worth, the plot drawn again
// and the names placed again for the new view.
void BM_PanReplot(benchmark::State& state) {
    const auto diagram = load(state);
    if (!diagram)
        return;
    DiagramPlot plot;
    plot.setAttribute(Qt::WA_DontShowOnScreen);
    plot.resize(kPlotSize);
    plot.setViewport(QRect(QPoint(0, 0), kPlotSize));
    plot.setDiagram(diagram, false);
    plot.replot();
    double step = plot.xAxis->range().size() / kPlotSize.width();
    for (auto _ : state) {
        plot.xAxis->moveRange(step);
        step = -step;
        plot.replot(QCustomPlot::rpImmediateRefresh);
        benchmark::DoNotOptimize(plot.fieldLabels().size());
    }
}

// What --diagram FILE --minerals all --plot FILE.png does after the program has started.
void BM_ReadDrawSavePng(benchmark::State& state) {
    const std::string out =
        (std::filesystem::temp_directory_path() / "phpegen-diagram-bench.png").string();
    for (auto _ : state) {
        results::DiagramOutcome read = results::readDiagram(fixture(), request());
        if (!read.diagram) {
            state.SkipWithError(read.error.c_str());
            break;
        }
        const auto diagram = std::make_shared<const results::Diagram>(std::move(*read.diagram));
        QString error;
        if (!DiagramPlot::save(diagram, false, QString::fromStdString(out), &error)) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
    }
    std::filesystem::remove(out);
}

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, svg, "svg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Draw, pdf, "pdf")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDrawSavePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanReplot)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (fixture().empty()) {
        std::fprintf(stderr, "phpegen_diagram_bench: set PHPEGEN_DIAGRAM_FIXTURE to a selected "
                             "output file\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
