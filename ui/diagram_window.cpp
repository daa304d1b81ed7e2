/*
 * Shows a chemical diagram read from a selected-output results file, with the choices for it in a
 * side panel and the picture in a DiagramPlot. openFile reads the file's heading and fillChoices
 * turns its columns into the map, column, species and mineral choices. reload builds a request
 * from those choices, adds what the run folder and database give, and starts the reading on a
 * BackgroundJob. readingEnded keeps the result in read_, and showTotals derives diagram_ from it
 * (at a chosen total, with solubility lines) before draw hands it to the plot. filling_ keeps the
 * choices' signals from rereading while they are being filled, rereadWanted_ restarts a cancelled
 * reading with the current choices, and keepView_ keeps the zoom when the same columns come back.
 */
#include "diagram_window.h"

#include "figure_panel.h"
#include "samples.h"

#include "background_job.h"
#include "chemical_name.h"
#include "diagram_boundaries.h"
#include "diagram_plot.h"
#include "file_name.h"
#include "image_file.h"
#include "phreeqc_settings.h"
#include "results_database.h"
#include "results_run.h"
#include "total_controls.h"
#include "work_progress.h"

#include <QAction>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

namespace phpegen {

namespace {

using Map = results::DiagramRequest::Map;

// Converts with QString::fromStdString, so the bytes are read as UTF-8.
QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// A list whose rows are ticked, not selected; fillChoices stores each row's column key under
// Qt::UserRole.
QListWidget* checkList(const QString& name, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(name);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    return list;
}

// Returns the Qt::UserRole keys of the ticked rows in list order; the result is empty when nothing
// is ticked.
std::vector<std::string> checkedKeys(const QListWidget* list) {
    std::vector<std::string> keys;
    for (int r = 0; r < list->count(); ++r) {
        const QListWidgetItem* item = list->item(r);
        if (item->checkState() == Qt::Checked)
            keys.push_back(item->data(Qt::UserRole).toString().toStdString());
    }
    return keys;
}

// The kind of map chosen, from the chosen item's data.
Map mapOf(const QComboBox* map) {
    return map->currentData().value<Map>();
}

// Whether a map shows one column (chosen with its scale) rather than compares species.
bool showsColumn(Map map) {
    switch (map) {
    case Map::Predominance:
        return false;
    case Map::Column:
        return true;
    }
    // Reached only for a value outside the two cases above.
    return false;
}

// Whether a request leaves the map nothing to show: predominance among no species.
bool nothingToShow(const results::DiagramRequest& r) {
    switch (r.map) {
    case Map::Predominance:
        return r.species.empty();
    case Map::Column:
        // A column map always has its column to show, whatever is ticked.
        return false;
    }
    return false;
}

} // namespace

DiagramWindow::DiagramWindow(QWidget* parent) : QMainWindow(parent, Qt::Window) {
    setObjectName(QStringLiteral("Diagram"));
    setWindowTitle(QStringLiteral("Diagram"));

    plot_ = new DiagramPlot(this);
    // Small enough that the window fits beside the main window on a common screen.
    plot_->setMinimumSize(320, 260);
    connect(plot_, &DiagramPlot::hovered, this, [this](const QString& t) {
        // The hover text whole: the status on the right gives way (its notes are in its tooltip).
        hover_->setMinimumWidth(t.isEmpty() ? 0 : hover_->fontMetrics().horizontalAdvance(t) + 8);
        hover_->setText(t);
    });

    // The choices, beside the diagram.
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("choices"));
    auto* form = new QFormLayout;
    map_ = new QComboBox(panel);
    map_->setObjectName(QStringLiteral("map"));
    // Each item carries its Map value as data: mapOf reads it back and fillChoices finds the item
    // by it with findData.
    map_->addItem(QStringLiteral("Predominance"), QVariant::fromValue(Map::Predominance));
    map_->addItem(QStringLiteral("Column"), QVariant::fromValue(Map::Column));
    form->addRow(QStringLiteral("&Map:"), map_);
    column_ = new QComboBox(panel);
    column_->setObjectName(QStringLiteral("column"));
    form->addRow(QStringLiteral("C&olumn:"), column_);
    scale_ = new QComboBox(panel);
    scale_->setObjectName(QStringLiteral("scale"));
    // The order matters: request reads index 1 as linear and 2 as log10, and index 0 leaves the
    // request's default scale.
    scale_->addItems(
        {QStringLiteral("Automatic"), QStringLiteral("Linear"), QStringLiteral("log10")});
    scale_->setToolTip(QStringLiteral("Automatic: log10 for molalities (m_), linear otherwise"));
    form->addRow(QStringLiteral("Sc&ale:"), scale_);
    pe_ = new QRadioButton(QStringLiteral("&pe"), panel);
    pe_->setObjectName(QStringLiteral("axisPe"));
    eh_ = new QRadioButton(QStringLiteral("&Eh (V)"), panel);
    eh_->setObjectName(QStringLiteral("axisEh"));
    // Both buttons share one parent, so they exclude each other; toggling only redraws, as the
    // request carries no axis.
    pe_->setChecked(true);
    auto* axis = new QHBoxLayout;
    axis->addWidget(pe_);
    axis->addWidget(eh_);
    axis->addStretch();
    form->addRow(QStringLiteral("Axis:"), axis);
    element_ = new QLineEdit(panel);
    element_->setObjectName(QStringLiteral("element"));
    element_->setPlaceholderText(QStringLiteral("shared by the species"));
    element_->setToolTip(QStringLiteral(
        "The element the diagram is of: species count their atoms of it, minerals their "
        "saturation index per atom. Empty: the one the species share (H and O left out)."));
    form->addRow(QStringLiteral("E&lement:"), element_);
    // fillChoices fills these from the file's m_ and si_ columns.
    species_ = checkList(QStringLiteral("species"), panel);
    minerals_ = checkList(QStringLiteral("minerals"), panel);
    auto* reset = new QPushButton(QStringLiteral("&Reset view"), panel);
    reset->setObjectName(QStringLiteral("resetView"));
    connect(reset, &QPushButton::clicked, plot_, &DiagramPlot::resetView);
    auto* side = new QVBoxLayout(panel);
    side->addLayout(form);
    side->addWidget(new QLabel(QStringLiteral("Species (predominance):"), panel));
    side->addWidget(species_, 2);
    side->addWidget(new QLabel(QStringLiteral("Mineral fields (SI \u2265 0):"), panel));
    side->addWidget(minerals_, 1);
    speciesUnder_ = new QCheckBox(QStringLiteral("&Species under mineral fields"), panel);
    speciesUnder_->setObjectName(QStringLiteral("speciesUnderMinerals"));
    speciesUnder_->setToolTip(QStringLiteral(
        "Show the aqueous species everywhere, the mineral fields tinted over them, instead of "
        "filling a stable mineral's field with its colour."));
    side->addWidget(speciesUnder_);
    totals_ = new TotalControls(panel);
    // A new total or set of levels redraws from the diagram already read, without reading the file
    // again.
    connect(totals_, &TotalControls::changed, this, &DiagramWindow::showTotals);
    side->addWidget(totals_);
    side->addWidget(reset);
    figure_ = new FigurePanel(panel);
    // Settings are loaded once here and saved back on every change of the panel.
    figure_->setSettings(FigurePanel::load());
    side->addWidget(figure_);
    panel->setFixedWidth(250);

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->addWidget(panel);
    row->addWidget(plot_, 1);
    setCentralWidget(central);

