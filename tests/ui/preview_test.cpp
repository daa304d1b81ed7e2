// The grid preview on the offscreen platform: its counts and title, redraws after edits, the
// messages in place of the plot, and saved images.
#include "diagram_plot.h"
#include "eingabe1.h"
#include "grid_plot.h"
#include "image_file.h"
#include "preview_window.h"
#include "window_placement.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using phpegen::GridPlot;
using phpegen::PreviewWindow;
using phpegen::RunParameters;
using Place = std::optional<QRect>;

namespace {

// How many pixels of the image differ from its top-left one: a painted plot has many.
int inked(const QImage& image) {
    const QRgb paper = image.pixel(0, 0);
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            n += image.pixel(x, y) != paper;
    return n;
}

RunParameters fields(const char* pHMin, const char* pHMax, const char* pHDelta, const char* peMin,
                     const char* peMax, const char* peDelta) {
    RunParameters p;
    p.pH_min = pHMin;
    p.pH_max = pHMax;
    p.pH_delta = pHDelta;
    p.pe_min = peMin;
    p.pe_max = peMax;
    p.pe_delta = peDelta;
    return p;
}

} // namespace

class PreviewTest : public QObject {
    Q_OBJECT

  private slots:
    // The save dialogs' filters, made from the formats the preview and the diagram write.
    void saveDialogsOfferTheFormatsWritten() {
        QCOMPARE(phpegen::imageFilter(phpegen::GridPlot::kImageFormats),
                 QStringLiteral("Images (*.png *.svg);;PNG image (*.png);;SVG image (*.svg)"));
        QCOMPARE(phpegen::imageFilter(phpegen::DiagramPlot::kImageFormats),
                 QStringLiteral("Images (*.png *.svg *.pdf);;PNG image (*.png);;SVG image (*.svg);;"
                                "PDF document (*.pdf)"));
    }

    void defaultsShowTheirCountsAndEveryPoint() {
        PreviewWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Preview"));
        QCOMPARE(w.plot().title(), QStringLiteral("188 of 231 grid points would be written"));
        QCOMPARE(w.plot().counts().admitted, 188);
        QCOMPARE(w.plot().counts().visited, 231);
        QVERIFY(w.plot().drawsPoints());
        QVERIFY(w.plot().messages().isEmpty());
        QVERIFY(inked(w.findChild<QWidget*>(QStringLiteral("plot"))->grab().toImage()) > 1000);
    }

    void editsRedrawWithNewCounts_data() {
        QTest::addColumn<RunParameters>("params");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("points");
        // pH 7 to 8, pe 0 to 1: all four inside the band.
        QTest::newRow("small") << fields("7", "8", "1", "0", "1", "1")
                               << QStringLiteral("4 of 4 grid points would be written") << true;
        // Nothing inside the band.
        QTest::newRow("none") << fields("12", "14", "1", "16", "20", "1")
                              << QStringLiteral("0 of 15 grid points would be written") << true;
        // 14001 x 30001 points: shaded, counted by rows.
        QTest::newRow("large") << fields("0", "14", "0.001", "-10", "20", "0.001") << QString()
                               << false;
    }
    void editsRedrawWithNewCounts() {
        QFETCH(RunParameters, params);
        QFETCH(QString, title);
        QFETCH(bool, points);
        PreviewWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.setParameters(params);
        if (title.isEmpty()) {
            const auto grid = w.plot().grid();
            QVERIFY(grid);
            const phpegen::GridCounts c = phpegen::countGrid(*grid);
            title = QStringLiteral("%1 of %2 grid points would be written")
                        .arg(phpegen::countText(c.admitted), phpegen::countText(c.visited));
            QVERIFY(c.admitted > 0 && c.admitted < c.visited);
        }
        QCOMPARE(w.plot().title(), title);
        QCOMPARE(w.plot().drawsPoints(), points);
        QVERIFY(w.findChild<QPushButton*>(QStringLiteral("saveImage"))->isEnabled());
        QVERIFY(inked(w.findChild<QWidget*>(QStringLiteral("plot"))->grab().toImage()) > 1000);
    }

