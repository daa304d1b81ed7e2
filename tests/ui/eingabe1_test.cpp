// The window Eingabe1 on the offscreen platform: its controls, its dialogs answered through the
// window's seams, and whole runs through it.
#include "eingabe1.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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
    void untouchedRunNamesBothFiles();
    void completeRunWritesTheFile();
    void cancelledDialogLeavesTheField_data();
    void cancelledDialogLeavesTheField();
    void defaultBoxAndDialog();
    void cancelDuringLongRunKeepsTheOutput();
    void help();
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
    QCOMPARE(bar.size(), 3); // File, Help and Preview (the preview's own tests cover it)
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
    QCOMPARE(order, QStringList({"pH_min", "pH_max", "pH_delta", "pe_min", "pe_max", "pe_delta",
                                 "run", "strIN", "strOut", "pH_min"}));
}

void Eingabe1Test::untouchedRunNamesBothFiles() {
    Window t;
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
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
    QCOMPARE(t.asked[1].preset, in);

    // The fields are read when Run is pressed.
    t.type("pH_min", "7");
    t.type("pH_max", "8");
    t.type("pe_min", "0");
    t.type("pe_max", "1");
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);

    QCOMPARE(t.boxes, QList<Box>({{QString::fromUtf8("I\u00B4m done"), "Message"}}));
    QCOMPARE(readFile(out), copy(1, "7", "0") + copy(2, "8", "0") + copy(3, "7", "1") +
                                copy(4, "8", "1") +
                                "SELECTED_OUTPUT\r\n-file small.sel\r\nEND\r\n");

    // A second run with the defaults over the same window: 188 of the 231 points.
    for (auto [field, text] :
         {std::pair{"pH_min", "2"}, {"pH_max", "12"}, {"pe_min", "-4"}, {"pe_max", "16"}})
        t.type(field, text);
    QTest::mouseClick(t.get<QPushButton>("run"), Qt::LeftButton);
    QCOMPARE(t.boxes.size(), 2);
    QCOMPARE(t.boxes[1].second, QStringLiteral("Message"));
    QCOMPARE(readFile(out).count("SOLUTION "), 188);
}

void Eingabe1Test::cancelledDialogLeavesTheField_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("other"); // the command for the other path field
    QTest::newRow("Input-File") << "File_open"
                                << "strIN"
                                << "File_save";
    QTest::newRow("Output-File") << "File_save"
                                 << "strOut"
                                 << "File_open";
}

void Eingabe1Test::cancelledDialogLeavesTheField() {
    QFETCH(QString, command);
    QFETCH(QString, field);
    QFETCH(QString, other);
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
    QCOMPARE(t.asked.last().preset, QStringLiteral("/data/other.pqi"));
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

    QVERIFY(pressed);
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("Message"));
    QVERIFY2(t.boxes[0].first.startsWith("The run was cancelled"), qPrintable(t.boxes[0].first));
    QCOMPARE(readFile(out), QByteArray("an earlier output\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"in.pqi", "out.pqi"}));
}

void Eingabe1Test::help() {
    QTemporaryDir cwd, other;
    QVERIFY(cwd.isValid() && other.isValid());
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));

    // The default search starts in the working directory and goes on beside the program.
    const QStringList dirs = Eingabe1::defaultHelpDirs();
    QCOMPARE(dirs.value(0), QDir::currentPath());
    QVERIFY(dirs.contains(QCoreApplication::applicationDirPath()));

    Window t;
    QStringList opened;
    bool opens = true;
    t.w.openHelp = [&](const QString& path) {
        opened << path;
        return opens;
    };
    t.w.helpDirs = {cwd.path(), other.path()};

    // None there: an error that says where it looked.
    t.action("help")->trigger();
    QCOMPARE(t.boxes.size(), 1);
    QCOMPARE(t.boxes[0].second, QStringLiteral("Error"));
    QVERIFY2(t.boxes[0].first.contains(QDir::toNativeSeparators(cwd.path())) &&
                 t.boxes[0].first.contains(QDir::toNativeSeparators(other.path())),
             qPrintable(t.boxes[0].first));
    QVERIFY(opened.isEmpty());

    // The working directory's help.txt comes before the other one.
    writeFile(other.filePath("help.txt"), "other");
    writeFile(cwd.filePath("help.txt"), "here");
    t.action("help")->trigger();
    QCOMPARE(opened, QStringList{QDir(cwd.path()).absoluteFilePath("help.txt")});
    QCOMPARE(t.boxes.size(), 1);

    // Found, but nothing opens it.
    opens = false;
    t.action("help")->trigger();
    QCOMPARE(t.boxes.size(), 2);
    QCOMPARE(t.boxes[1].second, QStringLiteral("Error"));
    QVERIFY2(t.boxes[1].first.contains("help.txt"), qPrintable(t.boxes[1].first));

    QVERIFY(QDir::setCurrent(saved));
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
