// The window's PHREEQC menu on the offscreen platform: its settings kept with QSettings (in a
// folder of the test's own), and whole runs with the stand-in PHREEQC (tests/fake_phreeqc.cpp):
// the results box, a PHREEQC that is missing, solutions that do not converge, and Cancel.
#include "diagram_window.h"
#include "eingabe1.h"
#include "phreeqc_settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

using phpegen::Button;
using phpegen::Eingabe1;
using phpegen::PhreeqcSettings;

namespace {

using Box = std::pair<QString, QString>; // text, title

const QByteArray kTemplate = "TITLE small\nSOLUTION 1\n  pH 7.0\n  pe 4.0\n  Na 1\n"
                             "SELECTED_OUTPUT\n  -file small.sel\nEND\n";

// A window with the template and output chosen, its boxes recorded.
struct Window {
    // The main window under test; its file, box and results callbacks are replaced in the
    // constructor, so no real dialog ever opens.
    Eingabe1 w;
    // Each box the window showed, as (text, title), in the order shown; tests count these to tell
    // a question from a result.
    QList<Box> boxes;
    // Results files handed to showResults; it stays empty when recordResults is false, because the
    // default handler then runs and opens the diagram.
    QStringList shown;

    // The joined results are recorded, or shown as by default when recordResults is false.
    explicit Window(const QTemporaryDir& dir, bool recordResults = true) {
        // The template is written before File_open is triggered, so the open action finds a
        // readable file.
        QFile f(dir.filePath(QStringLiteral("in.pqi")));
        // A short write counts as failure too; qFatal ends the whole test program, since no test
        // can run without the template.
        if (!f.open(QIODevice::WriteOnly) || f.write(kTemplate) != kTemplate.size())
            qFatal("cannot write the template");
        f.close();
        // Index 0 answers the Open dialog and index 1 answers every other mode, so File_open picks
        // in.pqi and File_save picks grid.pqi as the output.
        QList<QString> answers{dir.filePath(QStringLiteral("in.pqi")),
                               dir.filePath(QStringLiteral("grid.pqi"))};
        w.askFileName = [answers](const QString&, phpegen::FileDialogMode mode, const QString&) {
            return std::optional<QString>(answers[mode == phpegen::FileDialogMode::Open ? 0 : 1]);
        };
        // Every question is answered Ok, so a run goes ahead unasked;
        // resultsOfAnotherRunAreReplacedOnlyWhenAsked swaps this out to answer Cancel.
        w.showBox = [this](const QString& text, const QString& title) {
            boxes.append({text, title});
            return Button::Ok;
        };
        if (recordResults)
            w.showResults = [this](const QString& results) { shown.append(results); };
        // Open must come before Save: a run needs both a template and an output, and later tests
        // expect grid.pqi as the output name.
        w.findChild<QAction*>(QStringLiteral("File_open"))->trigger();
        w.findChild<QAction*>(QStringLiteral("File_save"))->trigger();
    }
    // Runs PHREEQC and waits until the run has ended and its boxes are answered.
    void runPhreeqc() {
        w.findChild<QAction*>(QStringLiteral("runPhreeqc"))->trigger();
        // The run's boxes are answered at once by showBox; QTRY_VERIFY_WITH_TIMEOUT keeps
        // processing events until the window is no longer busy, failing after 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 60000);
    }
};

// Saves settings that point at PHPEGEN_FAKE_PHREEQC with the given number of parallel jobs; tests
// call it before building the window and running.
void useFake(int jobs = 2) {
    PhreeqcSettings settings;
    settings.program = QStringLiteral(PHPEGEN_FAKE_PHREEQC);
    settings.jobs = jobs;
    settings.save();
}

// Returns a marker instead of an empty array when the file cannot be opened, so a missing file
// fails the comparisons visibly.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

} // namespace

