// The preview: a window beside Eingabe1 that shows the grid of the current range fields on the
// pe-pH plane, follows every edit, and saves the picture as PNG or SVG.
#pragma once

#include "grid_plot.h"
#include "run.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenuBar;
class QPushButton;

namespace phpegen {

class PreviewWindow : public QWidget {
    Q_OBJECT

  public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // What the window asks of the person in front of it. Each starts with the real dialog; tests
    // put in their own answers.

    // Asks for the image's file name, preset with the last one. No value when cancelled.
    std::function<std::optional<QString>(const QString& preset)> askImageName;
    // Shows an error box owned by the window.
    std::function<void(const QString& text)> showError;

    const GridPlot& plot() const { return plot_; }
    // The bar above the plot: File, and the Window menu the main window adds.
    QMenuBar* menuBar() const { return menuBar_; }
    // The line under the plot that tells what was saved.
    QString statusText() const;
    // The line that tells what a refined run of these fields starts from and its finest grid
    // (empty when Refine is 0).
    QString refineText() const;

  public slots:
    // Takes the six range texts of params and redraws; with a usable template in
    // params.templatePath (a regular file), the title tells the output's size too.
    void setParameters(const phpegen::RunParameters& params);
    // "Save image…": asks for a file name and writes the picture there.
    void saveImage();
    // A run has written the output of params: the title says "written" while the fields stay.
    void markWritten(const phpegen::RunParameters& params);
    // Refine of PHREEQC's settings: with N > 0 the window tells what a refined run starts from
    // (the grid shown) and the size of its finest grid. Takes effect at the next setParameters.
    void setRefine(int times) { refine_ = times; }

  private:
    class Canvas;

    GridPlot plot_;
    Canvas* canvas_ = nullptr;
    QPushButton* save_ = nullptr;
    QMenuBar* menuBar_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* refineLine_ = nullptr;
    int refine_ = 0;
    RunParameters params_;
    QString imageName_ = QStringLiteral("grid.png");
};

} // namespace phpegen
