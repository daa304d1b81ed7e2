// The window Eingabe1 on the offscreen platform: its controls, its dialogs answered through the
// window's seams, and whole runs through it.
#include "eingabe1.h"
#include "grid_plot.h"
#include "help_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <algorithm>
#include <utility>

using phpegen::Button;
using phpegen::Eingabe1;
using phpegen::FileDialogMode;

namespace {

using Box = std::pair<QString, QString>; // text, title

struct Ask {
    QString title;
    FileDialogMode mode;
    QString preset;
};

// A window whose boxes are recorded and whose file dialog gives the queued answers in turn (no
// value: cancelled).
struct Window {
    Eingabe1 w;
    QList<Box> boxes;
    QList<Ask> asked;
    QList<std::optional<QString>> answers;

    Window() {
        w.showBox = [this](const QString& text, const QString& title) {
            boxes.append({text, title});
            return Button::Ok;
        };
        w.askFileName = [this](const QString& title, FileDialogMode mode, const QString& preset) {
            asked.append({title, mode, preset});
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        };
    }
    template <class T = QLineEdit> T* get(const char* name) {
        T* c = w.findChild<T*>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
    QAction* action(const char* name) { return get<QAction>(name); }
    // Waits until the run in the window's thread of work has ended and its boxes are answered.
    void finish() { QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 60000); }
    void type(const char* field, const QString& text) {
        QLineEdit* e = get(field);
        e->selectAll();
        QTest::keyClicks(e, text);
    }
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

// A title, the SOLUTION line, pH, pe, one element, SELECTED_OUTPUT with one option, END.
const QByteArray kTemplate = "TITLE small\nSOLUTION 1\n  pH 7.0\n  pe 4.0\n  Na 1\n"
                             "SELECTED_OUTPUT\n  -file small.sel\nEND\n";

QByteArray copy(int solution, const char* pH, const char* pe) {
    return "TITLE small\r\nSOLUTION  " + QByteArray::number(solution) + " \r\npH   " + pH +
           " \r\npe   " + pe + " \r\nNa 1\r\n\r\n";
}

} // namespace

class Eingabe1Test : public QObject {
    Q_OBJECT

  private slots:
    void controls_data();
    void controls();
    void windowAndMenu();
    void focusOrder();
    void enterPressesTheFocusedRun();
    void shortcuts_data();
    void shortcuts();
    void altFOpensFile();
    void untouchedRunNamesBothFiles();
    void completeRunWritesTheFile();
    void cancelledDialogLeavesTheField_data();
    void cancelledDialogLeavesTheField();
    void defaultBoxAndDialog();
    void fileDialogFilters();
    void cancelDuringLongRunKeepsTheOutput();
    void progressDialogKeepsItsWidth_data();
    void progressDialogKeepsItsWidth();
    void help();
    void pathFieldsOpenTheirDialogs();
    void outputIsNeverProposedAsTheTemplate();
    void everyCommandHasAKey_data();
    void everyCommandHasAKey();
    void helpWindowShowsTheTextAndTheKeys();
    void closingDuringARunAsks();
    void exitEndsTheProgram();
};

void Eingabe1Test::controls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("twips"); // left, top, width, height
    QTest::addColumn<bool>("editable");

    auto row = [](const char* name, const char* text, int l, int t, int w, int h,
                  bool editable = true) {
        QTest::newRow(name) << QString::fromUtf8(text) << QRect(l, t, w, h) << editable;
    };
    row("Label1", "pH_Minimum", 120, 120, 1335, 255);
    row("pH_min", "2", 1680, 120, 1095, 375);
    row("Label2", "pH_Maximum", 120, 480, 1455, 375);
    row("pH_max", "12", 1680, 480, 1095, 375);
    row("Label3", "pH_delta", 120, 840, 1575, 255);
    row("pH_delta", "1", 1680, 840, 1095, 375);
    row("Label", "pe_Minimum", 120, 1320, 1455, 255);
    row("pe_min", "-4", 1680, 1320, 1095, 405);
    row("Label5", "pe_Maxiumum", 120, 1680, 1455, 375);
    row("pe_max", "16", 1680, 1680, 1095, 405);
    row("Label6", "pe_delta", 120, 2040, 1215, 255);
    row("pe_delta", "1", 1680, 2040, 1095, 375);
    row("Label4", "Input-File ", 240, 2760, 975, 375);
    row("strIN", "", 1680, 2760, 5655, 405, false);
    row("Label7", "Output-File", 240, 3360, 975, 255);
    row("strOut", "", 1680, 3240, 5655, 375, false);
    row("run", "Run", 6720, 3960, 615, 615);
}

