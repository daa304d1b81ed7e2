/*
 * The main form: six range fields for pH and pe, two read-only path fields for the template and
 * the output, a Run button, and menus that open the Preview, Diagram and Help windows, each made
 * on first use and placed beside the form. Run copies the field texts into RunParameters on the
 * window's thread and hands generation to a BackgroundJob. While the job runs, an application-wide
 * event filter swallows input to this window, and progress from the worker is throttled and posted
 * back to a delayed WorkProgress dialog. Messages from the engine come through Sink to
 * askFromWork, which shows a box on the window's thread while the worker waits. The function
 * members askFileName, showBox and openHelp are used where set, with the real dialogs as the
 * fallback.
 */
#include "eingabe1.h"

#include "background_job.h"
#include "diagram_window.h"
#include "file_name.h"
#include "help_window.h"
#include "phreeqc_settings.h"
#include "preview_window.h"
#include "window_menu.h"
#include "window_placement.h"
#include "work_progress.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <chrono>
#include <memory>

namespace phpegen {

namespace {

// Places and sizes are given in twips, 15 to the pixel at 96 dots per inch; Qt scales the pixels
// for other screens.
constexpr int px(int twips) {
    // Integer division truncates. The form's 7425 × 4710 twips become 495 × 314 pixels, and a
    // 1095-twip field becomes 73 pixels wide.
    return twips / 15;
}

// A preset equal to this pattern counts as no preset, so the dialog opens at its own default
// folder with no name filled in.
const QString kAnyFile = QStringLiteral("*.*");
// The manual's first page, in the manual's folder.
const QString kManualIndex = QStringLiteral("README.md");

// Returns the chosen path with native separators, or no value when the dialog is cancelled or
// selects nothing. Open mode accepts only existing files; Save mode accepts new names.
std::optional<QString> askWithFileDialog(QWidget* parent, const QString& title, FileDialogMode mode,
                                         const QString& preset) {
    QFileDialog dialog(parent, title);
    if (mode == FileDialogMode::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave); // asks before replacing a file
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    // Every file first: templates carry many suffixes.
    dialog.setNameFilters(
        {QStringLiteral("All files (*)"), QStringLiteral("PHREEQC input (*.pqi *.phr *.txt)")});
    dialog.selectNameFilter(QStringLiteral("All files (*)"));
    // The preset is split so that the dialog opens in the last folder with that file's name
    // already selected.
    if (!preset.isEmpty() && preset != kAnyFile) {
        const QFileInfo last(preset);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
}

// Plain text keeps the engine's messages from being read as rich text. Any way of closing the box
// other than Ok, such as Escape or the close button, counts as Cancel.
Button askWithMessageBox(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? Button::Ok : Button::Cancel;
}

// The progress dialog's text. Every text the dialog shows during a run comes from here, so that
// its width can be reserved for the widest of them.
QString progressText(const QString& file, const QString& size, const QString& done,
                     const QString& total) {
    return QStringLiteral("Writing %1, %2\n%3 of %4 grid points").arg(file, size, done, total);
}

// The widest text a run of `total` points shows: its count of points done as long as the total,
// every digit of both the widest digit of the font.
QString widestProgressText(const QFontMetrics& metrics, const QString& file, const QString& size,
                           std::int64_t total) {
    // Keeps the digit with the largest advance among the locale-formatted digits. On a tie the
    // strict comparison keeps the earlier digit. Non-digits such as group separators are skipped
    // here and left in place below, so a total of 12,345 becomes 88,888 if 8 were the widest
    // digit.
    QChar widest;
    for (const QChar c : countText(1234567890)) // the locale's digits
        if (c.isDigit() &&
            (widest.isNull() || metrics.horizontalAdvance(c) > metrics.horizontalAdvance(widest)))
            widest = c;
    QString wide = countText(total);
    for (QChar& c : wide)
        if (c.isDigit())
            c = widest;
    return progressText(file, size, wide, wide);
}

} // namespace

// The engine speaks through the window's boxes, on the window's thread, while the run waits for
// the answer.
class Eingabe1::Sink final : public MessageSink {
  public:
    // Holds a reference to the window, so it must not outlive it. generate makes one on the
    // worker's stack for the length of a single run.
    explicit Sink(Eingabe1& window) : window_(window) {}
    // Called on the worker thread. askFromWork moves the box to the window's thread and returns
    // its answer.
    Button showMessage(const std::string& text, const std::string& title) override {
        return window_.askFromWork(QString::fromStdString(text), QString::fromStdString(title));
    }

