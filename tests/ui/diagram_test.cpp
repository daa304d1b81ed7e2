// The pe-pH diagram on the offscreen platform: pictures of each map in each format, hover, zoom
// and pan, the Diagram window's choices, its saving and its errors, and the menu that opens it.
#include "diagram_plot.h"
#include "diagram_window.h"
#include "eingabe1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using phpegen::DiagramPlot;
using phpegen::DiagramWindow;
namespace results = phpegen::results;

namespace {

const QString kData = QStringLiteral(PHPEGEN_TEST_DATA);
const QString kIron = kData + QStringLiteral("/fe-species-ph0-14x1-pe-20-20x2.sel");
const QString kManganese = kData + QStringLiteral("/mn-ph0-14x2-pe-20-20x4.sel");

std::shared_ptr<const results::Diagram> load(const QString& path,
                                             const results::DiagramRequest& request = {}) {
    results::DiagramOutcome out = results::readDiagram(path.toStdString(), request);
    if (!out.diagram)
        qFatal("%s", out.error.c_str());
    return std::make_shared<const results::Diagram>(std::move(*out.diagram));
}

QSet<QRgb> colours(const QImage& image) {
    QSet<QRgb> out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.insert(image.pixel(x, y) | 0xff000000u);
    return out;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opens path in the window and waits for its reading: whether its diagram is shown.
bool openAndRead(DiagramWindow& w, const QString& path) {
    QSignalSpy read(&w, &DiagramWindow::readingFinished);
    if (!w.openFile(path) || !read.wait(30000))
        return false;
    return read.last().at(0).toBool();
}

// Waits until the readings that the window's choices started have ended.
void settle(const DiagramWindow& w) {
    QTRY_VERIFY_WITH_TIMEOUT(!w.reading(), 30000);
}

// The widget position of a point of the diagram.
QPoint at(const DiagramPlot& plot, double pH, double pe) {
    return QPointF(plot.xAxis->coordToPixel(pH), plot.yAxis->coordToPixel(pe)).toPoint();
}

} // namespace

class DiagramTest : public QObject {
    Q_OBJECT

  private slots:
    void picturesOfEachMap_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("map");
        QTest::addColumn<bool>("minerals");
        QTest::addColumn<bool>("eh");
        QTest::addColumn<QStringList>("texts");  // written in the SVG
        QTest::addColumn<QList<QColor>>("inks"); // present in the PNG
        const QColor fe2(141, 211, 199), band(205, 55, 35), low(68, 1, 84), high(253, 231, 37);
        QTest::newRow("predominance")
            << kIron << QString() << false << false
            << QStringList{">Fe+2<", ">Fe+3<", ">Fe(OH)4-<", ">pe<", ">pH<"}
            << QList<QColor>{fe2, band};
        QTest::newRow("predominance, minerals, Eh")
            << kIron << QString() << true << true
            << QStringList{">Fe+2<", ">Hematite<", "Eh / V (at 25", "mineral field"}
            << QList<QColor>{fe2, band};
        QTest::newRow("molality on log10, minerals")
            << kIron << QStringLiteral("m_Fe+2") << true << false
            << QStringList{">log10 m_Fe+2<", ">Hematite<"} << QList<QColor>{low, high, band};
        QTest::newRow("fraction, linear")
            << kManganese << QStringLiteral("frac_Mn2") << false << false
            << QStringList{">frac_Mn2<"} << QList<QColor>{high, band};
    }
    void picturesOfEachMap() {
        QFETCH(QString, file);
        QFETCH(QString, map);
        QFETCH(bool, minerals);
        QFETCH(bool, eh);
        QFETCH(QStringList, texts);
        QFETCH(QList<QColor>, inks);
        results::DiagramRequest request;
        if (!map.isEmpty()) {
            request.map = results::DiagramRequest::Map::Column;
            request.column = map.toStdString();
        }
        request.allMinerals = minerals;
        // The grid each file was made on (tests/data/README.md): its band is drawn.
        phpegen::RunParameters ranges;
        ranges.pH_min = "0";
        ranges.pH_max = "14";
        ranges.pH_delta = file == kIron ? "1" : "2";
        ranges.pe_min = "-20";
        ranges.pe_max = "20";
        ranges.pe_delta = file == kIron ? "2" : "4";
        request.grid = phpegen::checkGrid(ranges).grid;
        const auto diagram = load(file, request);
        QTemporaryDir dir;
        QString error;
        for (const char* suffix : {"png", "svg", "pdf"}) {
            const QString path = dir.filePath(QStringLiteral("d.") + suffix);
            QVERIFY2(DiagramPlot::save(diagram, eh, path, &error), qPrintable(error));
        }
        const QImage png(dir.filePath(QStringLiteral("d.png")));
        QCOMPARE(png.size(), DiagramPlot::kImageSize);
        const QSet<QRgb> found = colours(png);
        QVERIFY2(found.size() > 20, "a picture of many colours");
        for (const QColor& ink : inks)
            QVERIFY2(found.contains(ink.rgb()), qPrintable(ink.name()));
        const QByteArray svg = readAll(dir.filePath(QStringLiteral("d.svg")));
        QVERIFY(svg.contains("<svg"));
        QVERIFY(svg.contains("width=\"338.667mm\"") || svg.contains("viewBox=\"0 0 960 720\""));
        for (const QString& t : texts)
            QVERIFY2(svg.contains(t.toUtf8()), qPrintable(t));
        const QByteArray pdf = readAll(dir.filePath(QStringLiteral("d.pdf")));
        QVERIFY(pdf.startsWith("%PDF"));
        QVERIFY(pdf.size() > 5000);
    }