    hover_ = new QLabel(this);
    hover_->setObjectName(QStringLiteral("hover"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    // The hover text takes the stretch on the left; the status sits on the right and, with no
    // minimum width, can shrink to nothing.
    statusBar()->addWidget(hover_, 1);
    statusBar()->addPermanentWidget(status_);
    status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    status_->setMinimumWidth(0);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open = file->addAction(QStringLiteral("&Open\u2026"));
    open->setObjectName(QStringLiteral("open"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &DiagramWindow::open);
    saveImage_ = file->addAction(QStringLiteral("Save &image\u2026"));
    saveImage_->setObjectName(QStringLiteral("saveImage"));
    saveImage_->setShortcut(QKeySequence::Save);
    connect(saveImage_, &QAction::triggered, this, &DiagramWindow::saveImage);
    saveTable_ = file->addAction(QStringLiteral("Save &table\u2026"));
    saveTable_->setObjectName(QStringLiteral("saveTable"));
    saveTable_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(saveTable_, &QAction::triggered, this, &DiagramWindow::saveTable);
    saveBoundaries_ = file->addAction(QStringLiteral("Save &boundaries\u2026"));
    saveBoundaries_->setObjectName(QStringLiteral("saveBoundaries"));
    connect(saveBoundaries_, &QAction::triggered, this, &DiagramWindow::saveBoundaries);
    QAction* samples = file->addAction(QStringLiteral("Add &samples\u2026"));
    samples->setObjectName(QStringLiteral("addSamples"));
    connect(samples, &QAction::triggered, this, &DiagramWindow::addSamples);
    file->addSeparator();
    QAction* close = file->addAction(QStringLiteral("&Close"));
    close->setObjectName(QStringLiteral("close"));
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &QWidget::close);

    // Every choice redraws at once; the axis needs no reading.
    auto reread = [this] {
        // fillChoices changes the combos and adds list items, each of which signals; without this
        // guard each change would start a reading halfway through the fill.
        if (!filling_)
            reload();
    };
    connect(map_, &QComboBox::currentIndexChanged, this, reread);
    connect(column_, &QComboBox::currentIndexChanged, this, reread);
    connect(scale_, &QComboBox::currentIndexChanged, this, reread);
    connect(species_, &QListWidget::itemChanged, this, reread);
    connect(minerals_, &QListWidget::itemChanged, this, reread);
    // editingFinished also fires on losing focus, so the reading is started again only when the
    // element differs from the one the diagram was drawn for; before any diagram the element
    // starts no reading.
    connect(element_, &QLineEdit::editingFinished, this, [this] {
        if (diagram_ && element_->text().trimmed().toStdString() != diagram_->element)
            reload();
    });
    // The Eh axis and species under minerals change only the drawing of diagram_, so these redraw
    // without reading.
    auto redraw = [this] {
        if (diagram_)
            draw();
    };
    connect(eh_, &QRadioButton::toggled, this, redraw);
    // The figure's settings: kept for the user, drawn at once in the view shown.
    plot_->setDiagram(nullptr, false, {.figure = figure_->settings()});
    connect(figure_, &FigurePanel::changed, this, [this] {
        FigurePanel::save(figure_->settings());
        // The view is taken before setDiagram and put back after it, so a change of figure
        // settings keeps the zoom.
        const DiagramPlot::View view = plot_->view();
        DrawOptions options = plot_->options();
        options.figure = figure_->settings();
        plot_->setDiagram(diagram_, eh_->isChecked(), options);
        if (diagram_) {
            plot_->xAxis->setRange(view.x);
            plot_->yAxis->setRange(view.y);
            plot_->replot();
        }
    });
    connect(speciesUnder_, &QCheckBox::toggled, this, redraw);

    // The dialogs and the error box are reached through these members; each use checks that one is
    // set, and an empty name (a dialog cancelled) becomes nullopt.
    askResultsName = [this](const QString& preset) -> std::optional<QString> {
        const QString name =
            QFileDialog::getOpenFileName(this, QStringLiteral("Open selected output"), preset,
                                         QStringLiteral("Selected output (*.sel);;All files (*)"));
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    askSamplesName = [this]() -> std::optional<QString> {
        // Starts in the folder of the results file open now.
        const QString name = QFileDialog::getOpenFileName(
            this, QStringLiteral("Add samples"), QFileInfo(fileName_).absolutePath(),
            QStringLiteral("Samples: name,pH,pe or name,pH,Eh_V (*.csv);;All files (*)"));
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    askSaveName = [this](const QString& title, const QString& preset,
                         const QString& filters) -> std::optional<QString> {
        const QString name = QFileDialog::getSaveFileName(this, title, preset, filters);
        return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    };
    showError = [this](const QString& t) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), t, QMessageBox::Ok, this);
        // Plain text, so an error message holding markup characters is shown as written.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    job_ = new BackgroundJob(this);
    // Every end of a reading, finished, failed or cancelled, comes back through readingEnded.
    connect(job_, &BackgroundJob::finished, this, &DiagramWindow::readingEnded);

    // With no file open this disables every choice and every save action.
    updateEnabled();
    resize(1180, 760);
}

DiagramWindow::~DiagramWindow() {
    // Stops a reading in progress before what it writes to goes.
    delete job_;
}

void DiagramWindow::fillChoices(const results::Heading& heading) {
    filling_ = true;
    // Results of the same template again: its choices stay as they were.
    const bool same = diagram_ && heading.keys == headingKeys_;
    // Kept so the next heading can be compared with this one.
    headingKeys_ = heading.keys;
    // The ticks of both lists, keyed by column name, taken before the lists are cleared so they
    // can be restored below.
    std::map<QString, Qt::CheckState> ticks;
    for (QListWidget* list : {species_, minerals_})
        for (int k = 0; k < list->count(); ++k)
            ticks[list->item(k)->data(Qt::UserRole).toString()] = list->item(k)->checkState();
    const int mapBefore = map_->currentIndex(), columnBefore = column_->currentIndex(),
              scaleBefore = scale_->currentIndex();
    // The view is kept only for the same columns again; readingEnded puts it back once the new
    // reading is shown.
    keepView_.reset();
    if (same)
        keepView_ = plot_->view();
    column_->clear();
    species_->clear();
    minerals_->clear();
    bool molalities = false;
    int firstValue = -1;
    // For keys soln, pH, pe, m_Fe+2, si_Goethite the column combo gets all five, the species list
    // Fe+2 and the mineral list Goethite, and firstValue becomes 3.
    for (const std::string& key : heading.keys) {
        const QString k = text(key);
        column_->addItem(k, k);
        const bool position =
            key == "soln" || key == "pH" || key == "pe" || key == "sim" || key == "state";
        // The default column is the first molality column.
        if (firstValue < 0 && !position && key.rfind("m_", 0) == 0)
            firstValue = column_->count() - 1;
        // m_ columns are species, si_ columns minerals; any other column is offered only as a
        // column to map.
        QListWidget* list = key.rfind("m_", 0) == 0    ? species_
                            : key.rfind("si_", 0) == 0 ? minerals_
                                                       : nullptr;
        if (!list)
            continue;
        // Any molality column makes predominance the default map below.
        molalities = molalities || list == species_;
        auto* item = new QListWidgetItem(text(results::chemicalName(key)), list);
        item->setData(Qt::UserRole, k);
        item->setToolTip(k);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Every species and every mineral: the picture the command line draws by default.
        item->setCheckState(Qt::Checked);
        // Same columns as before: the user's ticks win over the default of all ticked.
        if (same && ticks.count(k))
            item->setCheckState(ticks[k]);
    }
    // A scale chosen for one file's column is not carried to the next file.
    scale_->setCurrentIndex(0);
    // No molality column: the first column that is not one of the position columns; if every
    // column is one, firstValue stays -1 and index 0 is taken.
    if (firstValue < 0) {
        for (int i = 0; i < column_->count(); ++i) {
            const QString k = column_->itemData(i).toString();
            if (k != QLatin1String("soln") && k != QLatin1String("pH") &&
                k != QLatin1String("pe") && k != QLatin1String("sim") &&
                k != QLatin1String("state")) {
                firstValue = i;
                break;
            }
        }
    }
    column_->setCurrentIndex(std::max(0, firstValue));
    map_->setCurrentIndex(
        map_->findData(QVariant::fromValue(molalities ? Map::Predominance : Map::Column)));
    // Valid only because the same keys fill the combos with the same items in the same order.
    if (same) {
        map_->setCurrentIndex(mapBefore);
        column_->setCurrentIndex(columnBefore);
        scale_->setCurrentIndex(scaleBefore);
    }
    // The caller starts the one reading after the fill; openFile does so through reload.
    filling_ = false;
}

results::DiagramRequest DiagramWindow::request() const {
    results::DiagramRequest r;
    r.map = mapOf(map_);
    // Only the part of the request the chosen map uses is filled: the ticked species or the one
    // column.
    switch (r.map) {
    case Map::Predominance:
        r.species = checkedKeys(species_);
        break;
    case Map::Column:
        r.column = column_->currentData().toString().toStdString();
        break;
    }
    // Index 0 (Automatic) leaves r.scale as DiagramRequest sets it.
    if (scale_->currentIndex() == 1)
        r.scale = results::Scale::Linear;
    else if (scale_->currentIndex() == 2)
        r.scale = results::Scale::Log10;
    // Every mineral ticked (the default): every si_ column where the database can give their
    // formulas, drawn without them and said where it cannot.
    r.minerals = checkedKeys(minerals_);
    // With three minerals all ticked the list is emptied and mineralsWhereKnown set; with two of
    // three ticked those two keys are asked for; with none ticked the list is empty and the flag
    // stays off.
    if (minerals_->count() > 0 && r.minerals.size() == std::size_t(minerals_->count())) {
        r.minerals.clear();
        r.mineralsWhereKnown = true;
    }
    // Optional callback; unset, the request keeps its own default.
    if (solutionGrid)
        r.solutionGrid = solutionGrid();
    r.element = element_->text().trimmed().toStdString();
    return r;
}

void DiagramWindow::updateEnabled() {
    const bool open = !fileName_.isEmpty();
    const bool column = showsColumn(mapOf(map_));
    map_->setEnabled(open);
    column_->setEnabled(open && column);
    scale_->setEnabled(open && column);
    // Species matter only to a predominance map, while mineral fields can be asked for with either
    // map.
    species_->setEnabled(open && !column);
    minerals_->setEnabled(open);
    element_->setEnabled(open);
    speciesUnder_->setEnabled(open);
    saveImage_->setEnabled(diagram_ != nullptr);
    saveTable_->setEnabled(diagram_ != nullptr);
    // Boundaries can be saved only for a map that results::showsFields says has fields.
    saveBoundaries_->setEnabled(diagram_ && results::showsFields(diagram_->map));
}

// Returns true when a reading has been started or queued, false when there is nothing to show.
bool DiagramWindow::reload() {
    updateEnabled();
    results::DiagramRequest r = request();
    if (nothingToShow(r)) {
        // The running reading is cancelled first; readingEnded sees rereadWanted_ and calls reload
        // again, which then clears the diagram.
        if (job_->running()) {
            rereadWanted_ = true;
            job_->cancel();
            return false;
        }
        diagram_.reset();
        read_.reset();
        totals_->setResults(nullptr);
        plot_->setDiagram(nullptr, eh_->isChecked());
        status_->setText(QStringLiteral("Choose at least one species."));
        updateEnabled();
        return false;
    }
    // A reading under way gives way to one of the choices as they are now.
    if (job_->running()) {
        // readingEnded will call reload again, which then builds the request from the choices as
        // they are at that time.
        rereadWanted_ = true;
        job_->cancel();
        return true;
    }
    // The minerals' formulas: from the database the run used, the PHREEQC settings' or
    // PHREEQC_DATABASE. Without one the map is drawn without the minerals, and the status says
    // why.
    // The run folder beside the results: the grid asked for and the points that failed.
    const std::size_t notesBefore = r.notes.size();
    // addResultsRun fills r from the run folder beside the results and returns the database it
    // chose, with its notes.
    const runner::DatabaseChoice database =
        runner::addResultsRun(fileBytes(fileName_),
                              {.database = databaseSetting ? databaseSetting() : std::string(),
                               .databaseName = "the PHREEQC settings",
                               .bandDatabase = fileBytes(PhreeqcSettings::load().databaseToUse()),
                               .templatePath = templatePath ? templatePath() : std::string()},
                              r);
    // That the run's database is gone or has changed since, shown with the diagram's notes.
    r.notes.insert(r.notes.begin() + static_cast<std::ptrdiff_t>(notesBefore),
                   database.notes.begin(), database.notes.end());
    r.databaseHint = "Choose it in PHREEQC \u2192 Settings\u2026 of the main window or set the "
                     "PHREEQC_DATABASE environment variable.";
    r.temperatureHint = "open the results beside their run folder, or their template in the main "
                        "window.";
    mineralsWithout_.clear();
    // Only explicitly ticked minerals are dropped here; with all ticked the list is already empty
    // and mineralsWhereKnown lets the reading leave out those without formulas.
    if (database.path.empty() && !r.minerals.empty()) {
        r.minerals.clear();
        mineralsWithout_ = QStringLiteral(
            "Mineral fields need the PHREEQC database for the minerals' formulas: choose it in "
            "PHREEQC \u2192 Settings\u2026 of the main window or set PHREEQC_DATABASE.");
    }
    // A long reading shows its progress and can be cancelled.
    progress_ = std::make_unique<WorkProgress>(this, QStringLiteral("Diagram"), progressDelayMs,
                                               [this] { job_->cancel(); });
    progress_->update(0, QStringLiteral("Reading %1").arg(QFileInfo(fileName_).fileName()));
    // The path and request are captured by value, so choices changed while reading do not alter
    // this reading; they go through rereadWanted_ instead.
    job_->start([this, path = fileBytes(fileName_), r = std::move(r)]() mutable {
        outcome_ = results::readDiagram(path, r, [this](std::uint64_t done, std::uint64_t total) {
            // 250 done of 1000 gives 250 per mille; a total of 0 gives 0.
            const int permille = total > 0 ? static_cast<int>(done * 1000 / total) : 0;
            // Progress is handed to job_->post rather than shown directly; the callback's result
            // tells readDiagram whether to go on, false once the job is cancelled.
            job_->post([this, permille] {
                // readingEnded may already have dropped the progress window when this runs.
                if (progress_)
                    progress_->update(permille);
            });
            return !job_->cancelled();
        });
    });
    return true;
}

void DiagramWindow::readingEnded() {
    // A Cancel pressed while the reading ended cancels it all the same.
    const bool cancelled = progress_ && progress_->wasCanceled();
    progress_.reset();
    // The outcome of the cancelled reading is left unused; if reload starts or queues a new
    // reading, that one will emit readingFinished in turn.
    if (rereadWanted_) {
        rereadWanted_ = false;
        if (!reload())
            emit readingFinished(false);
        return;
    }
    // The outcome is taken out and cleared so the next reading starts from an empty one.
    results::DiagramOutcome outcome = std::move(outcome_);
    outcome_ = {};
    if (cancelled) {
        outcome.diagram.reset();
        outcome.cancelled = true;
    }
    if (!outcome.diagram) {
        // A cancelled reading is not an error: only the status says so.
        if (!outcome.cancelled && showError)
            showError(text(outcome.error));
        status_->setText(outcome.cancelled ? QStringLiteral("Reading was cancelled.")
                                           : QStringLiteral("The file could not be read."));
        diagram_.reset();
        read_.reset();
        totals_->setResults(nullptr);
        plot_->setDiagram(nullptr, eh_->isChecked());
        updateEnabled();
        emit readingFinished(false);
        return;
    }
    // read_ is the diagram as read; the cached solubilities, lines and trace limits below all
    // derive from it, so they are dropped here.
    read_ = std::make_shared<const results::Diagram>(std::move(*outcome.diagram));
    logSolubility_.clear();
    lines_.reset();
    traceLimits_.reset();
    totals_->setResults(read_.get());
    // Sets diagram_ from read_ and draws it.
    showTotals();
    // A re-run's results are shown as the last ones were: zoomed where they were.
    if (keepView_) {
        plot_->xAxis->setRange(keepView_->x);
        plot_->yAxis->setRange(keepView_->y);
        plot_->replot();
        keepView_.reset();
    }
    const results::Diagram& d = *read_;
    const QLocale locale;
    // In an English locale, 1200 rows on 41 pH by 31 pe points read "1,200 rows on 41 × 31 grid
    // points".
    QString summary = QStringLiteral("%1 rows on %2 \u00D7 %3 grid points")
                          .arg(locale.toString(static_cast<qlonglong>(d.placed)),
                               locale.toString(static_cast<qlonglong>(d.pH.count)),
                               locale.toString(static_cast<qlonglong>(d.pe.count)));
    // On a log10 scale, values of 0 or below have no logarithm and stay unpainted: say so.
    if (!results::showsFields(d.map) && d.scale == results::Scale::Log10) {
        // Counts only points that hold a value and whose value is 0 or below.
        std::int64_t noLog = 0;
        for (std::size_t i = 0; i < d.value.size(); ++i)
            noLog += d.present[i] && d.value[i] <= 0.0;
        if (noLog > 0)
            summary +=
                QStringLiteral("; %1 %2 no logarithm (value \u2264 0), left blank")
                    .arg(locale.toString(static_cast<qlonglong>(noLog)),
                         noLog == 1 ? QStringLiteral("point has") : QStringLiteral("points have"));
    }
    QStringList notes;
    for (const std::string& note : d.notes)
        notes << text(note);
    // What leaves a field out is said at once: species absent everywhere, minerals without a
    // database.
    QStringList warnings;
    if (!d.emptySpecies.empty()) {
        QStringList names;
        for (const std::string& name : d.emptySpecies)
            names << text(name);
        warnings << QStringLiteral("%1 %2 0 everywhere")
                        .arg(names.join(QStringLiteral(", ")),
                             names.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    }
    if (d.temperatureAssumed)
        warnings << QStringLiteral("25 \u00B0C assumed: the results give no temperature");
    if (!mineralsWithout_.isEmpty()) {
        warnings << QStringLiteral("no mineral fields without a database");
        notes << mineralsWithout_;
    }
    // The status is the summary, then the warnings after semicolons, then " (notes)" when the
    // tooltip below holds notes.
    status_->setText(summary +
                     (warnings.isEmpty()
                          ? QString()
                          : QStringLiteral("; ") + warnings.join(QStringLiteral("; "))) +
                     (notes.isEmpty() ? QString() : QStringLiteral(" (notes)")));
    status_->setToolTip(notes.join(QLatin1Char('\n')));
    updateEnabled();
    emit readingFinished(true);
}

// Does nothing until a reading has succeeded.
void DiagramWindow::showTotals() {
    if (!read_)
        return;
    const std::optional<double> total = totals_->total();
    const std::vector<double> levels = totals_->levels();
    // Solubilities are computed once per reading, the first time any level is asked for.
    if (!levels.empty() && logSolubility_.empty())
        logSolubility_ = results::logSolubilities(*read_);
    // The lines do not change with the total: drawn again as computed once.
    if (!levels.empty() && (!lines_ || linesLevels_ != levels)) {
        lines_ = std::make_shared<const std::vector<results::SolubilityLine>>(
            results::solubilityLines(*read_, logSolubility_, levels));
        linesLevels_ = levels;
    }
    // Without a total or levels the shown diagram is the one read, shared rather than copied.
    if (!total && levels.empty()) {
        diagram_ = read_;
    } else {
        // Otherwise a copy, taken at the total when one is set, carries the solubilities the lines
        // need.
        results::Diagram d = total ? results::atTotal(*read_, *total) : *read_;
        if (!levels.empty())
            d.logSolubility = logSolubility_;
        diagram_ = std::make_shared<const results::Diagram>(std::move(d));
    }
    // Where the total or a line goes beyond what one run can tell, the status bar says so.
    double highest = total.value_or(0.0);
    for (const double level : levels)
        highest = std::max(highest, std::pow(10.0, level));
    QStringList notes;
    const double run = read_->totalMax;
    // Trace limits are read from the file once per reading, and only when the asked total passes
    // the run's highest finite total.
    if (highest > run && std::isfinite(run)) {
        if (!traceLimits_)
            traceLimits_ = results::readTraceLimits(*read_, fileBytes(fileName_));
        for (const std::string& note : results::limitNotes(*read_, *traceLimits_, highest))
            notes << text(note);
    }
    // Limit notes take the status bar first; otherwise a set total shows the conditions the
    // diagram is drawn at.
    if (!notes.isEmpty())
        statusBar()->showMessage(notes.join(QLatin1Char(' ')));
    else if (total)
        statusBar()->showMessage(text("Drawn at " + results::conditionsOf(*diagram_)));
    else
        statusBar()->clearMessage();
    draw();
}

void DiagramWindow::draw() {
    // The samples are taken from the plot's current options, so a redraw keeps the samples already
    // added.
    plot_->setDiagram(diagram_, eh_->isChecked(),
                      DrawOptions{.speciesUnderMinerals = speciesUnder_->isChecked(),
                                  .solubilityLevels = totals_->levels(),
                                  .solubilityLines = lines_,
                                  .figure = figure_->settings(),
                                  .samples = plot_->options().samples});
}

bool DiagramWindow::reading() const {
    return job_->running();
}

bool DiagramWindow::openFile(const QString& path) {
    std::string error;
    // The heading is read first; on an error fileName_ and the choices stay as they were.
    const results::Heading heading = results::readHeading(fileBytes(path), error);
    if (!error.empty()) {
        if (showError)
            showError(text(error));
        return false;
    }
    fileName_ = path;
    // The file's folder and name: enough to tell two runs' results apart.
    const QFileInfo info(path);
    // For /data/run1/out.sel the title reads "Diagram — run1/out.sel" and the saves default to
    // out.png, out.csv and out-boundaries.csv in /data/run1.
    setWindowTitle(
        QStringLiteral("Diagram \u2014 %1/%2").arg(info.absoluteDir().dirName(), info.fileName()));
    setWindowFilePath(info.absoluteFilePath());
    fillChoices(heading);
    const QString base = QFileInfo(path).completeBaseName();
    const QString dir = QFileInfo(path).absolutePath();
    imageName_ = dir + QLatin1Char('/') + base + QStringLiteral(".png");
    tableName_ = dir + QLatin1Char('/') + base + QStringLiteral(".csv");
    boundariesName_ = dir + QLatin1Char('/') + base + QStringLiteral("-boundaries.csv");
    return reload();
}

bool DiagramWindow::open() {
    // The dialog starts at the file open now.
    const std::optional<QString> name = askResultsName ? askResultsName(fileName_) : std::nullopt;
    return name && openFile(*name);
}

void DiagramWindow::saveAs(const QString& title, const QString& filter, const QString& suffix,
                           QString& lastName, const QString& what, const QString& madeFrom,
                           const std::function<bool(const QString&, QString&)>& write) {
    if (!diagram_)
        return;
    // The dialog starts at the name last used for this kind of save.
    std::optional<QString> name = askSaveName ? askSaveName(title, lastName, filter) : std::nullopt;
    if (!name)
        return;
    // A name typed without a suffix gets the default one: "map" becomes "map.png".
    if (QFileInfo(*name).suffix().isEmpty())
        *name += suffix;
    // Kept even if writing fails, so the next dialog offers the same name.
    lastName = *name;
    QString error;
    // Writing over the results file is refused; the message names the file with madeFrom.
    if (sameFile(*name, fileName_))
        error = QStringLiteral("%1 is the selected output file %2; choose another name.")
                    .arg(inQuotes(*name), madeFrom);
    else if (write(*name, error)) {
        statusBar()->showMessage(
            QStringLiteral("Saved the %1 to %2").arg(what, QDir::toNativeSeparators(*name)), 15000);
        return;
    }
    if (showError)
        showError(error);
}

void DiagramWindow::saveImage() {
    saveAs(QStringLiteral("Save image"), imageFilter(DiagramPlot::kImageFormats),
           QStringLiteral(".png"), imageName_, QStringLiteral("image"),
           QStringLiteral("the diagram is drawn from"),
           [this](const QString& name, QString& error) { return plot_->save(name, &error); });
}

void DiagramWindow::addSamples() {
    if (!diagram_)
        return;
    const std::optional<QString> name = askSamplesName ? askSamplesName() : std::nullopt;
    if (!name)
        return;
    // Eh values in the samples are turned into pe at the diagram's axis temperature.
    const results::SamplesRead read =
        results::readSamples(fileBytes(*name), results::ehPerPe(diagram_->axisTemperature));
    if (!read.error.empty()) {
        if (showError)
            showError(text(read.error));
        return;
    }
    DrawOptions options = plot_->options();
    // New samples replace any drawn before.
    options.samples = read.samples;
    // The view is kept across setDiagram, so adding samples does not change the zoom.
    const DiagramPlot::View view = plot_->view();
    plot_->setDiagram(diagram_, eh_->isChecked(), options);
    plot_->xAxis->setRange(view.x);
    plot_->yAxis->setRange(view.y);
    plot_->replot();
    QStringList said;
    for (const std::string& skipped : read.skipped)
        said << text(skipped);
    // Skipped rows are named after the count, and the message stays for ten seconds.
    statusBar()->showMessage(
        QStringLiteral("%1 samples drawn from %2")
                .arg(read.samples.size())
                .arg(QFileInfo(*name).fileName()) +
            (said.isEmpty() ? QString() : QStringLiteral("; ") + said.join(QStringLiteral(" "))),
        10000);
}

void DiagramWindow::saveTable() {
    saveAs(QStringLiteral("Save table"), QStringLiteral("CSV table (*.csv);;All files (*)"),
           QStringLiteral(".csv"), tableName_, QStringLiteral("table"),
           QStringLiteral("the table is made from"), [this](const QString& name, QString& error) {
               std::string why;
               // The table follows the axis shown and includes the samples drawn on the plot.
               if (results::saveTable(*diagram_, eh_->isChecked(), plot_->options().samples,
                                      fileBytes(name), why))
                   return true;
               error = text(why);
               return false;
           });
}

void DiagramWindow::saveBoundaries() {
    saveAs(QStringLiteral("Save boundaries"), QStringLiteral("CSV table (*.csv);;All files (*)"),
           QStringLiteral(".csv"), boundariesName_, QStringLiteral("boundaries"),
           QStringLiteral("the boundaries are made from"),
           [this](const QString& name, QString& error) {
               std::string why;
               std::size_t lines = 0;
               // Read from the plot's options as last drawn, not from the checkbox: mineral fields
               // count only when species are not shown under them.
               const bool mineralFields = !plot_->options().speciesUnderMinerals;
               const std::vector<double>& levels = plot_->options().solubilityLevels;
               // With solubility levels drawn, the boundaries are saved together with the
               // solubility lines at those levels.
               if (levels.empty()
                       ? results::saveBoundaries(*diagram_, mineralFields, fileBytes(name), why)
                       : results::saveBoundariesWithSolubility(*diagram_, mineralFields, levels,
                                                               fileBytes(name), why, lines))
                   return true;
               error = text(why);
               return false;
           });
}

} // namespace phpegen