    // Dense grids, drawn point by point or shaded, leave no stripe of paper or grey inside the
    // written region at any size: along the middle column and the middle row of the plot, every
    // pixel between the first and the last written one is written.
    void denseGridsShowNoStripes_data() {
        QTest::addColumn<RunParameters>("params");
        QTest::addColumn<bool>("points");
        QTest::newRow("3,819 points") << fields("0", "14", "0.25", "-20", "19.6", "0.6") << true;
        QTest::newRow("4,617 points, shaded")
            << fields("0", "14", "0.25", "-20", "20", "0.5") << false;
        QTest::newRow("112,681 points, shaded")
            << fields("0", "14", "0.05", "-20", "20", "0.1") << false;
    }
    void denseGridsShowNoStripes() {
        QFETCH(RunParameters, params);
        QFETCH(bool, points);
        const GridPlot plot(params);
        QCOMPARE(plot.drawsPoints(), points);
        const QRgb written = qRgb(31, 90, 170);
        for (const QSize size :
             {QSize(360, 270), QSize(733, 541), QSize(960, 720), QSize(1531, 1187)}) {
            QImage image(size, QImage::Format_RGB32);
            QPainter painter(&image);
            plot.paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
            painter.end();
            auto gaps = [&](bool column) {
                const int n = column ? size.height() : size.width();
                const int at = column ? size.width() / 2 : size.height() / 2;
                auto pixel = [&](int k) {
                    return image.pixel(column ? at : k, column ? k : at) | 0xff000000u;
                };
                int first = -1, last = -1, out = 0;
                for (int k = 0; k < n; ++k)
                    if (pixel(k) == written)
                        last = first < 0 ? (first = k) : k;
                for (int k = first; k >= 0 && k <= last; ++k)
                    out += pixel(k) == qRgb(255, 255, 255) || pixel(k) == qRgb(228, 228, 228);
                return first < 0 ? -1 : out;
            };
            QCOMPARE(gaps(true), 0);
            QCOMPARE(gaps(false), 0);
        }
    }

    // The axes' ticks reach the grid's ends: on a round step both ends lie on, or the end itself.
    void ticksReachTheGridsEnds_data() {
        QTest::addColumn<RunParameters>("params");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("defaults") << RunParameters{}
                                  << QStringList{">2<", ">12<", ">-4<", ">16<", ">14<"};
        QTest::newRow("pe to 19.6") << fields("0", "14", "0.25", "-20", "19.6", "0.6")
                                    << QStringList{">0<", ">14<", ">-20<", ">19.6<"};
    }
    void ticksReachTheGridsEnds() {
        QFETCH(RunParameters, params);
        QFETCH(QStringList, labels);
        QTemporaryDir dir;
        QString error;
        const QString path = dir.filePath(QStringLiteral("grid.svg"));
        QVERIFY2(GridPlot(params).save(path, &error), qPrintable(error));
        QFile svg(path);
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QByteArray text = svg.readAll();
        for (const QString& label : labels)
            QVERIFY2(text.contains(label.toUtf8()), qPrintable(label));
    }