    // Water's lines in the picture at the results' temperature, from the database, to 0.01 pe;
    // the points that did not converge hatched and counted in the legend.
    void waterLinesAndFailedPoints() {
        const std::string db = PHPEGEN_PHREEQC_DATABASE;
        if (!QFile::exists(QString::fromStdString(db)))
            QSKIP("no PHREEQC database");
        const phpegen::DatabaseRead read = phpegen::readThermoDatabase(db);
        QVERIFY(read.database);
        for (const double celsius : {25.0, 50.0}) {
            const std::string t = std::to_string(celsius);
            results::SelectedOutputReader r = results::SelectedOutputReader::fromText(
                "pH\tpe\ttemp\tm_A\t\n7\t4\t" + t + "\t1e-3\t\n8\t4\t" + t + "\t1e-3\t\n");
            results::DiagramRequest request;
            request.database = db;
            request.failed = {{8.0, 4.0}, {9.0, 4.0}};
            phpegen::RunParameters ranges;
            ranges.pH_min = "6";
            ranges.pH_max = "9";
            ranges.pe_min = "4";
            ranges.pe_max = "5";
            request.grid = phpegen::checkGrid(ranges).grid;
            results::DiagramOutcome out = results::readDiagram(r, request);
            QVERIFY2(out.diagram, out.error.c_str());
            const auto lines = phpegen::waterLines(*read.database, celsius).lines;
            QVERIFY(lines);
            for (const bool eh : {false, true}) {
                DiagramPlot plot;
                plot.setDiagram(std::make_shared<const results::Diagram>(*out.diagram), eh);
                const double scale = eh ? results::ehPerPe(celsius) : 1.0;
                for (const auto& [name, intercept] :
                     {std::pair{"waterOxygen", lines->oxygen},
                      std::pair{"waterHydrogen", lines->hydrogen}}) {
                    auto* line = plot.findChild<QCPItemStraightLine*>(QLatin1String(name));
                    QVERIFY2(line, name);
                    // pe = intercept - pH: at pH 0 and pH 1.
                    QVERIFY(std::abs(line->point1->coords().y() / scale - intercept) < 0.01);
                    QVERIFY(std::abs(line->point2->coords().y() / scale - (intercept - 1)) < 0.01);
                }
                // pH 9 has no row and failed; pH 8 has a row, so its failure is history.
                QCOMPARE(plot.findChildren<QCPItemRect*>(QStringLiteral("failed")).size(), 1);
                bool counted = false;
                for (int k = 0; k < plot.legend->itemCount(); ++k) {
                    auto* item = qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(k));
                    counted = counted ||
                              (item && item->plottable()->name() == "did not converge (1 point)");
                }
                QVERIFY(counted);
                QVERIFY(plot.describe(out.diagram->index(3, 0)).startsWith("pH 9, pe 4"));
                QVERIFY(
                    plot.describe(out.diagram->index(3, 0)).endsWith(": PHREEQC did not converge"));
                QVERIFY(plot.describe(out.diagram->index(0, 1)).startsWith("pH 6, pe 5"));
                QVERIFY(plot.describe(out.diagram->index(0, 1)).endsWith(": not computed"));
            }
        }
    }

    void smallFieldsGoUnnamedUntilZoomedIn() {
        DiagramPlot plot;
        plot.resize(DiagramPlot::kImageSize);
        plot.setDiagram(load(kIron), false);
        plot.replot();
        const QStringList names = plot.fieldLabels();
        QVERIFY(names.contains(QStringLiteral("Fe+2")));
        QVERIFY(names.contains(QStringLiteral("Fe(OH)4-")));
        // FeCO3 holds three points in a column at pH 10: too narrow for its name at this size.
        QVERIFY(!names.contains(QStringLiteral("FeCO3")));
        // Zoomed in, the cells grow and its name fits.
        plot.xAxis->setRange(8, 12);
        plot.yAxis->setRange(-12, -4);
        plot.replot();
        QVERIFY(plot.fieldLabels().contains(QStringLiteral("FeCO3")));
    }

    void saveReplacesWholeFilesAndRefusesOtherFormats() {
        const auto diagram = load(kIron);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.png"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("precious");
        old.close();
        QString error;
        QVERIFY2(DiagramPlot::save(diagram, false, path, &error), qPrintable(error));
        QVERIFY(readAll(path).startsWith("\x89PNG"));
        QVERIFY(!DiagramPlot::save(diagram, false, dir.filePath(QStringLiteral("d.jpg")), &error));
        QVERIFY2(error.contains(QStringLiteral(".png, .svg or .pdf")), qPrintable(error));
        const QString missing = dir.filePath(QStringLiteral("no/folder/d.png"));
        QVERIFY(!DiagramPlot::save(diagram, false, missing, &error));
        QVERIFY2(error.contains(QStringLiteral("Cannot write the image \"%1\": No such file or "
                                               "directory")
                                    .arg(missing)),
                 qPrintable(error));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("old.png")});
    }

    void hoverZoomAndPan() {
        DiagramWindow w;
        w.showError = [](const QString& t) { QFAIL(qPrintable(t)); };
        QVERIFY(openAndRead(w, kIron));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        DiagramPlot& plot = *w.plot();
        auto* hover = w.findChild<QLabel*>(QStringLiteral("hover"));
        QTest::mouseMove(&plot, at(plot, 4, 0));
        QTRY_VERIFY2(hover->text().contains(QStringLiteral("Fe+2 predominates")),
                     qPrintable(hover->text()));
        QVERIFY(hover->text().startsWith(QStringLiteral("pH 4, pe 0:")));
        QTest::mouseMove(&plot, at(plot, 12, 0));
        QTRY_VERIFY(hover->text().contains(QStringLiteral("Fe(OH)4- predominates")));
        QTest::mouseMove(&plot, at(plot, 13, 18)); // above the band: no row
        QTRY_VERIFY(hover->text().endsWith(QStringLiteral(": no row")));

        const QCPRange x = plot.xAxis->range();
        QWheelEvent wheel(QPointF(at(plot, 7, 3)), plot.mapToGlobal(QPointF(at(plot, 7, 3))),
                          QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(&plot, &wheel);
        QVERIFY(plot.xAxis->range().size() < x.size()); // zoomed in
        const QCPRange zoomed = plot.xAxis->range();
        const QPoint from = at(plot, 7, 3);
        QTest::mousePress(&plot, Qt::LeftButton, Qt::NoModifier, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(80, 0)),
                         plot.mapToGlobal(QPointF(from + QPoint(80, 0))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &move);
        QTest::mouseRelease(&plot, Qt::LeftButton, Qt::NoModifier, from + QPoint(80, 0));
        QVERIFY(plot.xAxis->range().lower < zoomed.lower); // panned to lower pH
        w.findChild<QPushButton*>(QStringLiteral("resetView"))->click();
        QCOMPARE(plot.xAxis->range().lower, 0.0);
        QCOMPARE(plot.xAxis->range().upper, 14.0);
    }

    void choicesRedrawTheDiagram() {
        DiagramWindow w;
        QStringList errors;
        w.showError = [&](const QString& t) { errors << t; };
        QVERIFY(openAndRead(w, kIron));
        auto* species = w.findChild<QListWidget*>(QStringLiteral("species"));
        auto* minerals = w.findChild<QListWidget*>(QStringLiteral("minerals"));
        QCOMPARE(species->count(), 14);
        QCOMPARE(minerals->count(), 4);
        QCOMPARE(w.diagram()->map, results::DiagramRequest::Map::Predominance);
        QCOMPARE(w.diagram()->mineralKeys.size(), 4u);
        QVERIFY(w.findChild<QLabel*>(QStringLiteral("status"))->text().startsWith("156 rows"));
        // Only two species: Fe+3 and Fe(OH)3.
        for (int r = 0; r < species->count(); ++r) {
            const QString key = species->item(r)->data(Qt::UserRole).toString();
            if (key != QLatin1String("m_Fe+3") && key != QLatin1String("m_Fe(OH)3"))
                species->item(r)->setCheckState(Qt::Unchecked);
        }
        settle(w);
        QCOMPARE(w.diagram()->fieldKeys, (std::vector<std::string>{"m_Fe+3", "m_Fe(OH)3"}));
        // No minerals.
        for (int r = 0; r < minerals->count(); ++r)
            minerals->item(r)->setCheckState(Qt::Unchecked);
        settle(w);
        QVERIFY(w.diagram()->mineralKeys.empty());
        // A column, on a linear scale, with Eh up.
        auto* map = w.findChild<QComboBox*>(QStringLiteral("map"));
        auto* column = w.findChild<QComboBox*>(QStringLiteral("column"));
        map->setCurrentIndex(1);
        column->setCurrentIndex(column->findData(QStringLiteral("si_Goethite")));
        settle(w);
        QCOMPARE(w.diagram()->map, results::DiagramRequest::Map::Column);
        QCOMPARE(w.diagram()->valueKey, std::string("si_Goethite"));
        QCOMPARE(w.diagram()->scale, results::Scale::Linear);
        w.findChild<QRadioButton*>(QStringLiteral("axisEh"))->setChecked(true);
        QVERIFY(w.plot()->yAxis->label().startsWith(QStringLiteral("Eh / V")));
        QVERIFY(errors.isEmpty());
    }

    void savesThroughTheAtomicOutputAndSaysWhatFailed() {
        QTemporaryDir dir;
        DiagramWindow w;
        QStringList errors;
        w.showError = [&](const QString& t) { errors << t; };
        QString answer;
        QStringList asked;
        w.askSaveName = [&](const QString& title, const QString& preset, const QString&) {
            asked << title + QLatin1Char('|') + QFileInfo(preset).fileName();
            return std::optional<QString>(answer);
        };
        QVERIFY(openAndRead(w, kIron));
        answer = dir.filePath(QStringLiteral("iron")); // no suffix: PNG
        w.saveImage();
        QVERIFY(readAll(answer + QStringLiteral(".png")).startsWith("\x89PNG"));
        answer = dir.filePath(QStringLiteral("iron.svg"));
        w.saveImage();
        QVERIFY(readAll(answer).contains(">Fe+2<"));
        answer = dir.filePath(QStringLiteral("iron.csv"));
        w.saveTable();
        std::string table;
        results::writeTable(*w.diagram(), false, [&](std::string_view p) { table += p; });
        QCOMPARE(readAll(answer).toStdString(), table);
        QCOMPARE(asked, (QStringList{"Save image|fe-species-ph0-14x1-pe-20-20x2.png",
                                     "Save image|iron.png",
                                     "Save table|fe-species-ph0-14x1-pe-20-20x2.csv"}));
        QVERIFY(errors.isEmpty());
        answer = dir.filePath(QStringLiteral("none/iron.pdf"));
        w.saveImage();
        answer = dir.filePath(QStringLiteral("none/iron.csv"));
        w.saveTable();
        answer = kIron;
        w.saveTable();
        QCOMPARE(errors.size(), 3);
        QVERIFY2(errors[0].startsWith(QStringLiteral("Cannot write the image \"%1\": No such file")
                                          .arg(dir.filePath(QStringLiteral("none/iron.pdf")))),
                 qPrintable(errors[0]));
        QVERIFY2(errors[1].startsWith(QStringLiteral("Cannot write the table \"%1\": No such file")
                                          .arg(dir.filePath(QStringLiteral("none/iron.csv")))),
                 qPrintable(errors[1]));
        QVERIFY2(errors[2].contains(QStringLiteral("is the selected output file")),
                 qPrintable(errors[2]));
    }

    void filesThatAreNoSelectedOutputGetABoxNamingThem() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("input.pqi"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("SOLUTION 1\npH 7\n");
        f.close();
        DiagramWindow w;
        QStringList errors;
        w.showError = [&](const QString& t) { errors << t; };
        QVERIFY(!w.openFile(path));
        QVERIFY(!w.openFile(dir.filePath(QStringLiteral("missing.sel"))));
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].contains(path) && errors[0].contains("not a selected output file"),
                 qPrintable(errors[0]));
        QVERIFY2(errors[1].contains("missing.sel\": No such file or directory"),
                 qPrintable(errors[1]));
        QVERIFY(!w.findChild<QAction*>(QStringLiteral("saveImage"))->isEnabled());
    }

    void aLongReadingShowsItsProgressAndCanBeCancelled() {
        // A long file: some 280,000 rows, which take a while to read.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.sel"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray text = "soln\tpH\tpe\tm_A\tm_B\t\n";
            int soln = 0;
            for (int pe = -200; pe <= 200; ++pe)
                for (int pH = 0; pH <= 700; ++pH)
                    text += QByteArray::number(++soln) + '\t' + QByteArray::number(pH * 0.02) +
                            '\t' + QByteArray::number(pe * 0.1) + "\t1e-3\t" +
                            QByteArray::number(pH) + "e-6\t\n";
            QVERIFY(f.write(text) == text.size());
        }
        DiagramWindow w;
        QStringList errors;
        w.showError = [&](const QString& t) { errors << t; };
        w.progressDelayMs = 0; // every reading counts as long
        QString label;
        QTimer::singleShot(0, [&] {
            auto* progress = w.findChild<QProgressDialog*>();
            QVERIFY(progress);
            label = progress->labelText();
            progress->cancel();
        });
        QVERIFY(!openAndRead(w, path));
        QCOMPARE(label, QStringLiteral("Reading long.sel"));
        QVERIFY(errors.isEmpty()); // a cancel is no error
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("status"))->text(),
                 QStringLiteral("Reading was cancelled."));
        QVERIFY(!w.diagram());
        QVERIFY(!w.findChild<QProgressDialog*>());
    }

    void mainWindowOpensTheDiagramFromItsMenuBar() {
        phpegen::Eingabe1 main;
        QAction* diagram = main.findChild<QAction*>(QStringLiteral("diagram"));
        QVERIFY(diagram);
        QCOMPARE(diagram->text(), QStringLiteral("Diagram\u2026"));
        QVERIFY(main.menuBar()->actions().contains(diagram));
        // It asks for the file first; cancelled, no window shows.
        QString title;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            title = QApplication::activeModalWidget()->windowTitle();
            QApplication::activeModalWidget()->close();
        });
        diagram->trigger();
        QCOMPARE(title, QStringLiteral("Open selected output"));
        QVERIFY(!main.diagramWindow() || !main.diagramWindow()->isVisible());
        // At the end of a run the diagram of its results opens.
        QVERIFY(main.showDiagram(kIron));
        QVERIFY(main.diagramWindow()->isVisible());
        QCOMPARE(main.diagramWindow()->windowTitle(), QStringLiteral("Diagram"));
        QCOMPARE(main.diagramWindow()->fileName(), kIron);
    }
};

QTEST_MAIN(DiagramTest)
#include "diagram_test.moc"