void Eingabe1Test::controls() {
    QFETCH(QString, text);
    QFETCH(QRect, twips);
    QFETCH(bool, editable);
    Window t;
    QWidget* c = t.get<QWidget>(QTest::currentDataTag());
    QCOMPARE(c->parentWidget(), t.w.centralWidget());
    const QRect px(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    QCOMPARE(c->geometry(), px);

    if (auto* label = qobject_cast<QLabel*>(c)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else if (auto* button = qobject_cast<QPushButton*>(c)) {
        QCOMPARE(button->text(), text);
    } else {
        auto* field = qobject_cast<QLineEdit*>(c);
        QVERIFY(field);
        QCOMPARE(field->text(), text);
        QCOMPARE(field->isReadOnly(), !editable);
        // Path fields are set apart from the fields one types into.
        const QColor base = field->palette().color(QPalette::Base);
        const QColor typed = t.get("pH_min")->palette().color(QPalette::Base);
        QCOMPARE(base != typed, !editable);
    }
}

void Eingabe1Test::windowAndMenu() {
    Window t;
    QCOMPARE(t.w.objectName(), QStringLiteral("Eingabe1"));
    QCOMPARE(t.w.windowTitle(), QStringLiteral("Generate pH-pe-files for PHREEQC "));
    QVERIFY(!t.w.windowIcon().pixmap(32, 32).isNull());
    t.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t.w));
    QCOMPARE(t.w.centralWidget()->size(), QSize(7425 / 15, 4710 / 15));
    QCOMPARE(t.w.centralWidget()->y(), t.w.menuBar()->height());

    const QList<QAction*> bar = t.w.menuBar()->actions();
    // File, Help, Preview, Diagram…, PHREEQC and Window (their own tests cover them)
    QCOMPARE(bar.size(), 6);
    QCOMPARE(bar[0]->text(), QStringLiteral("File"));
    QVERIFY(bar[0]->menu());
    QStringList items;
    for (QAction* a : bar[0]->menu()->actions())
        items << a->objectName() + "=" + a->text();
    QCOMPARE(items, QStringList({"File_open=Input-File", "File_save=Output-File", "Exit=Exit"}));
    // Help is a command of the bar itself, with no menu under it.
    QCOMPARE(bar[1], t.action("help"));
    QCOMPARE(bar[1]->text(), QStringLiteral("Help"));
    QVERIFY(!bar[1]->menu());
}

void Eingabe1Test::focusOrder() {
    Window t;
    t.w.show();
    QApplication::setActiveWindow(&t.w);
    QVERIFY(QTest::qWaitForWindowActive(&t.w));
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // The form's own order: the range fields, Run, then the two file fields.
    QCOMPARE(order, QStringList({"pH_min", "pH_max", "pH_delta", "pe_min", "pe_max", "pe_delta",
                                 "run", "strIN", "strOut", "pH_min"}));
}

// Shows the window and makes it the active one, so that keys and shortcuts reach it.
void activate(QWidget& w) {
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

void Eingabe1Test::enterPressesTheFocusedRun() {
    Window t;
    activate(t.w);
    // In a range field Enter does nothing; on Run it runs, as a click does.
    QTest::keyClick(t.get("pH_min"), Qt::Key_Return);
    QVERIFY(!t.w.busy());
    QVERIFY(t.boxes.isEmpty());
    auto* run = t.get<QPushButton>("run");
    run->setFocus();
    const QList<Box> missing{{"In_File missing", "Error"}, {"Out_File missing", "Error"}};
    QTest::keyClick(run, Qt::Key_Return);
    t.finish();
    QCOMPARE(t.boxes, missing);
    QTest::keyClick(run, Qt::Key_Enter, Qt::KeypadModifier);
    t.finish();
    QCOMPARE(t.boxes, missing + missing);
    QTest::keyClick(run, Qt::Key_Space);
    t.finish();
    QCOMPARE(t.boxes.size(), 6);
}

void Eingabe1Test::shortcuts_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("text");
    QTest::newRow("Input-File") << "File_open" << QKeySequence(Qt::CTRL | Qt::Key_O)
                                << "Input-File";
    QTest::newRow("Output-File") << "File_save" << QKeySequence(Qt::CTRL | Qt::Key_S)
                                 << "Output-File";
    QTest::newRow("Exit") << "Exit" << QKeySequence(Qt::CTRL | Qt::Key_Q) << "Exit";
    QTest::newRow("Help") << "help" << QKeySequence(Qt::Key_F1) << "Help";
}

