// The Diagram window: the pe-pH diagram of a selected output file, with the choice of map,
// column, species, minerals and axis beside it; hover shows a point's values, the mouse zooms and
// pans, and the picture and its table are saved through the atomic output.
#pragma once

#include "diagram.h"
#include "diagram_plot.h"
#include "solubility.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QLabel;
class QListWidget;
class QRadioButton;

namespace phpegen {

class BackgroundJob;
class DiagramPlot;
class TotalControls;

class WorkProgress;

class DiagramWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit DiagramWindow(QWidget* parent = nullptr);
    ~DiagramWindow() override;

    // What the window asks of the person in front of it. Each starts with the real dialog; tests
    // put in their own answers.

    // Asks for a selected output file to open, preset with the last one. No value when cancelled.
    std::function<std::optional<QString>(const QString& preset)> askResultsName;
    // Asks for a file name to save to, with the dialog's title, the preset name and the filters.
    std::function<std::optional<QString>(const QString& title, const QString& preset,
                                         const QString& filters)>
        askSaveName;
    // Asks for a CSV file of samples to draw. No value when cancelled.
    std::function<std::optional<QString>()> askSamplesName;
    // Shows an error box owned by the window.
    std::function<void(const QString& text)> showError;
    // The grid that rows without pH and pe columns are placed on by their solution numbers:
    // the range fields of the main window.
    std::function<std::optional<Grid>()> solutionGrid;
    // The database of the PHREEQC settings, for the minerals' formulas where the results' run
    // folder records none; empty: the PHREEQC_DATABASE environment variable.
    std::function<std::string()> databaseSetting;
    // The template of the main window, whose temperature results without a temp column and
    // without a run folder that records one are drawn at; empty: none.
    std::function<std::string()> templatePath;
    // A reading that lasts longer than this shows a progress dialog with a Cancel button.
    int progressDelayMs = 500;

    // Whether a reading is under way (in a thread of its own).
    bool reading() const;

    DiagramPlot* plot() const { return plot_; }
    TotalControls* totals() const { return totals_; }
    const results::Diagram* diagram() const { return diagram_.get(); }
    const QString& fileName() const { return fileName_; }

  signals:
    // A reading has ended: its diagram shown (true), or not (false: an error box, or cancelled).
    void readingFinished(bool shown);

  public slots:
    // Opens a selected output file and starts reading it for its diagram; false (after an error
    // box) when it is no selected output. The diagram follows when the reading has ended.
    bool openFile(const QString& path);
    // "Open…": asks for a selected output file and opens it.
    bool open();
    // "Save image…" (PNG, SVG, PDF), "Save table…" (CSV) and, for a predominance map, "Save
    // boundaries…" (the lines between the fields as drawn, CSV).
    void saveImage();
    void saveTable();
    void saveBoundaries();
    // File › Add samples…: the samples of a CSV file drawn on the diagram (bad lines said in the
    // status, a file without a good line in an error box).
    void addSamples();

  private:
    void fillChoices(const results::Heading& heading);
    // Starts reading the file again for the choices made; false when there is nothing to read.
    bool reload();
    // The reading has ended: shows its diagram, or reads again for newer choices.
    void readingEnded();
    results::DiagramRequest request() const;
    // Shows the results read at the total and with the solubility's lines chosen, and draws them.
    void showTotals();
    void draw();
    void updateEnabled();
    // Saving one of the diagram's files: asks for its name (title and filter; lastName the one
    // proposed, and then the one chosen; suffix added where the name has none), refuses the
    // selected output file itself (madeFrom: "the table is made from"), writes it with write
    // (false with the message), then says in the status bar what was saved (what) and where.
    void saveAs(const QString& title, const QString& filter, const QString& suffix,
                QString& lastName, const QString& what, const QString& madeFrom,
                const std::function<bool(const QString& name, QString& error)>& write);

    DiagramPlot* plot_ = nullptr;
    QComboBox* map_ = nullptr;
    QComboBox* column_ = nullptr;
    QComboBox* scale_ = nullptr;
    QListWidget* species_ = nullptr;
    QListWidget* minerals_ = nullptr;
    QLineEdit* element_ = nullptr;
    QCheckBox* speciesUnder_ = nullptr;
    class FigurePanel* figure_ = nullptr;
    QRadioButton* pe_ = nullptr;
    QRadioButton* eh_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* hover_ = nullptr;
    QAction* saveImage_ = nullptr;
    QAction* saveTable_ = nullptr;
    QAction* saveBoundaries_ = nullptr;

    QString fileName_;
    std::shared_ptr<const results::Diagram> diagram_;
    // The diagram as read (diagram_ is it at the total chosen), its solubility and trace limits
    // when first needed, and the choices of the total and the solubility's lines.
    std::shared_ptr<const results::Diagram> read_;
    std::vector<double> logSolubility_;
    std::vector<double> linesLevels_; // the levels of lines_
    std::shared_ptr<const std::vector<results::SolubilityLine>> lines_;
    std::optional<results::TraceLimits> traceLimits_;
    TotalControls* totals_ = nullptr;
    QString imageName_;
    QString tableName_;
    QString boundariesName_;
    bool filling_ = false; // while the choices are set up, their changes read nothing
    // The columns of the file shown last: results of the same template read again (a re-run)
    // keep the ticks, the map, the scale and the view; keepView_ is the view to show again.
    std::vector<std::string> headingKeys_;
    std::optional<DiagramPlot::View> keepView_;

    // The reading in progress: its thread, its progress dialog, what it gives, and whether newer
    // choices wait for it to end.
    BackgroundJob* job_ = nullptr;
    std::unique_ptr<WorkProgress> progress_;
    results::DiagramOutcome outcome_;
    bool rereadWanted_ = false;
    // Why the minerals asked for are not drawn (no database known); empty when they are.
    QString mineralsWithout_;
};

} // namespace phpegen