  private:
    Eingabe1& window_;
};

Eingabe1::Eingabe1(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("Eingabe1"));
    setWindowTitle(QStringLiteral("Generate pH-pe-files for PHREEQC "));
    setWindowIcon(QIcon(QStringLiteral(":/phpegen.svg")));

    // The default hooks; anything assigned to them later replaces the real dialogs.
    askFileName = [this](const QString& title, FileDialogMode mode, const QString& preset) {
        return askWithFileDialog(this, title, mode, preset);
    };
    showBox = [this](const QString& text, const QString& title) {
        return askWithMessageBox(this, text, title);
    };
    openHelp = [this](const QString& path) { return showHelpWindow(path); };
    showResults = [this](const QString& results) { showDiagram(results); };
    manualDirs = defaultManualDirs();

    // Undoes what startWork set up: the application-wide filter goes, and so does the progress
    // dialog, before jobFinished is emitted.
    job_ = new BackgroundJob(this);
    connect(job_, &BackgroundJob::finished, this, [this] {
        qApp->removeEventFilter(this);
        progress_.reset();
        emit jobFinished();
    });

    inner_ = new QWidget(this);
    inner_->setObjectName(QStringLiteral("inner"));
    // The inner widget has a fixed size, and the layout's SetFixedSize makes the main window fit
    // it, so the form cannot be resized.
    inner_->setFixedSize(px(7425), px(4710));
    setCentralWidget(inner_);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Each label and field takes its name, its text, then left, top, width and height in twips,
    // converted by px.
    addLabel("Label1", QStringLiteral("pH_Minimum"), 120, 120, 1335, 255);
    pH_min_ = addField("pH_min", QStringLiteral("2"), 1680, 120, 1095, 375);
    addLabel("Label2", QStringLiteral("pH_Maximum"), 120, 480, 1455, 375);
    pH_max_ = addField("pH_max", QStringLiteral("12"), 1680, 480, 1095, 375);
    addLabel("Label3", QStringLiteral("pH_delta"), 120, 840, 1575, 255);
    pH_delta_ = addField("pH_delta", QStringLiteral("1"), 1680, 840, 1095, 375);
    addLabel("Label", QStringLiteral("pe_Minimum"), 120, 1320, 1455, 255);
    pe_min_ = addField("pe_min", QStringLiteral("-4"), 1680, 1320, 1095, 405);
    addLabel("Label5", QStringLiteral("pe_Maxiumum"), 120, 1680, 1455, 375);
    pe_max_ = addField("pe_max", QStringLiteral("16"), 1680, 1680, 1095, 405);
    addLabel("Label6", QStringLiteral("pe_delta"), 120, 2040, 1215, 255);
    pe_delta_ = addField("pe_delta", QStringLiteral("1"), 1680, 2040, 1095, 375);
    addLabel("Label4", QStringLiteral("Input-File "), 240, 2760, 975, 375);
    templateField_ = addField("strIN", QString(), 1680, 2760, 5655, 405);
    addLabel("Label7", QStringLiteral("Output-File"), 240, 3360, 975, 255);
    outputField_ = addField("strOut", QString(), 1680, 3240, 5655, 375);

    run_ = new QPushButton(QStringLiteral("Run"), inner_);
    run_->setObjectName(QStringLiteral("run"));
    // 615 twips square (41 pixels), at the bottom right below the output field.
    run_->setGeometry(px(6720), px(3960), px(615), px(615));
    // Enter and Return press it when it has the focus, as they press a dialog's buttons.
    run_->setAutoDefault(true);
    connect(run_, &QPushButton::clicked, this, &Eingabe1::run_Click);