// Each command answers its key from any field of the window; its text stays the same.
void Eingabe1Test::shortcuts() {
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, text);
    Window t;
    t.w.openHelp = [](const QString&) { return true; };
    QAction* a = t.action(action.toLatin1());
    QCOMPARE(a->text(), text);
    QCOMPARE(a->shortcut(), keys);
    // Exit would end the test's event loop: its key is counted, not obeyed.
    if (action == "Exit")
        disconnect(a, &QAction::triggered, &t.w, nullptr);
    QSignalSpy triggered(a, &QAction::triggered);
    activate(t.w);
    QTest::keySequence(t.get("pe_max"), keys);
    QCOMPARE(triggered.count(), 1);
    if (action == "File_open" || action == "File_save")
        QCOMPARE(t.asked.size(), 1);
}

// Alt+F opens the File menu; the arrow keys and Return then choose a command in it.
void Eingabe1Test::altFOpensFile() {
    Window t;
    activate(t.w);
    QMenu* file = t.get<QMenu>("File");
    QTest::keyClick(t.get("pH_min"), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(file->isVisible());
    QTest::keyClick(file, Qt::Key_Down);
    QTest::keyClick(file, Qt::Key_Down);
    QTest::keyClick(file, Qt::Key_Return);
    QTRY_COMPARE(t.asked.size(), 1);
    QCOMPARE(t.asked[0].title, QStringLiteral("File Save"));
    QVERIFY(!file->isVisible());
}

void Eingabe1Test::untouchedRunNamesBothFiles() {
    Window t;
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
    t.finish();
    QCOMPARE(t.boxes, QList<Box>({{"In_File missing", "Error"}, {"Out_File missing", "Error"}}));
}

void Eingabe1Test::completeRunWritesTheFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("tëmplate.pqi")); // a non-ASCII name
    const QString out = dir.filePath(QStringLiteral("out.pqi"));
    writeFile(in, kTemplate);

    Window t;
    t.answers = {in, out};
    t.action("File_open")->trigger();
    t.action("File_save")->trigger();
    QCOMPARE(t.get("strIN")->text(), in);
    QCOMPARE(t.get("strOut")->text(), out);
    // One dialog for both: "*.*" at first, then the name it returned last.
    QCOMPARE(t.asked.size(), 2);
    QCOMPARE(t.asked[0].title, QStringLiteral("File Open"));
    QCOMPARE(t.asked[0].mode, FileDialogMode::Open);
    QCOMPARE(t.asked[0].preset, QStringLiteral("*.*"));
    QCOMPARE(t.asked[1].title, QStringLiteral("File Save"));
    QCOMPARE(t.asked[1].mode, FileDialogMode::Save);
    // The output is proposed beside the template under a name of its own, never the template.
    QCOMPARE(t.asked[1].preset,
             QDir::toNativeSeparators(dir.filePath(QStringLiteral("tëmplate-grid.pqi"))));

    // The fields are read when Run is pressed.
    t.type("pH_min", "7");
    t.type("pH_max", "8");
    t.type("pe_min", "0");
    t.type("pe_max", "1");
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
    t.finish();

    QCOMPARE(t.boxes, QList<Box>({{QString::fromUtf8("I\u00B4m done"), "Message"}}));
    QCOMPARE(readFile(out), copy(1, "7", "0") + copy(2, "8", "0") + copy(3, "7", "1") +
                                copy(4, "8", "1") +
                                "SELECTED_OUTPUT\r\n-file small.sel\r\nEND\r\n");

    // A second run with the defaults over the same window: 188 of the 231 points.
    for (auto [field, text] :
         {std::pair{"pH_min", "2"}, {"pH_max", "12"}, {"pe_min", "-4"}, {"pe_max", "16"}})
        t.type(field, text);
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
    t.finish();
    QCOMPARE(t.boxes.size(), 2);
    QCOMPARE(t.boxes[1].second, QStringLiteral("Message"));
    QCOMPARE(readFile(out).count("SOLUTION "), 188);
}