    // Once a template is given, the title tells the output's size: that of the file a run then
    // writes. A template that is not a regular file (a FIFO) is not read, so nothing waits.
    void titleTellsTheOutputsSizeOnceATemplateIsGiven() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RunParameters p = fields("2", "12", "0.01", "-4", "16", "0.01");
        p.templatePath = QFile::encodeName(dir.filePath("in.pqi")).toStdString();
        p.outputPath = QFile::encodeName(dir.filePath("out.pqi")).toStdString();
        QFile in(dir.filePath("in.pqi"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write("TITLE t\nSOLUTION 1\npH 7\npe 4\nNa 1\nSELECTED_OUTPUT\n-file t.sel\nEND\n");
        in.close();
        struct Restore {
            QLocale saved;
            ~Restore() { QLocale::setDefault(saved); } // also when a check fails
        } restore;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

        PreviewWindow w;
        w.setParameters(p);
        phpegen::TemplateTable table;
        phpegen::HeadEnd headEnd = 0;
        struct Quiet : phpegen::MessageSink {
            phpegen::Button showMessage(const std::string&, const std::string&) override {
                return phpegen::Button::Ok;
            }
        } sink;
        QCOMPARE(phpegen::runGeneration(p, table, headEnd, sink).status,
                 phpegen::RunOutcome::Status::Done);
        const qint64 written = QFileInfo(dir.filePath("out.pqi")).size();
        QCOMPARE(w.plot().outputBytes().value_or(0), static_cast<std::uint64_t>(written));
        QCOMPARE(written, 102'591'262);
        QCOMPARE(w.plot().title(),
                 QStringLiteral("1.696.184 of 2.003.001 grid points would be written, 103 MB"));

        p.pH_delta = "0.02";
        w.setParameters(p);
        QCOMPARE(w.plot().title(),
                 QStringLiteral("848.831 of 1.002.501 grid points would be written, 50,8 MB"));

        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo.pqi")).constData(), 0600) == 0);
        p.templatePath = QFile::encodeName(dir.filePath("fifo.pqi")).toStdString();
        w.setParameters(p);
        QCOMPARE(w.plot().title(),
                 QStringLiteral("848.831 of 1.002.501 grid points would be written"));
    }

    // With Refine set: what a refined run starts from and its finest grid; what to change where it
    // cannot run; nothing without Refine.
    void refineTellsTheStartAndTheFinestGrid() {
        PreviewWindow w;
        w.setRefine(2);
        w.setParameters(fields("2", "12", "1", "-4", "16", "1"));
        QCOMPARE(w.refineText(),
                 QStringLiteral("Run PHREEQC refines 2 times: it starts from this grid (188 "
                                "points in the band) and ends on the finest grid, pH step 0.25 "
                                "and pe step 0.25 (2,790 points in the band), computing only "
                                "where the fields change."));
        // Five species and a mineral: 69 bytes a point at the least, too many for 0.00625.
        QTemporaryDir dir;
        QFile in(dir.filePath("in.pqi"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write("TITLE t\nSOLUTION 1\npH 7\npe 4\nFe 1\nSELECTED_OUTPUT\n-file t.sel\n"
                 "-molalities Fe+2 Fe+3 FeOH+ Fe(OH)3 Fe(OH)4-\n-saturation_indices Fe(OH)3(a)\n"
                 "END\n");
        in.close();
        RunParameters big = fields("0", "14", "0.1", "-20", "20", "0.1");
        big.templatePath = QFile::encodeName(in.fileName()).toStdString();
        w.setRefine(4);
        w.setParameters(big);
        QVERIFY2(w.refineText().contains("(69 bytes a point)") &&
                     w.refineText().contains("Refine fewer times (Refine 3 or less)"),
                 qPrintable(w.refineText()));
        w.setRefine(0);
        w.setParameters(fields("2", "12", "1", "-4", "16", "1"));
        QVERIFY(w.refineText().isEmpty());
    }

    // "would be written" until a run of these fields has written them; an edit after it, again.
    void titleSaysWrittenOnceARunHasWrittenThem() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile in(dir.filePath("in.pqi"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write("TITLE t\nSOLUTION 1\npH 7\npe 4\nNa 1\nSELECTED_OUTPUT\n-file t.sel\nEND\n");
        in.close();
        phpegen::Eingabe1 window;
        QList<std::optional<QString>> answers{dir.filePath("in.pqi"), dir.filePath("out.pqi")};
        window.askFileName = [&](const QString&, phpegen::FileDialogMode, const QString&) {
            return answers.takeFirst();
        };
        window.showBox = [](const QString&, const QString&) { return phpegen::Button::Ok; };
        window.File_open_Click();
        window.File_save_Click();
        window.show();
        window.showPreview();
        auto* preview = window.findChild<PreviewWindow*>();
        QVERIFY(preview->plot().title().startsWith("188 of 231 grid points would be written"));
        window.run_Click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.busy(), 60000);
        QTRY_VERIFY(preview->plot().title().startsWith("188 of 231 grid points written"));
        auto* pH_max = window.findChild<QLineEdit*>(QStringLiteral("pH_max"));
        pH_max->setText(QStringLiteral("11"));
        QVERIFY(preview->plot().title().contains("would be written"));
    }

    void theWindowsPreviewFollowsItsFields() {
        phpegen::Eingabe1 window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<QAction*> bar = window.menuBar()->actions();
        QVERIFY(bar.size() >= 3); // File, Help, Preview, then menus of other windows
        QCOMPARE(bar[1]->text(), QStringLiteral("Help"));
        QCOMPARE(bar[2]->text(), QStringLiteral("Preview"));
        bar[2]->trigger();
        auto* preview = window.findChild<PreviewWindow*>();
        QVERIFY(preview && preview->isVisible() && !preview->isModal());
        QCOMPARE(preview->plot().title(),
                 QStringLiteral("188 of 231 grid points would be written"));

        auto* pH_max = window.findChild<QLineEdit*>(QStringLiteral("pH_max"));
        pH_max->selectAll();
        QTest::keyClicks(pH_max, QStringLiteral("7"));
        QCOMPARE(preview->plot().title(),
                 QStringLiteral("114 of 126 grid points would be written"));
        QTest::keyClicks(pH_max, QStringLiteral("x"));
        QCOMPARE(preview->plot().messages(),
                 QStringList{QStringLiteral("pH_max is \"7x\", which is not a number. Type a "
                                            "decimal number such as 2 or 7.5.")});
        // Opened again, it is the same window, still following.
        bar[2]->trigger();
        QCOMPARE(window.findChildren<PreviewWindow*>().size(), 1);
        QTest::keyClick(pH_max, Qt::Key_Backspace);
        QVERIFY(preview->plot().valid());
    }

    // The counts grouped as the locale groups digits, as the progress dialog shows them.
    void titleGroupsItsCounts_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("title");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                                 << "169,435,535 of 200,030,001 grid points would be written";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                                << "169.435.535 of 200.030.001 grid points would be written";
        QTest::newRow("C") << QLocale::c() << "169435535 of 200030001 grid points would be written";
    }
    void titleGroupsItsCounts() {
        QFETCH(QLocale, locale);
        QFETCH(QString, title);
        // pH 2 to 12 and pe -4 to 16, both in steps of 0.001.
        const GridPlot plot(fields("2", "12", "0.001", "-4", "16", "0.001"));
        const QLocale saved;
        QLocale::setDefault(locale);
        const QString shown = plot.title(); // in the user's locale
        QLocale::setDefault(saved);
        QCOMPARE(shown, title);
    }

    void placedBesideTheWindow_data() {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<Place>("place");
        const QRect hd(0, 0, 1920, 1080);
        // Room on the right: level with the window, 8 pixels from it.
        QTest::newRow("right") << QRect(100, 50, 500, 350) << hd << Place(QRect(608, 50, 740, 600));
        // None on the right, enough on the left.
        QTest::newRow("left") << QRect(1300, 50, 500, 350) << hd << Place(QRect(552, 50, 740, 600));
        // Less than its size on either side: narrower on the wider side, down to its least width.
        QTest::newRow("narrower right")
            << QRect(0, 0, 500, 350) << QRect(0, 0, 1024, 768) << Place(QRect(508, 0, 516, 600));
        QTest::newRow("narrower left")
            << QRect(524, 0, 500, 350) << QRect(0, 0, 1024, 768) << Place(QRect(0, 0, 516, 600));
        // No room for even that: over the main window's right part, at its least width.
        QTest::newRow("no room") << QRect(150, 0, 500, 350) << QRect(0, 0, 800, 600)
                                 << Place(QRect(420, 0, 380, 600));
        QTest::newRow("no room, more on the left")
            << QRect(200, 0, 500, 350) << QRect(0, 0, 800, 600) << Place(QRect(0, 0, 380, 600));
        // Low on the screen it moves up to stay on it; a screen lower than it, it fills.
        QTest::newRow("low") << QRect(100, 700, 500, 350) << hd << Place(QRect(608, 480, 740, 600));
        QTest::newRow("short screen")
            << QRect(0, 30, 500, 350) << QRect(0, 30, 1366, 500) << Place(QRect(508, 30, 740, 500));
        // A second screen to the right of the first, its available area below a panel.
        QTest::newRow("second screen") << QRect(1980, 40, 500, 350) << QRect(1920, 30, 1920, 1050)
                                       << Place(QRect(2488, 40, 740, 600));
    }
    void placedBesideTheWindow() {
        QFETCH(QRect, main);
        QFETCH(QRect, screen);
        QFETCH(Place, place);
        QCOMPARE(phpegen::besideWindow(main, {740, 600}, {380, 320}, screen), place);
    }

    // The window's own preview, on a screen as wide as a desktop's, with window frames: beside
    // the window, not over it, at its natural size.
    void theWindowsPreviewOpensBesideIt() {
        const QRect available = QApplication::primaryScreen()->availableGeometry();
        QVERIFY2(available.width() >= 1600, "needs the wide screen of tests/ui/wide_screen.json");
        phpegen::Eingabe1 window;
        window.move(40, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QAction*>(QStringLiteral("preview"))->trigger();
        auto* preview = window.findChild<PreviewWindow*>();
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        const QRect main = window.frameGeometry();
        const QRect beside = preview->frameGeometry();
        QVERIFY2(!beside.intersects(main), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                          .arg(beside.x())
                                                          .arg(beside.y())
                                                          .arg(beside.width())
                                                          .arg(beside.height())));
        QCOMPARE(beside.left(), main.right() + 1 + 8);
        QCOMPARE(beside.top(), main.top());
        QCOMPARE(preview->size(), preview->sizeHint());
        QVERIFY(available.contains(beside));
    }

    void fieldsThatCannotRunShowRunsMessages() {
        PreviewWindow w;
        RunParameters p;
        p.pH_min = "abc";
        w.setParameters(p);
        QVERIFY(!w.plot().valid());
        QVERIFY(w.plot().title().isEmpty());
        QCOMPARE(w.plot().messages(),
                 QStringList{QStringLiteral("pH_min is \"abc\", which is not a number. Type a "
                                            "decimal number such as 2 or 7.5.")});
        QVERIFY(!w.findChild<QPushButton*>(QStringLiteral("saveImage"))->isEnabled());
        // Two problems, in Run's order; a path problem is none of the preview's business.
        w.setParameters(fields("12", "2", "1", "5", "5", "1"));
        QCOMPARE(w.plot().messages(), (QStringList{QStringLiteral("pH_min >=pH_max"),
                                                   QStringLiteral("pe_min >=pe_max")}));
        // Mended, the plot is back.
        w.setParameters(RunParameters{});
        QVERIFY(w.plot().valid());
        QVERIFY(w.findChild<QPushButton*>(QStringLiteral("saveImage"))->isEnabled());
    }

    void savesPngAndSvgByTheSuffix() {
        QTemporaryDir dir;
        PreviewWindow w;
        QString asked;
        QString error;
        std::optional<QString> answer;
        w.askImageName = [&](const QString& preset) {
            asked = preset;
            return answer;
        };
        w.showError = [&](const QString& text) { error = text; };

        answer = dir.filePath("grid.png");
        w.saveImage();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(w.statusText(), QStringLiteral("Saved the image to grid.png"));
        QImage png(dir.filePath("grid.png"));
        QCOMPARE(png.size(), GridPlot::kImageSize);
        QVERIFY(inked(png) > 1000);

        answer = dir.filePath("grid.SVG");
        w.saveImage();
        QCOMPARE(asked, dir.filePath("grid.png")); // preset with the last name
        QFile svg(dir.filePath("grid.SVG"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QByteArray text = svg.readAll();
        QVERIFY(text.contains("<svg"));
        QVERIFY(text.contains("188 of 231 grid points would be written"));

        // An unknown suffix is refused and writes nothing; a cancel does nothing.
        answer = dir.filePath("grid.jpg");
        w.saveImage();
        QVERIFY(error.contains("grid.jpg"));
        QVERIFY(!QFile::exists(dir.filePath("grid.jpg")));
        error.clear();
        answer = std::nullopt;
        w.saveImage();
        QVERIFY(error.isEmpty());
    }

    void aFailedSaveLeavesTheOldImage() {
        QTemporaryDir dir;
        const QString path = dir.filePath("kept.png");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("precious");
        old.close();
        QString error;
        QVERIFY(!GridPlot(fields("x", "12", "1", "-4", "16", "1")).save(path, &error));
        QVERIFY(error.contains("pH_min"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("precious"));
    }

    // Save image follows a link to the file it names and refuses what is no regular file, as a
    // run's output does.
    void savesThroughLinksAndRefusesWhatIsNoFile() {
        QTemporaryDir dir;
        QVERIFY(QFile::link(QStringLiteral("real.png"), dir.filePath("link.png")));
        QString error;
        QVERIFY2(GridPlot().save(dir.filePath("link.png"), &error), qPrintable(error));
        QVERIFY(QFileInfo(dir.filePath("link.png")).isSymLink());
        QCOMPARE(QImage(dir.filePath("real.png")).size(), GridPlot::kImageSize);

        const QString pipe = dir.filePath("pipe.svg");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0666) == 0);
        QVERIFY(!GridPlot().save(pipe, &error));
        QCOMPARE(error, QStringLiteral("Cannot write the image \"%1\": Is a named pipe (FIFO), not "
                                       "a regular file.")
                            .arg(pipe));
        QVERIFY(QFileInfo(pipe).isFile() == false && QFileInfo::exists(pipe));
    }

    // On a nearly full disk both formats fail with the system's reason, through the window's
    // Save image, and the old images keep their bytes.
    void aFullDiskKeepsTheOldImagesAndSaysWhy() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray where = QFile::encodeName(folder);
        if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here (%1); mounting "
                                            "one needs root")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        struct Unmount {
            QByteArray where;
            ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
        } unmount{where};
        const QStringList names{QStringLiteral("kept.png"), QStringLiteral("kept.svg")};
        for (const QString& name : names) {
            QFile old(QDir(folder).filePath(name));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("precious");
        }
        // Fill what is left.
        const int filler = ::open((where + "/filler").constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(filler >= 0);
        const std::string block(4096, 'x');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);

        PreviewWindow w;
        QString error;
        QString answer;
        w.askImageName = [&](const QString&) { return std::optional<QString>(answer); };
        w.showError = [&](const QString& text) { error = text; };
        for (const QString& name : names) {
            answer = QDir(folder).filePath(name);
            error.clear();
            w.saveImage();
            QCOMPARE(error, QStringLiteral("Cannot write the image \"%1\": %2.")
                                .arg(answer, QString::fromLocal8Bit(std::strerror(ENOSPC))));
            QFile old(answer);
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), QByteArray("precious"));
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral("filler"), QStringLiteral("kept.png"),
                              QStringLiteral("kept.svg")}));
    }
};

int main(int argc, char** argv) {
    // A screen as wide as a desktop's, so that the preview has room beside the window.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" PHPEGEN_WIDE_SCREEN);
    QApplication app(argc, argv);
    PreviewTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "preview_test.moc"