// Each slot builds its own window in a fresh temporary folder; only the settings folder and the
// environment set in initTestCase are shared between slots.
class PhreeqcMenuTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void menu();
    void settingsAreKept();
    void runShowsTheCountsAndTheResults();
    void theDiagramOpensOnTheResults();
    void resultsOfAnotherRunAreReplacedOnlyWhenAsked();
    void missingPhreeqcWritesNothing();
    void solutionsThatDoNotConverge();
    void cancelEndsEveryPhreeqc();
    void refinedRunShowsEachLevelAndOpensTheDiagram();

  private:
    // Lives as long as the test object, so every slot's QSettings reads and writes land here;
    // settingsAreKept checks phpegen/phpegen.conf inside it.
    QTemporaryDir settingsDir_;
};

void PhreeqcMenuTest::initTestCase() {
    QVERIFY(settingsDir_.isValid());
    // The user's own settings stay untouched.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    // With PHREEQC unset, the program comes from the saved settings. PHREEQC_DATABASE names the
    // program file only so that the database resolves to a file that exists.
    qunsetenv("PHREEQC");
    qputenv("PHREEQC_DATABASE", QByteArray(PHPEGEN_FAKE_PHREEQC)); // any readable file will do
}

void PhreeqcMenuTest::menu() {
    QTemporaryDir dir;
    Window t(dir);
    QMenu* phreeqc = nullptr;
    for (QAction* a : t.w.menuBar()->actions())
        if (a->text() == QStringLiteral("PHREEQC"))
            phreeqc = a->menu();
    QVERIFY(phreeqc);
    QStringList items;
    for (QAction* a : phreeqc->actions())
        items << a->objectName() + "=" + a->text();
    QCOMPARE(items, QStringList({"runPhreeqc=Run PHREEQC",
                                 QString::fromUtf8("phreeqcSettings=Settings…")}));
}