void Eingabe1Test::cancelledDialogLeavesTheField_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("other");  // the command for the other path field
    QTest::addColumn<QString>("preset"); // what the dialog proposes at the end
    // The Input-File dialog starts from the name it returned last; the Output-File dialog from
    // the output chosen before.
    QTest::newRow("Input-File") << "File_open"
                                << "strIN"
                                << "File_save"
                                << "/data/other.pqi";
    QTest::newRow("Output-File") << "File_save"
                                 << "strOut"
                                 << "File_open"
                                 << "/data/mine.pqi";
}

void Eingabe1Test::cancelledDialogLeavesTheField() {
    QFETCH(QString, command);
    QFETCH(QString, field);
    QFETCH(QString, other);
    QFETCH(QString, preset);
    Window t;
    QAction* act = t.action(command.toLatin1());
    QLineEdit* edit = t.get(field.toLatin1());

    // Before any choice: the field stays empty (not "*.*").
    t.answers = {std::nullopt};
    act->trigger();
    QCOMPARE(edit->text(), QString());
    QCOMPARE(t.w.dialogFileName(), QStringLiteral("*.*"));

    // A name for this field, then one for the other field, then cancel: the field keeps its
    // own name and does not take the other's, which the dialog returned last.
    t.answers = {"/data/mine.pqi", "/data/other.pqi", std::nullopt};
    act->trigger();
    t.action(other.toLatin1())->trigger();
    act->trigger();
    QCOMPARE(edit->text(), QStringLiteral("/data/mine.pqi"));
    QCOMPARE(t.w.dialogFileName(), QStringLiteral("/data/other.pqi"));
    QCOMPARE(t.asked.last().preset, preset);
}

// Without the seams the window shows a real box and a real file dialog, owned by the window.
void Eingabe1Test::defaultBoxAndDialog() {
    Eingabe1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Every box is answered with Cancel, which changes nothing: the second check still runs.
    QStringList seen;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen << box->windowTitle() + "|" + box->text() + "|" +
                        (box->parent() == &w && box->button(QMessageBox::Ok) ? "ok" : "?");
            box->button(QMessageBox::Cancel)->click();
        }
    });
    answer.start(10);
    QTest::mouseClick(w.findChild<QPushButton*>("run"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.busy(), 60000);
    answer.stop();
    QCOMPARE(seen, QStringList({"Error|In_File missing|ok", "Error|Out_File missing|ok"}));

    QString asked;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        asked = dialog->windowTitle() + "|" +
                (dialog->acceptMode() == QFileDialog::AcceptSave ? "save" : "open");
        dialog->reject();
    });
    w.findChild<QAction*>("File_save")->trigger();
    QCOMPARE(asked, QStringLiteral("File Save|save"));
    QCOMPARE(w.findChild<QLineEdit*>("strOut")->text(), QString());
}

// The real dialog offers every file first, then PHREEQC input; the filter chosen neither changes
// the name returned nor lasts to the next dialog.
void Eingabe1Test::fileDialogFilters() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QDir(dir.path()).filePath("fe-grid"); // no suffix
    const QStringList filters{"All files (*)", "PHREEQC input (*.pqi *.phr *.txt)"};
    Eingabe1 w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QStringList seen;
    auto answer = [&](bool choose) {
        QTimer::singleShot(0, [&, choose] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen << dialog->nameFilters().join('|') + " / " + dialog->selectedNameFilter();
            if (!choose)
                return dialog->reject();
            dialog->selectNameFilter(filters[1]);
            dialog->selectFile(name);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it
        });
    };
    answer(true);
    w.findChild<QAction*>("File_save")->trigger();
    QCOMPARE(QDir::fromNativeSeparators(w.findChild<QLineEdit*>("strOut")->text()), name);
    QCOMPARE(QDir::fromNativeSeparators(w.dialogFileName()), name);
    answer(false);
    w.findChild<QAction*>("File_open")->trigger();
    const QString offered = filters.join('|') + " / " + filters[0];
    QCOMPARE(seen, QStringList({offered, offered}));
    QCOMPARE(QDir::fromNativeSeparators(w.dialogFileName()), name);
    QCOMPARE(w.findChild<QLineEdit*>("strIN")->text(), QString());
}

