// The window Eingabe1: six range fields, two path fields filled through one file dialog, the
// menu, the Run button, and the message boxes through which the engine speaks.
// Object names (Eingabe1, pH_min, strIN, run_Click…) and texts stay: the form's established names.
#pragma once

#include "run.h"
#include "template_table.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;

namespace phpegen {

class BackgroundJob;
class DiagramWindow;
class HelpWindow;
class PreviewWindow;
class WorkProgress;

enum class FileDialogMode { Open, Save };

class Eingabe1 : public QMainWindow {
    Q_OBJECT

  public:
    explicit Eingabe1(QWidget* parent = nullptr);
    ~Eingabe1() override;

    // What the window asks of the person in front of it. Each starts with the real dialog; tests
    // put in their own answers.

    // Asks for a file name with the given title and mode, preset with the dialog's last name
    // ("*.*" at first). No value when the dialog was cancelled.
    std::function<std::optional<QString>(const QString& title, FileDialogMode mode,
                                         const QString& preset)>
        askFileName;
    // Shows a modal box owned by the window with the text, the title and OK and Cancel.
    std::function<Button(const QString& text, const QString& title)> showBox;
    // Opens the manual's first page at the given path, in the help window by default; false when
    // it could not.
    std::function<bool(const QString& path)> openHelp;
    // Where Help looks for the manual's folder, in this order.
    QStringList manualDirs;
    // Called with the joined results of a PHREEQC run (its first selected output file) once the
    // run's box is closed; shows their diagram by default.
    std::function<void(const QString& results)> showResults;
    // A run that lasts longer than this shows a progress dialog with a Cancel button.
    int progressDelayMs = 500;
    // How often the progress dialog is redrawn.
    int progressIntervalMs = 50;

    // Whether a run or a PHREEQC run is under way (in a thread of its own); Run and Run PHREEQC do
    // nothing meanwhile.
    bool busy() const;

    // The file name the dialog returned last, in either mode; "*.*" until one was chosen.
    const QString& dialogFileName() const { return dialogFileName_; }

    // The name the Output-File dialog proposes: the output chosen before, else
    // "<template's stem>-grid.pqi" beside the template, never the template itself; else last.
    static QString proposedOutputNameFor(const QString& templatePath, const QString& outputPath,
                                         const QString& last);

    // The folders Help looks for the manual in by default: the installed one beside the program
    // (share/phpegen/manual), the source's docs/manual for a program run from its build, and the
    // installed one where the build put it.
    static QStringList defaultManualDirs();

  signals:
    // A run or a PHREEQC run has ended, and its boxes have been answered.
    void jobFinished();
    // The progress dialog shows done of total grid points.
    void progressShown(qint64 done, qint64 total);

  public slots:
    void run_Click();
    void File_open_Click();
    void File_save_Click();
    void Exit_Click();
    void help_Click();
    // Opens the preview of the grid beside the window; it follows the range fields.
    void showPreview();
    // "Diagram…": asks for a selected output file and shows its diagram in the Diagram window.
    void openDiagram();
    // Shows the diagram of a selected output file (after a PHREEQC run, say); false when it
    // cannot be read.
    bool showDiagram(const QString& path);
    // Shows the manual's page at path in the help window, with the keys of the windows; false when
    // it cannot be read.
    bool showHelpWindow(const QString& path);
    // Every key of the windows and what it does, as the help window lists them.
    std::vector<std::pair<QString, QString>> keyList() const;
    // Window › Diagram: the Diagram window brought to the front, or Diagram… while it shows none.
    void showDiagramWindow();
    // Window › Main window in the other windows.
    void bringToFrontMain();
    // The Diagram window, once opened.
    DiagramWindow* diagramWindow() const { return diagram_; }
    // Writes the output as Run does, then runs PHREEQC on it in parts, several at once, with a
    // progress dialog whose Cancel ends every PHREEQC, and joins the results beside it.
    void runPhreeqc();
    // The PHREEQC program, database and processes at once, kept between sessions.
    void editPhreeqcSettings();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // During a run, asks whether to cancel it and quit; the window stays when the answer is no.
    void closeEvent(QCloseEvent* event) override;

  private:
    class Sink;

    QLabel* addLabel(const char* name, const QString& text, int left, int top, int width,
                     int height);
    QLineEdit* addField(const char* name, const QString& text, int left, int top, int width,
                        int height);
    DiagramWindow* madeDiagramWindow();
    // The eight texts of the fields as they stand now.
    RunParameters fieldTexts() const;
    // Puts a newly made window (the preview, the Diagram window) of the given size beside this
    // one where the screen has room.
    void placeBeside(QWidget* window, QSize natural);
    std::optional<QString> chooseFile(const QString& title, FileDialogMode mode,
                                      const QString& preset);
    // Starts work on the window's job; false while a job runs.
    bool startWork(std::function<void()> work);
    // On the job's thread: a run of params with the window's boxes and progress dialog.
    // With countOnly the template is read and the grid counted, and nothing written (a refined
    // run writes its output at its end).
    RunOutcome generate(const RunParameters& params, bool announceDone, bool countOnly = false);
    // On the job's thread: PHREEQC checked, the output written, PHREEQC run on it and joined.
    struct PhreeqcWork;
    void runPhreeqcWork(const PhreeqcWork& work);
    // On the job's thread: a box on the window's thread, and its answer.
    Button askFromWork(const QString& text, const QString& title);
    void showRunProgress(std::int64_t done, std::int64_t total);
    Button box(const QString& text, const QString& title);

    QWidget* inner_ = nullptr;
    QLineEdit* pH_min_ = nullptr;
    QLineEdit* pH_max_ = nullptr;
    QLineEdit* pH_delta_ = nullptr;
    QLineEdit* pe_min_ = nullptr;
    QLineEdit* pe_max_ = nullptr;
    QLineEdit* pe_delta_ = nullptr;
    QLineEdit* templateField_ = nullptr;
    QLineEdit* outputField_ = nullptr;
    QPushButton* run_ = nullptr;
    PreviewWindow* preview_ = nullptr;
    DiagramWindow* diagram_ = nullptr;
    HelpWindow* help_ = nullptr;

    QString dialogFileName_ = QStringLiteral("*.*");
    TemplateTable table_;
    HeadEnd headEnd_ = 0;

    // The work in progress: its thread, its progress dialog, and what the dialog tells.
    BackgroundJob* job_ = nullptr;
    std::unique_ptr<WorkProgress> progress_;
    QElapsedTimer runClock_;
    QString runFile_; // the output's file name
    QString runSize_; // the output's size, as the engine told it before writing
    int progressEveryMs_ = 50;
    bool phreeqcRunning_ = false; // the work runs PHREEQC, not only writes the output
    bool quitting_ = false;       // closed during the work: its questions go unasked
};

} // namespace phpegen