void PhreeqcMenuTest::settingsAreKept() {
    QTemporaryDir dir;
    Window t(dir);
    // Clears any settings kept by an earlier slot, so the dialog starts from defaults.
    PhreeqcSettings{}.save();
    // Answers the dialog: set its fields, then press the button given.
    auto answer = [&](const QString& program, int jobs, QDialogButtonBox::StandardButton button) {
        // Triggering the action opens a modal dialog whose event loop blocks; a zero-delay timer
        // runs this lambda inside that loop to fill in the fields and close the dialog.
        QTimer::singleShot(0, [&, program, jobs, button] {
            auto* dialog = t.w.findChild<QDialog*>(QStringLiteral("PhreeqcSettings"));
            QVERIFY(dialog);
            dialog->findChild<QLineEdit*>(QStringLiteral("program"))->setText(program);
            dialog->findChild<QLineEdit*>(QStringLiteral("database"))->setText("/db/x.dat");
            dialog->findChild<QSpinBox*>(QStringLiteral("jobs"))->setValue(jobs);
            dialog->findChild<QCheckBox*>(QStringLiteral("keepReports"))->setChecked(true);
            // The values are derived from jobs so each field can be checked: jobs 3 gives
            // partTimeout 300 and refine 2, as the comparisons below expect.
            dialog->findChild<QSpinBox*>(QStringLiteral("partTimeout"))->setValue(jobs * 100);
            dialog->findChild<QSpinBox*>(QStringLiteral("refine"))->setValue(jobs - 1);
            QTest::mouseClick(dialog->findChild<QDialogButtonBox*>()->button(button),
                              Qt::LeftButton);
        });
        t.w.findChild<QAction*>(QStringLiteral("phreeqcSettings"))->trigger();
    };
    answer("/opt/p/phreeqc", 3, QDialogButtonBox::Ok);
    PhreeqcSettings kept = PhreeqcSettings::load();
    QCOMPARE(kept.program, QStringLiteral("/opt/p/phreeqc"));
    QCOMPARE(kept.database, QStringLiteral("/db/x.dat"));
    QCOMPARE(kept.jobs, 3);
    QVERIFY(kept.keepReports);
    QCOMPARE(kept.partTimeout, 300);
    QCOMPARE(kept.refine, 2);
    QVERIFY(QFile::exists(settingsDir_.filePath(QStringLiteral("phpegen/phpegen.conf"))));
    // Cancel must leave what the Ok before it saved, so program and jobs still read /opt/p/phreeqc
    // and 3.
    answer("/elsewhere", 5, QDialogButtonBox::Cancel);
    kept = PhreeqcSettings::load();
    QCOMPARE(kept.program, QStringLiteral("/opt/p/phreeqc"));
    QCOMPARE(kept.jobs, 3);
    // The dialog opens with what was kept.
    const phpegen::PhreeqcSettingsDialog dialog(kept);
    QCOMPARE(dialog.settings().program, kept.program);
    QCOMPARE(dialog.settings().jobs, 3);
    QVERIFY(dialog.settings().keepReports);
    QCOMPARE(dialog.settings().partTimeout, 300);
    QCOMPARE(dialog.settings().refine, 2);

    // The dialog says what a run will use and where each comes from.
    PhreeqcSettings empty;
    // The environment is saved here and restored at the end of the slot, so that later slots still
    // see PHREEQC unset and PHREEQC_DATABASE set.
    const QByteArray savedProgram = qgetenv("PHREEQC");
    qputenv("PHREEQC", QByteArray(PHPEGEN_FAKE_PHREEQC));
    const phpegen::PhreeqcSettingsDialog fromEnvironment(empty);
    QCOMPARE(fromEnvironment.programInUse(),
             QStringLiteral("Runs %1 (from the PHREEQC environment variable).")
                 .arg(QStringLiteral(PHPEGEN_FAKE_PHREEQC)));
    QCOMPARE(fromEnvironment.databaseInUse(),
             QStringLiteral("Uses %1 (from the PHREEQC_DATABASE environment variable).")
                 .arg(QStringLiteral(PHPEGEN_FAKE_PHREEQC)));
    empty.program = QStringLiteral("/nowhere/phreeqc");
    empty.database = dir.filePath(QStringLiteral("none.dat"));
    const phpegen::PhreeqcSettingsDialog fromSettings(empty);
    // Only the start of the message is compared; the full text goes into the failure output.
    QVERIFY2(fromSettings.programInUse().startsWith(
                 QStringLiteral("Not found: /nowhere/phreeqc (from this setting)")),
             qPrintable(fromSettings.programInUse()));
    QCOMPARE(fromSettings.databaseInUse(),
             QStringLiteral("Not found: %1 (from this setting): no such file.")
                 .arg(dir.filePath(QStringLiteral("none.dat"))));

    // Neither set nor in the environment: phreeqc from PATH, with the phreeqc.dat beside it.
    const QByteArray savedDatabase = qgetenv("PHREEQC_DATABASE");
    const QByteArray savedPath = qgetenv("PATH");
    // Builds bin/phreeqc with database/phreeqc.dat beside it, the layout that lets the database be
    // found next to the program.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin/database")));
    const QString program = dir.filePath(QStringLiteral("bin/phreeqc"));
    const QString database = dir.filePath(QStringLiteral("bin/database/phreeqc.dat"));
    QVERIFY(QFile::copy(QStringLiteral(PHPEGEN_FAKE_PHREEQC), program));
    {
        QFile f(database);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PHASES\n");
    }
    qunsetenv("PHREEQC");
    qunsetenv("PHREEQC_DATABASE");
    // PATH then holds only the new bin folder, so resolution by PATH can find no other phreeqc.
    qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))));
    const phpegen::PhreeqcSettingsDialog fromPath{PhreeqcSettings()};
    QCOMPARE(fromPath.programInUse(), QStringLiteral("Runs %1 (from PATH).").arg(program));
    QCOMPARE(fromPath.databaseInUse(),
             QStringLiteral("Uses %1 (from beside PHREEQC).").arg(database));
    // databaseToUse agrees with what the dialog reports, with nothing set and nothing in the
    // environment.
    QCOMPARE(PhreeqcSettings().databaseToUse(), database);
    // With the file beside the program gone, the dialog reports PHREEQC's own database.
    QFile::remove(database);
    const phpegen::PhreeqcSettingsDialog without{PhreeqcSettings()};
    QVERIFY2(without.databaseInUse().startsWith(QStringLiteral("Uses PHREEQC's own database")),
             qPrintable(without.databaseInUse()));
    qputenv("PATH", savedPath);
    qputenv("PHREEQC_DATABASE", savedDatabase);
    // qputenv with an empty value leaves the variable set but empty, which is not the same as
    // unset; when nothing was there before, it is removed.
    if (savedDatabase.isEmpty())
        qunsetenv("PHREEQC_DATABASE");
    qputenv("PHREEQC", savedProgram);
    if (savedProgram.isEmpty())
        qunsetenv("PHREEQC");
}