void Eingabe1Test::cancelDuringLongRunKeepsTheOutput() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.pqi"));
    const QString out = dir.filePath(QStringLiteral("out.pqi"));
    writeFile(in, kTemplate);
    writeFile(out, "an earlier output\r\n");

    Window t;
    t.w.progressDelayMs = 0; // every run counts as long
    t.answers = {in, out};
    t.action("File_open")->trigger();
    t.action("File_save")->trigger();
    // A long run: about a million points, which take seconds to write.
    for (auto [field, text] : {std::pair{"pH_min", "0"},
                               {"pH_max", "14"},
                               {"pH_delta", "0.001"},
                               {"pe_min", "-4"},
                               {"pe_max", "16"},
                               {"pe_delta", "0.25"}})
        t.type(field, text);

    // The progress dialog takes events while the run goes on; press its Cancel.
    bool pressed = false;
    std::function<void()> pressCancel = [&] {
        auto* progress = t.w.findChild<QProgressDialog*>();
        if (progress && progress->isVisible()) {
            QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
            pressed = true;
        } else if (!pressed) {
            QTimer::singleShot(0, pressCancel);
        }
    };
    QTimer::singleShot(0, pressCancel);
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
    t.finish();

    QVERIFY(pressed);
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("Message"));
    QVERIFY2(t.boxes[0].first.startsWith("The run was cancelled"), qPrintable(t.boxes[0].first));
    QCOMPARE(readFile(out), QByteArray("an earlier output\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"in.pqi", "out.pqi"}));
}

void Eingabe1Test::progressDialogKeepsItsWidth_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("counts"); // of the last update
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << "141,501 of 141,501";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "141.501 of 141.501";
    QTest::newRow("C") << QLocale::c() << "141501 of 141501";
}

// From the first update to the last, while the counts grow from four digits to six, the dialog
// keeps its width and shows its text whole; its counts are grouped as the preview's are.
void Eingabe1Test::progressDialogKeepsItsWidth() {
    QFETCH(QLocale, locale);
    QFETCH(QString, counts);
    // The locale, and large letters, so that the counts make the dialog wider than its least
    // width; both as they were afterwards, also when a check fails.
    struct Restore {
        QLocale locale;
        QFont font = QApplication::font();
        ~Restore() {
            QLocale::setDefault(locale);
            QApplication::setFont(font);
        }
    } restore;
    QLocale::setDefault(locale);
    QFont large = restore.font;
    large.setPixelSize(24);
    QApplication::setFont(large);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath("in.pqi"), kTemplate);

    Window t;
    t.w.progressDelayMs = 0;
    t.w.progressIntervalMs = 0; // every row's progress is shown
    t.answers = {dir.filePath("in.pqi"), dir.filePath("out.pqi")};
    t.action("File_open")->trigger();
    t.action("File_save")->trigger();
    // pH 0 to 14 step 0.01 (1401 values) in 101 rows: 1,401 to 141,501 points done.
    for (auto [field, text] : {std::pair{"pH_min", "0"},
                               {"pH_max", "14"},
                               {"pH_delta", "0.01"},
                               {"pe_min", "0"},
                               {"pe_max", "10"},
                               {"pe_delta", "0.1"}})
        t.type(field, text);

    // Every update the dialog shows is looked at.
    QList<int> widths;
    QStringList texts;
    connect(&t.w, &Eingabe1::progressShown, [&] {
        auto* dialog = t.w.findChild<QProgressDialog*>();
        auto* label = dialog ? dialog->findChild<QLabel*>() : nullptr;
        QVERIFY(label && dialog->isVisible());
        if (texts.value(texts.size() - 1) == label->text())
            return;
        widths << dialog->width();
        texts << label->text();
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
    });
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
    t.finish();

    QCOMPARE(t.boxes.value(0).second, QStringLiteral("Message"));
    QVERIFY2(texts.size() > 50, qPrintable(texts.join(" / ")));
    QVERIFY2(texts.first().endsWith(" of " + counts.section(' ', 2) + " grid points"),
             qPrintable(texts.first()));
    // With the output's size, which the engine tells before it writes.
    const QString size = phpegen::sizeLabel(QFileInfo(dir.filePath("out.pqi")).size());
    QCOMPARE(texts.last(), "Writing out.pqi, " + size + "\n" + counts + " grid points");
    QCOMPARE(QList<int>(widths.size(), widths.first()), widths);
    // The preview's title groups its counts alike.
    phpegen::RunParameters p;
    p.pH_min = "0", p.pH_max = "14", p.pH_delta = "0.01";
    p.pe_min = "0", p.pe_max = "10", p.pe_delta = "0.1";
    QVERIFY(phpegen::GridPlot(p).title(locale).endsWith(counts.section(' ', 1) +
                                                        " grid points would be written"));
}