    // The path fields are filled only through the file dialog, and look it.
    for (QLineEdit* path : {templateField_, outputField_}) {
        // Read-only so that a path is only ever set from the file dialog. The base colour is the
        // inactive button colour, so the field looks clickable rather than editable.
        path->setReadOnly(true);
        QPalette palette = path->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Inactive, QPalette::Button));
        path->setPalette(palette);
    }

    // A click, or Enter or Space while focused, on a path field opens its file dialog.
    templateField_->setPlaceholderText(QStringLiteral("Click to choose the template (Ctrl+O)"));
    outputField_->setPlaceholderText(QStringLiteral("Click to choose the output file (Ctrl+S)"));
    for (QLineEdit* path : {templateField_, outputField_}) {
        path->setCursor(Qt::PointingHandCursor);
        // eventFilter watches these two fields to open their dialogs on a click or a key.
        path->installEventFilter(this);
    }

    // The form's own order: the range fields, Run, then the two file fields.
    QWidget* order[] = {pH_min_,   pH_max_, pH_delta_,      pe_min_,     pe_max_,
                        pe_delta_, run_,    templateField_, outputField_};
    // Links each widget to the next one, so the nine widgets give eight links, from pH_min to the
    // output field.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    pH_min_->setFocus();

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("File"));
    // Alt+F opens it; an ampersand in its text would do the same but change the text.
    auto* openFile = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F), this);
    connect(openFile, &QShortcut::activated, this,
            [this, file] { menuBar()->setActiveAction(file->menuAction()); });
    QAction* open = file->addAction(QStringLiteral("Input-File"));
    open->setObjectName(QStringLiteral("File_open"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(open, &QAction::triggered, this, &Eingabe1::File_open_Click);
    QAction* save = file->addAction(QStringLiteral("Output-File"));
    save->setObjectName(QStringLiteral("File_save"));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(save, &QAction::triggered, this, &Eingabe1::File_save_Click);
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setObjectName(QStringLiteral("Exit"));
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(exit, &QAction::triggered, this, &Eingabe1::Exit_Click);
    // A command of its own in the menu bar: it acts when clicked there.
    QAction* help = menuBar()->addAction(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("help"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help, &QAction::triggered, this, &Eingabe1::help_Click);
    QAction* preview = menuBar()->addAction(QStringLiteral("Preview"));
    preview->setObjectName(QStringLiteral("preview"));
    connect(preview, &QAction::triggered, this, &Eingabe1::showPreview);
    QAction* diagram = menuBar()->addAction(QStringLiteral("Diagram\u2026"));
    diagram->setObjectName(QStringLiteral("diagram"));
    connect(diagram, &QAction::triggered, this, &Eingabe1::openDiagram);
    QMenu* phreeqc = menuBar()->addMenu(QStringLiteral("PHREEQC"));
    phreeqc->setObjectName(QStringLiteral("PHREEQC"));
    QAction* runAction = phreeqc->addAction(QStringLiteral("Run PHREEQC"));
    runAction->setObjectName(QStringLiteral("runPhreeqc"));
    runAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(runAction, &QAction::triggered, this, &Eingabe1::runPhreeqc);
    QAction* settings = phreeqc->addAction(QStringLiteral("Settings…"));
    settings->setObjectName(QStringLiteral("phreeqcSettings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &Eingabe1::editPhreeqcSettings);

    // The commands of the bar whose texts carry no mnemonic answer Alt and a letter as well:
    // Alt+V Preview, Alt+D Diagram…, Alt+P the PHREEQC menu, Alt+H Help.
    auto altKey = [this](Qt::Key key, const char* name, std::function<void()> act) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
        shortcut->setObjectName(QLatin1String(name));
        connect(shortcut, &QShortcut::activated, this, std::move(act));
    };
    altKey(Qt::Key_V, "altPreview", [this] { showPreview(); });
    altKey(Qt::Key_D, "altDiagram", [this] { openDiagram(); });
    altKey(Qt::Key_P, "altPhreeqc",
           [this, phreeqc] { menuBar()->setActiveAction(phreeqc->menuAction()); });
    altKey(Qt::Key_H, "altHelp", [this] { help_Click(); });

    // The Window menu of the main window offers the other two windows. Diagram first shows the
    // window that already holds a file, else asks for one.
    addWindowMenu(menuBar(), {{"windowPreview", windowText(WindowKind::Preview),
                               windowKeys(WindowKind::Preview), [this] { showPreview(); }},
                              {"windowDiagram", windowText(WindowKind::Diagram),
                               windowKeys(WindowKind::Diagram), [this] { showDiagramWindow(); }}});
}

// The job is deleted explicitly here, ahead of the automatic deletion of children and members, so
// that a running worker stops while the data and fields it reads still exist.
Eingabe1::~Eingabe1() {
    // Stops a run in progress before the table and the fields it uses go.
    delete job_;
}

bool Eingabe1::eventFilter(QObject* watched, QEvent* event) {
    // While a job runs, every mouse, key, wheel and context-menu event aimed at a widget of this
    // window is swallowed. Other top-level windows, such as Preview, Diagram, Help and the
    // non-modal progress dialog, still get their input.
    if (job_->running()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this)
                return true;
            // The window's keys too, but Exit's: it asks whether to cancel the work.
            if (event->type() == QEvent::Shortcut && QApplication::activeWindow() == this &&
                watched->objectName() != QLatin1String("Exit"))
                return true;
            break;
        default:
            break;
        }
    }
    // A left-button release inside the field, or Return, Enter or Space, opens that field's dialog
    // and consumes the event. A press dragged out of the field before release does nothing.
    if (watched == templateField_ || watched == outputField_) {
        bool choose = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            choose = mouse->button() == Qt::LeftButton &&
                     static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint());
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            choose = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
        }
        if (choose) {
            if (watched == templateField_)
                File_open_Click();
            else
                File_save_Click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QLabel* Eingabe1::addLabel(const char* name, const QString& text, int left, int top, int width,
                           int height) {
    auto* label = new QLabel(text, inner_);
    label->setObjectName(QLatin1String(name));
    // Top alignment keeps a label's first line level with its field, even when the label is taller
    // than its text.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop); // level with the top of its field
    label->setGeometry(px(left), px(top), px(width), px(height));
    return label;
}

QLineEdit* Eingabe1::addField(const char* name, const QString& text, int left, int top, int width,
                              int height) {
    auto* field = new QLineEdit(text, inner_);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(px(left), px(top), px(width), px(height));
    return field;
}

QStringList Eingabe1::defaultManualDirs() {
    const QDir program(QCoreApplication::applicationDirPath());
    // Three candidates are searched in this order: the data subfolder beside the program's folder,
    // the source tree's manual, and the installed data folder. After cleanPath, removeDuplicates
    // drops a folder named twice, so it is not searched twice.
    QStringList dirs{program.absoluteFilePath(QStringLiteral("../" PHPEGEN_DATA_SUBDIR "/manual")),
                     QStringLiteral(PHPEGEN_SOURCE_MANUAL),
                     QStringLiteral(PHPEGEN_DATA_DIR "/manual")};
    for (QString& dir : dirs)
        dir = QDir::cleanPath(dir);
    dirs.removeDuplicates();
    return dirs;
}

Button Eingabe1::box(const QString& text, const QString& title) {
    // Falls back to a real box when no hook is set.
    return showBox ? showBox(text, title) : askWithMessageBox(this, text, title);
}

RunParameters Eingabe1::fieldTexts() const {
    RunParameters params;
    params.pH_min = pH_min_->text().toStdString();
    params.pH_max = pH_max_->text().toStdString();
    params.pH_delta = pH_delta_->text().toStdString();
    params.pe_min = pe_min_->text().toStdString();
    params.pe_max = pe_max_->text().toStdString();
    params.pe_delta = pe_delta_->text().toStdString();
    // Paths as the file system spells them; the range texts as UTF-8.
    params.templatePath = fileBytes(templateField_->text());
    params.outputPath = fileBytes(outputField_->text());
    // The band, chosen in PHREEQC > Settings.
    const PhreeqcSettings settings = PhreeqcSettings::load();
    if (settings.waterBand) {
        params.band = BandChoice::Water;
        params.database = fileBytes(settings.databaseToUse());
    }
    return params;
}

void Eingabe1::showPreview() {
    // Made once. On every edit of the range fields or the template field it re-reads all the
    // fields and the refine setting. The output field is not connected, so the preview does not
    // follow it. preview_ as the context object drops these connections if the preview goes.
    if (!preview_) {
        preview_ = new PreviewWindow(this);
        auto follow = [this] {
            preview_->setRefine(PhreeqcSettings::load().refine);
            preview_->setParameters(fieldTexts());
        };
        for (QLineEdit* field :
             {pH_min_, pH_max_, pH_delta_, pe_min_, pe_max_, pe_delta_, templateField_})
            connect(field, &QLineEdit::textChanged, preview_, follow);
        follow();
        addWindowMenu(preview_->menuBar(),
                      {{"windowMain", windowText(WindowKind::Main), windowKeys(WindowKind::Main),
                        [this] { bringToFrontMain(); }},
                       {"windowDiagram", windowText(WindowKind::Diagram),
                        windowKeys(WindowKind::Diagram), [this] { showDiagramWindow(); }}});
        // Sized to its natural size hint before it is first shown.
        placeBeside(preview_, preview_->sizeHint());
    }
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
}

void Eingabe1::placeBeside(QWidget* window, QSize natural) {
    QScreen* screen = this->screen();
    // Nothing is placed when the main window is hidden or has no screen; the window system then
    // chooses.
    if (!screen || !isVisible())
        return;
    // The window's frame is not known before it is shown; the window system gives it the
    // main window's.
    const QRect main = frameGeometry();
    const QRect inner = geometry();
    // The frame is the difference between the frame geometry and the client geometry: 1000×700
    // against 984×669 gives 16×31. It is added to the sizes besideWindow compares and taken off
    // again for resize.
    const QSize frame(main.width() - inner.width(), main.height() - inner.height());
    const std::optional<QRect> place = besideWindow(
        main, natural + frame, window->minimumSizeHint() + frame, screen->availableGeometry());
    if (!place) // no room beside it: the window system places it
        return;
    window->resize(place->size() - frame);
    // For a top-level window, move positions the frame's top-left corner, which is what
    // besideWindow returns.
    window->move(place->topLeft()); // the frame's corner
}

// The Diagram window, made on first use; rows without pH and pe columns are placed on the grid
// of the range fields.
DiagramWindow* Eingabe1::madeDiagramWindow() {
    if (!diagram_) {
        diagram_ = new DiagramWindow(this);
        // Each hook reads the fields or the settings when it is called, not when the window was
        // made, so the grid and template are always the ones shown at that moment.
        diagram_->solutionGrid = [this] { return checkGrid(fieldTexts()).grid; };
        diagram_->databaseSetting = [] { return fileBytes(PhreeqcSettings::load().database); };
        diagram_->templatePath = [this] { return fieldTexts().templatePath; };
        addWindowMenu(diagram_->menuBar(),
                      {{"windowMain", windowText(WindowKind::Main), windowKeys(WindowKind::Main),
                        [this] { bringToFrontMain(); }},
                       {"windowPreview", windowText(WindowKind::Preview),
                        windowKeys(WindowKind::Preview), [this] { showPreview(); }}});
        // Beside the main window where the screen has room, as the preview.
        placeBeside(diagram_, diagram_->size());
    }
    return diagram_;
}

void Eingabe1::showDiagramWindow() {
    // A Diagram window that already shows a file is only brought forward. Otherwise the window
    // asks for a file as Diagram… does.
    if (diagram_ && !diagram_->fileName().isEmpty())
        bringToFront(diagram_);
    else
        openDiagram();
}

void Eingabe1::bringToFrontMain() {
    bringToFront(this);
}

void Eingabe1::openDiagram() {
    DiagramWindow* window = madeDiagramWindow();
    // open returns false when the dialog is cancelled or the file is refused, and the window then
    // stays as it was, hidden on first use.
    if (window->open()) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

bool Eingabe1::showDiagram(const QString& path) {
    DiagramWindow* window = madeDiagramWindow();
    // openFile has already shown the error box when it refuses the path.
    if (!window->openFile(path))
        return false;
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

void Eingabe1::run_Click() {
    // The texts are read here, on the window's thread, and captured by value, so the worker never
    // touches the widgets. If a job is already running, startWork refuses and the click does
    // nothing.
    const RunParameters params = fieldTexts();
    startWork([this, params] { generate(params, true); });
}

bool Eingabe1::busy() const {
    return job_->running();
}

bool Eingabe1::startWork(std::function<void()> work) {
    // Only one job at a time; the caller gets false.
    if (job_->running())
        return false;
    // The clock feeds the progress dialog's delay. runSize_ is filled later by the engine's sized
    // callback, and runFile_ is the output's bare file name used in the progress and quit texts.
    runClock_.start();
    runSize_.clear();
    phreeqcRunning_ = false;
    // The window takes no input while the work runs; its progress dialog is not modal, so that
    // closing the window can ask whether to cancel the work.
    qApp->installEventFilter(this);
    runFile_ = QFileInfo(outputField_->text()).fileName();
    progressEveryMs_ = progressIntervalMs;
    return job_->start(std::move(work));
}

Button Eingabe1::askFromWork(const QString& text, const QString& title) {
    // Cancel stays the answer when no box is shown because the user is quitting.
    Button answer = Button::Cancel;
    // call runs the lambda on the window's thread while the worker waits, so answer, captured by
    // reference, is set before it is returned.
    job_->call([&] {
        // A progress dialog steps aside for the box.
        if (progress_)
            progress_->hide();
        // Nothing more is asked once the user chose to cancel the work and quit.
        if (!quitting_)
            answer = box(text, title);
    });
    return answer;
}

// Runs on the worker thread. countOnly becomes a dry run, and cancellation is read from the job.
RunOutcome Eingabe1::generate(const RunParameters& params, bool announceDone, bool countOnly) {
    RunOptions options;
    options.announceDone = announceDone;
    options.dryRun = countOnly;
    options.cancelled = [this] { return job_->cancelled(); };
    // Progress goes to the window a few times a second, not on every call.
    std::optional<std::chrono::steady_clock::time_point> last;
    const auto every = std::chrono::milliseconds(progressEveryMs_);
    options.progress = [&](std::int64_t done, std::int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        // The first call always posts, then only after progressEveryMs_ has passed, and the final
        // done == total always posts. At 250 ms with a call every 10 ms, about one in 25 reaches
        // the window. Returning false asks the engine to stop.
        if (!last || now - *last >= every || done == total) {
            last = now;
            job_->post([this, done, total] { showRunProgress(done, total); });
        }
        return !job_->cancelled();
    };
    options.sized = [this](std::uint64_t bytes) {
        job_->post([this, bytes] { runSize_ = sizeLabel(bytes); });
    };
    Sink sink(*this);
    const RunOutcome outcome = runGeneration(params, table_, headEnd_, sink, options);
    // Only a real, completed write marks the preview; the post makes it happen on the window's
    // thread.
    if (outcome.status == RunOutcome::Status::Done && !countOnly)
        job_->post([this, params] {
            if (preview_)
                preview_->markWritten(params);
        });
    return outcome;
}

void Eingabe1::showRunProgress(std::int64_t done, std::int64_t total) {
    if (!progress_) {
        // Counts the delay from the run's start, not from the first progress. With 500 ms and the
        // first report at 120 ms, the dialog waits 380 ms more; at 700 ms it waits 0.
        const int delay = std::max<qint64>(0, progressDelayMs - runClock_.elapsed());
        progress_ = std::make_unique<WorkProgress>(
            this, QStringLiteral("Run"), delay, [this] { job_->cancel(); },
            [this, total](QProgressDialog& dialog) {
                // A steady width: as wide as the widest text this run will show, from the start.
                auto* label = new QLabel(&dialog);
                label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                dialog.setLabel(label);
                dialog.setLabelText(
                    widestProgressText(label->fontMetrics(), runFile_, runSize_, total));
                dialog.setMinimumWidth(dialog.sizeHint().width());
            },
            Qt::NonModal);
    }
    // The bar runs from 0 to 1000. For 37 of 200 points this is 37 × 1000 / 200 = 185, and a total
    // of 0 gives 0. The 64-bit product avoids overflow before the division.
    progress_->update(total > 0 ? static_cast<int>(done * 1000 / total) : 0,
                      progressText(runFile_, runSize_, countText(done), countText(total)));
    // progressShown is emitted only once the dialog exists, that is, after the delay.
    if (progress_->dialog())
        emit progressShown(done, total);
}

std::optional<QString> Eingabe1::chooseFile(const QString& title, FileDialogMode mode,
                                            const QString& preset) {
    // An empty name counts as a cancel. A real choice is remembered in dialogFileName_, which is
    // shared by Open and Save as the next preset.
    const std::optional<QString> chosen = askFileName
                                              ? askFileName(title, mode, preset)
                                              : askWithFileDialog(this, title, mode, preset);
    // A cancelled dialog changes nothing: neither its own name nor the field.
    if (chosen && !chosen->isEmpty())
        dialogFileName_ = *chosen;
    return chosen && !chosen->isEmpty() ? chosen : std::nullopt;
}

void Eingabe1::File_open_Click() {
    if (const auto name =
            chooseFile(QStringLiteral("File Open"), FileDialogMode::Open, dialogFileName_)) {
        templateField_->setText(*name);
        templateField_->setToolTip(*name);
    }
}

QString Eingabe1::proposedOutputNameFor(const QString& templatePath, const QString& outputPath,
                                        const QString& last) {
    // The output chosen before, else a new name beside the template; never the template itself.
    if (!outputPath.isEmpty() && !sameFile(outputPath, templatePath))
        return outputPath;
    // With no template either, the last name chosen in any file dialog is proposed.
    if (templatePath.isEmpty())
        return last;
    // completeBaseName drops only the last suffix: C:\w\a.b.pqi gives C:\w\a.b-grid.pqi. A name
    // such as .pqi has an empty base, so its full name is used and gives .pqi-grid.pqi.
    const QFileInfo t(templatePath);
    QString stem = t.completeBaseName();
    if (stem.isEmpty())
        stem = t.fileName();
    return QDir::toNativeSeparators(t.dir().filePath(stem + QStringLiteral("-grid.pqi")));
}

void Eingabe1::File_save_Click() {
    const QString preset =
        proposedOutputNameFor(templateField_->text(), outputField_->text(), dialogFileName_);
    if (const auto name = chooseFile(QStringLiteral("File Save"), FileDialogMode::Save, preset)) {
        outputField_->setText(*name);
        outputField_->setToolTip(*name);
    }
}

void Eingabe1::Exit_Click() {
    // close returns false when closeEvent ignored the event, that is, when the user chose to keep
    // the work running; the application then keeps going.
    if (close())
        QCoreApplication::quit();
}

void Eingabe1::closeEvent(QCloseEvent* event) {
    // quitting_ keeps the question from being asked twice. The job is cancelled but the close goes
    // ahead without waiting, and the destructor's delete of job_ stops the worker. Setting
    // quitting_ also stops askFromWork from showing further boxes.
    if (job_->running() && !quitting_) {
        const QString text =
            phreeqcRunning_
                ? QStringLiteral("PHREEQC is running on %1. Cancel the run and quit phpegen? "
                                 "The parts finished are kept; Run PHREEQC again goes on "
                                 "from there.")
                : QStringLiteral("A run is writing %1. Cancel the run and quit phpegen? The "
                                 "output file is left as it was.");
        if (box(text.arg(runFile_), QStringLiteral("Quit")) != Button::Ok) {
            event->ignore();
            return;
        }
        quitting_ = true;
        job_->cancel();
        if (progress_)
            progress_->hide();
    }
    QMainWindow::closeEvent(event);
}

std::vector<std::pair<QString, QString>> Eingabe1::keyList() const {
    std::vector<std::pair<QString, QString>> keys;
    auto plain = [](QString text) { return text.remove(QLatin1Char('&')); };
    // findChildren also finds the Window and PHREEQC menus. Each action with a shortcut is listed
    // as "Menu › Action", with the ampersands removed.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            if (!action->shortcut().isEmpty())
                keys.emplace_back(action->shortcut().toString(QKeySequence::NativeText),
                                  plain(menu->title()) + QStringLiteral(" \u203A ") +
                                      plain(action->text()));
    // Commands placed directly on the bar, such as Help, are listed by their own text.
    for (QAction* action : menuBar()->actions())
        if (!action->menu() && !action->shortcut().isEmpty())
            keys.emplace_back(action->shortcut().toString(QKeySequence::NativeText),
                              plain(action->text()));
    const QString alt = QKeySequence(Qt::ALT).toString(QKeySequence::NativeText);
    // Keys that no action of this window carries: the Alt keys of QShortcut objects and menus, and
    // the keys of the other windows. This list is written out by hand and does not follow those
    // windows' menus.
    keys.insert(keys.end(),
                {{alt + QStringLiteral("F"), QStringLiteral("the File menu")},
                 {alt + QStringLiteral("P"), QStringLiteral("the PHREEQC menu")},
                 {alt + QStringLiteral("W"), QStringLiteral("the Window menu")},
                 {alt + QStringLiteral("V"), QStringLiteral("Preview")},
                 {alt + QStringLiteral("D"), QStringLiteral("Diagram\u2026")},
                 {QStringLiteral("Tab"), QStringLiteral("the next field, top to bottom")},
                 {QStringLiteral("Enter, Space"),
                  QStringLiteral("on Input-File or Output-File: choose the file; on Run: run")},
                 {QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText),
                  QStringLiteral("Preview and Diagram windows: Save image\u2026")},
                 {QKeySequence(Qt::CTRL | Qt::Key_T).toString(QKeySequence::NativeText),
                  QStringLiteral("Diagram window: Save table\u2026")},
                 {QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText),
                  QStringLiteral("Diagram window: Open\u2026 another selected output")},
                 {QKeySequence(QKeySequence::Close).toString(QKeySequence::NativeText),
                  QStringLiteral("Preview, Diagram and Help windows: Close")},
                 {windowKeys(WindowKind::Main).toString(QKeySequence::NativeText),
                  QStringLiteral("Preview and Diagram windows: the main window")},
                 {QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText),
                  QStringLiteral("Help: search every page; Enter or F3 the next place")},
                 {QKeySequence(QKeySequence::Back).toString(QKeySequence::NativeText),
                  QStringLiteral("Help: back to the page before")}});
    return keys;
}

bool Eingabe1::showHelpWindow(const QString& path) {
    if (!help_)
        help_ = new HelpWindow(this);
    // The key list is rebuilt each time, so it stays in step with the current menus.
    help_->setKeys(keyList());
    // When the file cannot be shown the window is not raised, and the caller reports the failure.
    if (!help_->showFile(path))
        return false;
    bringToFront(help_);
    return true;
}

void Eingabe1::help_Click() {
    QStringList looked;
    // The first folder holding the manual's first page as a file wins. If that page then fails to
    // open, the error is shown and the later folders are not tried.
    for (const QString& dir : manualDirs) {
        const QDir folder(dir);
        const QString path = folder.absoluteFilePath(kManualIndex);
        looked << QDir::toNativeSeparators(folder.absolutePath());
        if (!QFileInfo(path).isFile())
            continue;
        const bool opened = openHelp ? openHelp(path) : showHelpWindow(path);
        if (!opened)
            box(QStringLiteral("Cannot read the manual's page %1. Check that it can be read.")
                    .arg(inQuotes(QDir::toNativeSeparators(path))),
                QStringLiteral("Error"));
        return;
    }
    // Reached only when no folder has the page; the message lists every folder searched, in native
    // form.
    box(QStringLiteral("The manual was not found: none of these folders holds its first page %1: "
                       "%2. Install phpegen again, or read the manual in docs/manual of its "
                       "source.")
            .arg(kManualIndex, looked.join(QStringLiteral(", "))),
        QStringLiteral("Error"));
}

} // namespace phpegen