void PhreeqcMenuTest::runShowsTheCountsAndTheResults() {
    QTemporaryDir dir;
    useFake();
    Window t(dir);
    t.runPhreeqc();
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("PHREEQC"));
    // Named after the output.
    const QString results = dir.filePath(QStringLiteral("grid.sel"));
    // The default fields admit 188 grid points, so every one is computed; the results take the
    // output's base name, grid.sel.
    QCOMPARE(t.boxes[0].first,
             "188 of 188 solutions computed; 0 did not converge\nResults: " + results);
    // 189 lines are the 188 result rows plus one header line.
    QCOMPARE(readFile(results).count('\n'), 189);
    QCOMPARE(t.shown, QStringList({results}));
    // The run folder records the database the run used (here from PHREEQC_DATABASE).
    QVERIFY(readFile(dir.filePath(QStringLiteral("grid.run/phpegen-run.txt")))
                .contains("\ndatabase\t" PHPEGEN_FAKE_PHREEQC "\ndatabase-sum\t"));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("grid.pqi"))));

    // Again: the parts are taken from the first run.
    t.runPhreeqc();
    QCOMPARE(t.boxes.size(), 2);
    QVERIFY2(t.boxes[1].first.endsWith("188 solutions were taken from the earlier run in " +
                                       dir.filePath(QStringLiteral("grid.run")) + "."),
             qPrintable(t.boxes[1].first));
}

void PhreeqcMenuTest::theDiagramOpensOnTheResults() {
    QTemporaryDir dir;
    useFake();
    // Passing false keeps the default showResults, which is what opens the diagram window.
    Window t(dir, false);
    t.runPhreeqc();
    QCOMPARE(t.boxes.size(), 1);
    QVERIFY(t.w.diagramWindow());
    QVERIFY(t.w.diagramWindow()->isVisible());
    QCOMPARE(t.w.diagramWindow()->fileName(), dir.filePath(QStringLiteral("grid.sel")));
}

void PhreeqcMenuTest::resultsOfAnotherRunAreReplacedOnlyWhenAsked() {
    QTemporaryDir dir;
    useFake();
    Window t(dir);
    const QString results = dir.filePath(QStringLiteral("grid.sel"));
    QFile mine(results);
    // A results file that no run of this output wrote, five bytes long, so the window must ask
    // before replacing it.
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine\n") == 5);
    mine.close();
    Button answer = Button::Cancel;
    t.w.showBox = [&](const QString& text, const QString& title) {
        t.boxes.append({text, title});
        return answer;
    };
    t.runPhreeqc();
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].first, "The results file " + QDir::toNativeSeparators(results) +
                                   " is there, made by another run. Replace it with the results "
                                   "of this run?");
    // With Cancel, the file keeps its bytes and no run folder is made.
    QCOMPARE(readFile(results), QByteArray("mine\n"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("grid.run"))));
    answer = Button::Ok;
    t.runPhreeqc();
    // The Ok run adds two boxes, the question and the counts; by then a Cancel question is already
    // recorded, giving 3.
    QCOMPARE(t.boxes.size(), 3); // the question, then the counts
    QCOMPARE(readFile(results).count('\n'), 189);
    // Its own results, from an earlier run of this output: replaced without a question.
    t.runPhreeqc();
    // This run added a single box, with no question, because grid.sel now comes from this output's
    // own run.
    QCOMPARE(t.boxes.size(), 4);
    QVERIFY(t.boxes[3].first.startsWith("188 of 188 solutions computed"));
}