void Eingabe1Test::help() {
    QTemporaryDir first, second;
    QVERIFY(first.isValid() && second.isValid());

    // By default the manual installed beside the program comes first; a program run from its
    // build finds the manual in the source.
    const QStringList dirs = Eingabe1::defaultManualDirs();
    QCOMPARE(dirs.value(0),
             QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/phpegen/manual"));
    QVERIFY2(std::any_of(
                 dirs.begin(), dirs.end(),
                 [](const QString& dir) { return QFileInfo(dir + "/command-line.md").isFile(); }),
             qPrintable(dirs.join(", ")));

    Window t;
    QStringList opened;
    bool opens = true;
    t.w.openHelp = [&](const QString& path) {
        opened << path;
        return opens;
    };
    t.w.manualDirs = {first.path(), second.path()};

    // None there: an error that says where it looked.
    t.action("help")->trigger();
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("Error"));
    QVERIFY2(t.boxes[0].first.contains(QDir::toNativeSeparators(first.path())) &&
                 t.boxes[0].first.contains(QDir::toNativeSeparators(second.path())),
             qPrintable(t.boxes[0].first));
    QVERIFY(opened.isEmpty());

    // The first folder that holds the manual's first page.
    writeFile(second.filePath("README.md"), "# second");
    t.action("help")->trigger();
    QCOMPARE(opened, QStringList{QDir(second.path()).absoluteFilePath("README.md")});
    writeFile(first.filePath("README.md"), "# first");
    t.action("help")->trigger();
    QCOMPARE(opened.last(), QDir(first.path()).absoluteFilePath("README.md"));
    QCOMPARE(t.boxes.size(), 1);

    // Found, but nothing opens it.
    opens = false;
    t.action("help")->trigger();
    QCOMPARE(t.boxes.size(), 2);
    QCOMPARE(t.boxes[1].second, QStringLiteral("Error"));
    QVERIFY2(t.boxes[1].first.contains("README.md"), qPrintable(t.boxes[1].first));
}

// A click on a path field, or Enter or Space while it has the focus, opens its file dialog; a
// click on a range field or another key does not.
void Eingabe1Test::pathFieldsOpenTheirDialogs() {
    Window t;
    activate(t.w);
    QTest::mouseClick(t.get("strIN"), Qt::LeftButton);
    QTest::mouseClick(t.get("pH_min"), Qt::LeftButton);
    t.get("strOut")->setFocus();
    QTest::keyClick(t.get("strOut"), Qt::Key_Return);
    QTest::keyClick(t.get("strOut"), Qt::Key_Space);
    QTest::keyClick(t.get("strOut"), Qt::Key_A);
    t.get("strIN")->setFocus();
    QTest::keyClick(t.get("strIN"), Qt::Key_Enter, Qt::KeypadModifier);
    QStringList titles;
    for (const Ask& a : t.asked)
        titles << a.title;
    QCOMPARE(titles, QStringList({"File Open", "File Save", "File Save", "File Open"}));
    QVERIFY(t.boxes.isEmpty());
}

void Eingabe1Test::outputIsNeverProposedAsTheTemplate() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("fe-template.pqi"));
    const QString grid =
        QDir::toNativeSeparators(dir.filePath(QStringLiteral("fe-template-grid.pqi")));
    writeFile(in, kTemplate);
    // Nothing chosen: the dialog's own name.
    QCOMPARE(Eingabe1::proposedOutputNameFor({}, {}, "*.*"), QStringLiteral("*.*"));
    // A template: a new name beside it, also when the output was set to the template itself.
    QCOMPARE(Eingabe1::proposedOutputNameFor(in, {}, in), grid);
    QCOMPARE(Eingabe1::proposedOutputNameFor(in, in, in), grid);
    QCOMPARE(Eingabe1::proposedOutputNameFor(in, dir.filePath("./fe-template.pqi"), in), grid);
    // An output chosen before stays proposed.
    QCOMPARE(Eingabe1::proposedOutputNameFor(in, "/data/out.pqi", in),
             QStringLiteral("/data/out.pqi"));
    // A template without a suffix.
    QCOMPARE(Eingabe1::proposedOutputNameFor("/data/fe", {}, "/data/fe"),
             QDir::toNativeSeparators("/data/fe-grid.pqi"));
}

