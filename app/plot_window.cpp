// The command line's pictures drawn with the window's plots, in a program built with the window.
#include "plot_module.h"

#include "diagram_plot.h"
#include "file_name.h"
#include "grid_plot.h"
#include "interrupt_guard.h"
#include "text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>

#include <cstdio>

namespace phpegen {

namespace {

class WindowPlots final : public PlotModule {
  public:
    // A picture is drawn without a window, on the offscreen platform unless another is set.
    std::shared_ptr<void> startApplication(int& argc, char** argv, bool diagram) const override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The platform's start-up notes (such as a missing XDG_RUNTIME_DIR) are no concern of a
        // picture drawn offscreen; keep standard error for the program's own messages.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type == QtCriticalMsg || type == QtFatalMsg)
                    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
            });
        // The diagram is drawn by a widget, which needs the application of widgets.
        std::shared_ptr<QCoreApplication> app;
        if (diagram)
            app = std::make_shared<QApplication>(argc, argv);
        else
            app = std::make_shared<QGuiApplication>(argc, argv);
        qInstallMessageHandler(previous);
        QCoreApplication::setApplicationName("phpegen");
        QCoreApplication::setApplicationVersion(PHPEGEN_VERSION);
        return app;
    }

    bool checkGridImage(const std::string& path, std::string& why) const override {
        QString error;
        if (GridPlot::checkImageName(fromFileBytes(path), &error))
            return true;
        why = error.toStdString();
        return false;
    }

    bool checkDiagramImage(const std::string& path, std::string& why) const override {
        QString error;
        if (DiagramPlot::checkImageName(fromFileBytes(path), &error))
            return true;
        why = error.toStdString();
        return false;
    }

    int plotGrid(const RunParameters& params, const std::string& bytes,
                 bool written) const override {
        const QString path = fromFileBytes(bytes);
        // The same picture and line from the same command on every machine: counts grouped by
        // commas, as the command line's other lines give them, whatever the locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        GridPlot plot(params);
        plot.setWritten(written);
        QString error;
        if (!plot.valid()) {
            for (const QString& message : plot.messages())
                std::fprintf(stderr, "Error: %s\n", message.toStdString().c_str());
            return 1;
        }
        if (InterruptGuard::interrupted()) {
            const bool existed = QFileInfo::exists(path);
            std::fprintf(stderr, "The run was cancelled; nothing was written to %s%s\n",
                         inQuotes(fileBytes(path)).c_str(),
                         existed ? ", which was left as it was." : ".");
            return 1;
        }
        if (!plot.save(path, &error)) {
            std::fprintf(stderr, "Error: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        std::printf("Plotted the grid to %s: %s\n", fileBytes(path).c_str(),
                    plot.title().toStdString().c_str());
        return 0;
    }

    bool saveDiagram(std::shared_ptr<const results::Diagram> diagram, const std::string& path,
                     const DiagramPicture& picture, std::string& why) const override {
        QString error;
        if (DiagramPlot::save(std::move(diagram), picture.eh, fromFileBytes(path), &error,
                              std::nullopt,
                              {.speciesUnderMinerals = picture.speciesUnderMinerals,
                               .solubilityLevels = picture.solubilityLevels,
                               .figure = picture.figure,
                               .samples = picture.samples}))
            return true;
        why = error.toStdString();
        return false;
    }
};

} // namespace

const PlotModule* plotModule() {
    static const WindowPlots plots;
    return &plots;
}

} // namespace phpegen