void PhreeqcMenuTest::missingPhreeqcWritesNothing() {
    QTemporaryDir dir;
    PhreeqcSettings settings;
    // The program path points at a file that does not exist inside the test folder.
    settings.program = dir.filePath(QStringLiteral("no-phreeqc"));
    settings.save();
    Window t(dir);
    t.runPhreeqc();
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("Error"));
    QCOMPARE(t.boxes[0].first,
             "Cannot run PHREEQC \"" + settings.program +
                 QString::fromUtf8("\" (from PHREEQC › Settings): No such file or directory. "
                                   "Give the PHREEQC program with PHREEQC › Settings or in the "
                                   "PHREEQC environment variable."));
    // Only the template remains: no output grid.pqi, no results and no run folder were created.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList({"in.pqi"}));
}

void PhreeqcMenuTest::solutionsThatDoNotConverge() {
    QTemporaryDir dir;
    useFake();
    // The variable is set before the window is built and cleared right after the run, so later
    // slots are unaffected.
    qputenv("FAKE_PHREEQC_FAIL", "30,120");
    Window t(dir);
    t.runPhreeqc();
    qunsetenv("FAKE_PHREEQC_FAIL");
    QCOMPARE(t.boxes.size(), 1);
    // 186 is the 188 admitted points minus the 2 listed in the variable.
    QVERIFY2(t.boxes[0].first.startsWith("186 of 188 solutions computed; 2 did not converge\n"),
             qPrintable(t.boxes[0].first));
    QVERIFY(t.boxes[0].first.contains("Did not converge: " +
                                      dir.filePath(QStringLiteral("grid-failures.tsv"))));
    // 3 lines are the two failed solutions plus a header line.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("grid-failures.tsv"))).count('\n'), 3);
    // The box names them with PHREEQC's first error line.
    QVERIFY2(t.boxes[0].first.contains("\nSolution 30 (pH 9, pe -2): ERROR: "),
             qPrintable(t.boxes[0].first));
    QVERIFY(t.boxes[0].first.contains("\nSolution 120 (pH 11, pe 6): ERROR: "));
}

void PhreeqcMenuTest::cancelEndsEveryPhreeqc() {
    QTemporaryDir dir;
    useFake(2);
    const QString log = dir.filePath(QStringLiteral("log.txt"));
    qputenv("FAKE_PHREEQC_LOG", QFile::encodeName(log));
    // Log and hang are set before the run; the log records a line of the form "start <pid>" for
    // each process started.
    qputenv("FAKE_PHREEQC_HANG", "4");
    Window t(dir);
    bool pressed = false;
    QElapsedTimer waited;
    waited.start();
    // Held in a std::function so it can reschedule itself; it polls every 10 ms until it has
    // pressed Cancel.
    std::function<void()> pressCancel = [&] {
        auto* progress = t.w.findChild<QProgressDialog*>(QStringLiteral("phreeqcProgress"));
        // Both parts started (after the quick check's run), or waited long enough.
        const bool started = readFile(log).count("start") >= 3;
        if (progress && progress->isVisible() && (started || waited.elapsed() > 20000)) {
            QCOMPARE(progress->windowTitle(), QStringLiteral("Run PHREEQC"));
            QVERIFY(progress->labelText().startsWith("PHREEQC on grid.pqi\n"));
            // The progress dialog's only push button is its Cancel button.
            QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
            pressed = true;
        } else if (!pressed) {
            QTimer::singleShot(10, pressCancel);
        }
    };
    QTimer::singleShot(0, pressCancel);
    t.runPhreeqc();
    qunsetenv("FAKE_PHREEQC_HANG");
    qunsetenv("FAKE_PHREEQC_LOG");
    QVERIFY(pressed);
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("Message"));
    QVERIFY2(t.boxes[0].first.startsWith("Cancelled: every PHREEQC process was ended."),
             qPrintable(t.boxes[0].first));
    // Signal 0 sends nothing but fails once the process is gone, so every pid that was started
    // must have ended.
    for (const QByteArray& line : readFile(log).split('\n')) {
        if (!line.startsWith("start "))
            continue;
        const int pid = line.split(' ').at(1).toInt();
        QVERIFY2(::kill(pid, 0) != 0, qPrintable(QString::number(pid)));
    }
    // After a cancel no results are shown.
    QVERIFY(t.shown.isEmpty());
}