void Eingabe1Test::everyCommandHasAKey_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("opens"); // the window's or menu's object name
    QTest::newRow("Alt+F") << QKeySequence(Qt::ALT | Qt::Key_F) << "File";
    QTest::newRow("Alt+P") << QKeySequence(Qt::ALT | Qt::Key_P) << "PHREEQC";
    QTest::newRow("Alt+W") << QKeySequence(Qt::ALT | Qt::Key_W) << "Window";
    QTest::newRow("Alt+V") << QKeySequence(Qt::ALT | Qt::Key_V) << "Preview";
    QTest::newRow("Ctrl+2") << QKeySequence(Qt::CTRL | Qt::Key_2) << "Preview";
    QTest::newRow("Alt+H") << QKeySequence(Qt::ALT | Qt::Key_H) << "Help";
    QTest::newRow("F1") << QKeySequence(Qt::Key_F1) << "Help";
}

// Every menu and command is reached from the keyboard; the menus show the commands' keys.
void Eingabe1Test::everyCommandHasAKey() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, opens);
    QTemporaryDir manual;
    Window t;
    t.w.manualDirs = {manual.path()};
    writeFile(manual.filePath("README.md"), "# The manual of phpegen\n");
    activate(t.w);
    QTest::keySequence(t.get("pe_max"), keys);
    QTRY_VERIFY2(QApplication::activePopupWidget() || QApplication::activeWindow() != &t.w,
                 "nothing opened");
    QWidget* shown = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                       : QApplication::activeWindow();
    QCOMPARE(shown->objectName(), opens);
    if (QApplication::activePopupWidget())
        QApplication::activePopupWidget()->close();

    // The commands without a mnemonic show their keys in the menus.
    for (const char* name : {"runPhreeqc", "phreeqcSettings", "windowPreview", "windowDiagram",
                             "File_open", "File_save", "Exit"})
        QVERIFY2(!t.action(name)->shortcut().isEmpty(), name);
}

