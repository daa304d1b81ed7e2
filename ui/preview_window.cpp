/*
 * Shows the current range fields as a grid plot in its own top-level window, redraws it on each
 * change of the run parameters, saves it as an image, and describes what a refined run would
 * compute. setParameters rebuilds plot_ from the parameters and the template's output shape, then
 * refreshes the save button and the refine line and repaints the canvas, which paints plot_
 * through a reference. Saving goes through the askImageName and showError function members, which
 * the constructor sets to dialogs and which can be replaced. markWritten marks the plot as written
 * only while the run's grid matches the grid last shown.
 */
#include "preview_window.h"

#include "image_file.h"
#include "refine_job.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace phpegen {

// The canvas paints the window's plot_ through a reference, so a new plot_ from setParameters is
// drawn without rebuilding the widget; as a child it is destroyed with the window.
class PreviewWindow::Canvas : public QWidget {
  public:
    explicit Canvas(const GridPlot& plot, QWidget* parent) : QWidget(parent), plot_(plot) {
        setObjectName(QStringLiteral("plot"));
        setMinimumSize(360, 270);
    }
    QSize sizeHint() const override { return {720, 540}; }

  protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        plot_.paint(painter, rect());
    }

  private:
    const GridPlot& plot_;
};

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Preview"));
    setWindowTitle(QStringLiteral("Preview"));
    // plot_ is already constructed when the body runs, so the canvas's reference points to a live
    // object.
    canvas_ = new Canvas(plot_, this);
    save_ = new QPushButton(QStringLiteral("Save image\u2026"), this);
    save_->setObjectName(QStringLiteral("saveImage"));
    connect(save_, &QPushButton::clicked, this, &PreviewWindow::saveImage);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    menuBar_ = new QMenuBar(this);
    layout->setMenuBar(menuBar_);
    QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
    QAction* save = file->addAction(QStringLiteral("Save &image\u2026"));
    save->setObjectName(QStringLiteral("saveImageAction"));
    // The button and this action both call saveImage, so both paths share its checks and the
    // remembered file name.
    save->setShortcut(QKeySequence::Save);
    connect(save, &QAction::triggered, this, &PreviewWindow::saveImage);
    QAction* close = file->addAction(QStringLiteral("&Close"));
    close->setObjectName(QStringLiteral("close"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);
    layout->addWidget(canvas_, 1);
    refineLine_ = new QLabel(this);
    refineLine_->setObjectName(QStringLiteral("refine"));
    refineLine_->setWordWrap(true);
    refineLine_->hide();
    layout->addWidget(refineLine_);
    layout->addLayout(buttons);

    askImageName = [this](const QString& preset) -> std::optional<QString> {
        const QString name = QFileDialog::getSaveFileName(
            this, QStringLiteral("Save image"), preset, imageFilter(GridPlot::kImageFormats));
        // The dialog returns an empty string when cancelled, which becomes no value.
        if (name.isEmpty())
            return std::nullopt;
        return name;
    };
    showError = [this](const QString& text) {
        QMessageBox::warning(this, QStringLiteral("Error"), text);
    };
    // Starting from default parameters gives plot_, the save button and the refine line a
    // consistent state before any edit.
    setParameters(RunParameters{});
}

void PreviewWindow::setParameters(const RunParameters& params) {
    // The template is read again each time: small, and an edit of it shows at the next change.
    plot_ = GridPlot(params, readOutputShape(params.templatePath));
    params_ = params;
    // saveImage checks the same plot_.valid(), so the disabled button and the early return agree.
    save_->setEnabled(plot_.valid());
    // A refined run starts from the grid shown and ends on its finest grid.
    QString refine;
    // With Refine at 0 or an invalid plot, refine stays empty and the line is hidden below.
    if (refine_ > 0 && plot_.valid()) {
        const QLocale locale;
        std::string why;
        const auto finest = runner::refinedRanges(params, refine_, why, "Refine");
        // With no finest ranges the check stays default, with no grid, so only the error text from
        // refinedRanges can be shown.
        GridCheck check = finest ? checkGrid(*finest) : GridCheck{};
        if (finest && check.grid)
            why = runner::refineSizeProblem(params, refine_, *finest, "Refine");
        // A problem from either step, ranges or size, replaces the description with the reason.
        if (!why.empty()) {
            refine = QStringLiteral("Run PHREEQC with Refine %1: %2")
                         .arg(refine_)
                         .arg(QString::fromStdString(why));
        } else if (check.grid) {
            // The finest grid takes the band of the shown grid, so both counts of admitted points
            // are over the same band.
            check.grid->band = plot_.grid()->band;
            refine = QStringLiteral("Run PHREEQC refines %1 times: it starts from this grid (%2 "
                                    "points in the band) and ends on the finest grid, pH step %3 "
                                    "and pe step %4 (%5 points in the band), computing only "
                                    "where the fields change.")
                         .arg(refine_)
                         .arg(countText(plot_.counts().admitted, locale),
                              QString::fromStdString(finest->pH_delta),
                              QString::fromStdString(finest->pe_delta),
                              countText(countGrid(*check.grid).admitted, locale));
        }
    }
    refineLine_->setText(refine);
    refineLine_->setVisible(!refine.isEmpty());
    canvas_->update();
}

QString PreviewWindow::refineText() const {
    return refineLine_->text();
}

void PreviewWindow::saveImage() {
    if (!plot_.valid())
        return;
    // With askImageName cleared, saving does nothing.
    std::optional<QString> name = askImageName ? askImageName(imageName_) : std::nullopt;
    if (!name)
        return;
    // A name without a suffix gets PNG: "grid" becomes "grid.png", while "plot.svg" is kept as it
    // is.
    if (QFileInfo(*name).suffix().isEmpty())
        *name += QStringLiteral(".png");
    // The name is remembered even when writing fails, so the next dialog starts from it.
    imageName_ = *name;
    QString error;
    // On failure the status text keeps its old value and the error goes to showError, if one is
    // set.
    if (plot_.save(*name, &error))
        status_->setText(QStringLiteral("Saved the image to %1").arg(QFileInfo(*name).fileName()));
    else if (showError)
        showError(error);
    // The tooltip holds the full path, while the text shows only the file name.
    status_->setToolTip(*name);
}

QString PreviewWindow::statusText() const {
    return status_->text();
}

namespace {

// Only the six range values and the template path count, so a run that differs in other settings
// still matches.
bool sameGrid(const RunParameters& a, const RunParameters& b) {
    return a.pH_min == b.pH_min && a.pH_max == b.pH_max && a.pH_delta == b.pH_delta &&
           a.pe_min == b.pe_min && a.pe_max == b.pe_max && a.pe_delta == b.pe_delta &&
           a.templatePath == b.templatePath;
}

} // namespace

void PreviewWindow::markWritten(const RunParameters& params) {
    // A run of a grid other than the one shown leaves the plot unmarked.
    if (!sameGrid(params, params_))
        return;
    plot_.setWritten(true);
    canvas_->update();
}

} // namespace phpegen