// Refine set: each level's progress, the counts of the refined run, the diagram on its results.
void PhreeqcMenuTest::refinedRunShowsEachLevelAndOpensTheDiagram() {
    QTemporaryDir dir;
    PhreeqcSettings settings;
    settings.program = QStringLiteral(PHPEGEN_FAKE_PHREEQC);
    settings.jobs = 2;
    settings.refine = 2;
    settings.save();
    qputenv("FAKE_PHREEQC_SPECIES", "1");
    qputenv("FAKE_PHREEQC_DELAY_MS", "2");
    Window t(dir, false);
    // A refined run compares molalities: the template lists them.
    QFile molalities(dir.filePath(QStringLiteral("in.pqi")));
    QVERIFY(molalities.open(QIODevice::WriteOnly));
    molalities.write(QByteArray(kTemplate).replace("  -file small.sel\n",
                                                   "  -file small.sel\n  -molalities Fe+2 Fe+3\n"));
    molalities.close();
    QStringList labels;
    bool watching = true;
    // Every 5 ms, records each distinct label the visible progress dialog shows, until watching is
    // cleared after the run.
    std::function<void()> watch = [&] {
        if (auto* progress = t.w.findChild<QProgressDialog*>(QStringLiteral("phreeqcProgress")))
            if (progress->isVisible() && !labels.contains(progress->labelText()))
                labels.append(progress->labelText());
        if (watching)
            QTimer::singleShot(5, watch);
    };
    QTimer::singleShot(0, watch);
    t.runPhreeqc();
    watching = false;
    qunsetenv("FAKE_PHREEQC_SPECIES");
    qunsetenv("FAKE_PHREEQC_DELAY_MS");
    // Resets the kept settings, so that Refine 2 does not carry over to other slots.
    PhreeqcSettings{}.save();
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("PHREEQC"));
    QVERIFY2(t.boxes[0].first.startsWith("Refined 2 times: "), qPrintable(t.boxes[0].first));
    QVERIFY2(t.boxes[0].first.contains(" did not converge\nResults: " +
                                       dir.filePath(QStringLiteral("grid.sel"))),
             qPrintable(t.boxes[0].first));
    // The output holds the solutions computed, one for each row of the results.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("grid.pqi"))).count("SOLUTION "),
             readFile(dir.filePath(QStringLiteral("grid.sel"))).count('\n') - 1);
    // Refine 2 gives three levels: the starting grid plus two refinements, each of which must
    // appear in a progress label.
    for (const char* level : {"level 1 of 3: ", "level 2 of 3: ", "level 3 of 3: "}) {
        QVERIFY2(labels.filter(QLatin1String(level)).size() > 0, qPrintable(labels.join('|')));
    }
    QVERIFY(t.w.diagramWindow());
    QVERIFY(t.w.diagramWindow()->isVisible());
    QCOMPARE(t.w.diagramWindow()->fileName(), dir.filePath(QStringLiteral("grid.sel")));
}

QTEST_MAIN(PhreeqcMenuTest)
#include "phreeqc_menu_test.moc"