// Help shows the manual in phpegen's own window: Markdown drawn, links to the other pages
// followed, the keys at the end of the first page, and a search through every page.
void Eingabe1Test::helpWindowShowsTheTextAndTheKeys() {
    QTemporaryDir manual;
    QVERIFY(manual.isValid());
    writeFile(manual.filePath("README.md"),
              "# The manual of phpegen\n\nA **sweep** and [the command line](command-line.md).\n");
    writeFile(manual.filePath("command-line.md"),
              "# The command line\n\nAnother sweep; [back](README.md).\n");
    writeFile(manual.filePath("window.md"), "# The window\n\nNothing to find.\n");
    Window t;
    t.w.manualDirs = {manual.path()};
    t.w.show();
    t.action("help")->trigger();
    QVERIFY(t.boxes.isEmpty());
    auto* help = t.w.findChild<phpegen::HelpWindow*>();
    QVERIFY(help && help->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QString text = help->text();
    QVERIFY2(text.startsWith("The manual of phpegen\nA sweep and the command line."),
             qPrintable(text));
    QCOMPARE(help->windowTitle(), QString::fromUtf8("phpegen Help \u2014 The manual of phpegen"));
    for (const char* line :
         {"PHREEQC \u203A Run PHREEQC", "File \u203A Input-File", "Window \u203A Preview", "F1"})
        QVERIFY2(text.contains(QString::fromUtf8(line)), line);
    // Help again shows the first page as it was, the keys once.
    t.action("help")->trigger();
    QCOMPARE(help->text(), text);

    // Search goes from place to place, on to the next page that holds the text, and round.
    auto* search = help->findChild<QLineEdit*>(QStringLiteral("search"));
    search->setText(QStringLiteral("sweep"));
    QVERIFY(help->findNext());
    QCOMPARE(help->selectedText(), QStringLiteral("sweep"));
    QCOMPARE(help->statusText(), QString());
    QVERIFY(help->findNext());
    QCOMPARE(help->source().fileName(), QStringLiteral("command-line.md"));
    QCOMPARE(help->selectedText(), QStringLiteral("sweep"));
    QCOMPARE(help->statusText(), QString::fromUtf8("Found on \u201CThe command line\u201D."));
    QVERIFY(help->findNext()); // past window.md, which has none, round to the first page
    QCOMPARE(help->source().fileName(), QStringLiteral("README.md"));
    QVERIFY(help->findNext(true)); // and back
    QCOMPARE(help->source().fileName(), QStringLiteral("command-line.md"));
    search->setText(QStringLiteral("nowhere"));
    QVERIFY(!help->findNext());
    QVERIFY(help->statusText().contains("nowhere"));
    // Contents shows the first page; a click on a link shows its page; Back goes back to the
    // first, with the keys again.
    QTest::mouseClick(help->findChild<QPushButton*>(QStringLiteral("contents")), Qt::LeftButton);
    QCOMPARE(help->source().fileName(), QStringLiteral("README.md"));
    auto* view = help->findChild<QTextBrowser*>(QStringLiteral("text"));
    const QTextCursor link = view->document()->find(QStringLiteral("command line"));
    QVERIFY(!link.isNull());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(link).center());
    QTRY_COMPARE(help->source().fileName(), QStringLiteral("command-line.md"));
    QVERIFY(help->text().startsWith("The command line\n"));
    QVERIFY(!help->text().contains("F1"));
    QTest::keyClick(view, Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(help->source().fileName(), QStringLiteral("README.md"));
    QVERIFY(help->text().contains("F1"));

    // An unreadable first page is an error box, not an empty window.
    QFile::setPermissions(manual.filePath("README.md"), QFileDevice::WriteOwner);
    if (!QFile(manual.filePath("README.md")).open(QIODevice::ReadOnly)) {
        t.action("help")->trigger();
        QCOMPARE(t.boxes.size(), 1);
        QCOMPARE(t.boxes[0].second, QStringLiteral("Error"));
    }
}

// Closing the window during a run asks whether to cancel it; No keeps both, Yes cancels the
// run, which leaves the earlier output as it was, and closes the window without a further box.
void Eingabe1Test::closingDuringARunAsks() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in.pqi"));
    const QString out = dir.filePath(QStringLiteral("out.pqi"));
    writeFile(in, kTemplate);
    writeFile(out, "an earlier output\r\n");

    Window t;
    t.answers = {in, out};
    t.action("File_open")->trigger();
    t.action("File_save")->trigger();
    for (auto [field, text] : {std::pair{"pH_min", "0"},
                               {"pH_max", "14"},
                               {"pH_delta", "0.0005"},
                               {"pe_min", "-4"},
                               {"pe_max", "16"},
                               {"pe_delta", "0.25"}})
        t.type(field, text);
    activate(t.w);
    Button answer = Button::Cancel;
    t.w.showBox = [&](const QString& text, const QString& title) {
        t.boxes.append({text, title});
        return answer;
    };
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
    QVERIFY(t.w.busy());
    // The window takes no input meanwhile.
    t.type("pH_min", "5");
    QCOMPARE(t.get("pH_min")->text(), QStringLiteral("0"));

    QVERIFY(!t.w.close());
    QVERIFY(t.w.isVisible());
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("Quit"));
    QVERIFY2(t.boxes[0].first.contains("out.pqi") && t.boxes[0].first.contains("Cancel the run"),
             qPrintable(t.boxes[0].first));

    answer = Button::Ok;
    QVERIFY(t.w.close());
    t.finish();
    QCOMPARE(t.boxes.size(), 2); // the run's own "cancelled" box is not shown
    QCOMPARE(readFile(out), QByteArray("an earlier output\r\n"));
}

// Last: it runs and ends the application's event loop.
void Eingabe1Test::exitEndsTheProgram() {
    Window t;
    t.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t.w));
    QTimer::singleShot(0, t.action("Exit"), &QAction::trigger);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(7); }); // Exit did not end it
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!t.w.isVisible());
}

QTEST_MAIN(Eingabe1Test)
#include "eingabe1_test.moc"
