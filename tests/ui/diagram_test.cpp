// The pe-pH diagram on the offscreen platform: pictures of each map in each format, hover, zoom
// and pan, the Diagram window's choices, its saving and its errors, and the menu that opens it.
#include "diagram_boundaries.h"
#include "diagram_plot.h"
#include "diagram_window.h"
#include "eingabe1.h"
#include "field_colours.h"
#include "total_controls.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <sstream>

using phpegen::DiagramPlot;
using phpegen::DiagramWindow;
namespace results = phpegen::results;

namespace {

const QString kData = QStringLiteral(PHPEGEN_TEST_DATA);
const QString kIron = kData + QStringLiteral("/fe-species-ph0-14x1-pe-20-20x2.sel");
const QString kManganese = kData + QStringLiteral("/mn-ph0-14x2-pe-20-20x4.sel");
const QString kPreciseIron = kData + QStringLiteral("/fe-precise-40C-ph2-12x2-pe-4-16x4.sel");
const std::string kFormulas = (kData + QStringLiteral("/formulas.dat")).toStdString();
// The size of a plot on the screen in these tests.
constexpr QSize kPlotSize{960, 720};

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
    // The user's settings (the Figure panel's) in a folder of the test's own.
    void initTestCase() {
        QVERIFY(settingsDir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    }

    void picturesOfEachMap_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("map");
        QTest::addColumn<bool>("minerals");
        QTest::addColumn<bool>("eh");
        QTest::addColumn<QStringList>("texts");  // written in the SVG
        QTest::addColumn<QList<QColor>>("inks"); // present in the PNG
        // fe2: Fe+2's own colour, which its name picks (an invalid colour stands for it here).
        const QColor fe2, band(205, 55, 35), low(68, 1, 84), high(253, 231, 37);
        QTest::newRow("predominance")
            << kIron << QString() << false << false
            << QStringList{">Fe²⁺<", ">Fe³⁺<", ">Fe(OH)₄⁻<", ">pe<", ">pH<"}
            << QList<QColor>{fe2, band};
        QTest::newRow("predominance, minerals, Eh")
            << kIron << QString() << true << true
            << QStringList{">Fe²⁺<", ">Hematite<", "Eh / V (at 25", ">−0.8<", ">Fe–O–H, 25 °C<"}
            << QList<QColor>{fe2, band};
        QTest::newRow("molality on log10, minerals")
            << kIron << QStringLiteral("m_Fe+2") << true << false
            << QStringList{">log₁₀ m(Fe²⁺)<", ">Hematite<"} << QList<QColor>{low, high, band};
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
        request.databasePath = kFormulas;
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
        // The default figure: 85 × 80 mm, a journal's single column, at 300 dpi.
        QCOMPARE(png.size(), QSize(1004, 945));
        QCOMPARE(png.dotsPerMeterX(), 11811);
        const QSet<QRgb> found = colours(png);
        QVERIFY2(found.size() > 20, "a picture of many colours");
        DiagramPlot probe;
        probe.setDiagram(diagram, eh);
        for (QColor ink : inks) {
            if (!ink.isValid())
                ink = probe.fieldColour(QStringLiteral("Fe+2"));
            QVERIFY2(found.contains(ink.rgb()), qPrintable(ink.name()));
        }
        const QByteArray svg = readAll(dir.filePath(QStringLiteral("d.svg")));
        QVERIFY(svg.contains("<svg"));
        QVERIFY2(svg.contains("<svg width=\"85mm\" height=\"80mm\""), svg.left(600).constData());
        for (const QString& t : texts)
            QVERIFY2(svg.contains(t.toUtf8()), qPrintable(t));
        // Predominance fields are vector polygons, and so are the minerals' tinted over the
        // species: no picture embedded in the SVG.
        if (map.isEmpty()) {
            QVERIFY(!svg.contains("<image"));
            const QByteArray under =
                DiagramPlot::render(diagram, eh, QStringLiteral("svg"), std::nullopt,
                                    phpegen::DrawOptions{true, {}, {}});
            QVERIFY(under.contains("<svg"));
            QVERIFY(!under.contains("<image"));
        }
        const QByteArray pdf = readAll(dir.filePath(QStringLiteral("d.pdf")));
        QVERIFY(pdf.startsWith("%PDF"));
        QVERIFY(pdf.size() > 5000);
    }

    // A single row of points (one pe) is drawn as a strip across the view, its fields filled.
    void aSingleRowIsFilled() {
        QTemporaryDir dir;
        QFile in(kIron);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = in.readAll().split('\n');
        QByteArray text = lines.front() + '\n';
        for (qsizetype k = 1; k < lines.size(); ++k) {
            const QList<QByteArray> fields = lines[k].split('\t');
            if (fields.size() > 2 && fields[2].trimmed().toDouble() == 4.0)
                text += lines[k] + '\n';
        }
        const QString path = dir.filePath(QStringLiteral("row.sel"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
        out.close();
        const auto diagram = load(path);
        QCOMPARE(diagram->pe.count, 1);
        DiagramPlot plot;
        plot.setDiagram(diagram, false);
        QImage image;
        QVERIFY(image.loadFromData(DiagramPlot::render(diagram, false, QStringLiteral("png"))));
        const QSet<QRgb> inks = colours(image);
        for (const char* name : {"Fe+2", "Fe(OH)4-"})
            QVERIFY2(inks.contains(plot.fieldColour(QString::fromLatin1(name)).rgb()), name);
    }

    // The text takes the same part of the picture in every format: the title's ink is as wide in
    // the SVG (drawn here) as in the PNG, and the PDF's page is the picture's size.
    void textInTheSameProportionInEachFormat() {
        const auto diagram = load(kIron);
        const QImage png = QImage::fromData(DiagramPlot::render(diagram, false, "png"));
        QSvgRenderer svg(DiagramPlot::render(diagram, false, "svg"));
        QVERIFY(svg.isValid());
        QImage drawn(png.size(), QImage::Format_RGB32);
        drawn.fill(Qt::white);
        QPainter painter(&drawn);
        svg.render(&painter);
        painter.end();
        // The title: the first band of rows with dark ink from the top.
        auto titleWidth = [](const QImage& image) {
            int left = image.width(), right = -1;
            bool begun = false;
            for (int y = 0; y < image.height() / 4; ++y) {
                bool ink = false;
                for (int x = 0; x < image.width(); ++x) {
                    if (qGray(image.pixel(x, y)) < 128) {
                        ink = true;
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
                if (begun && !ink)
                    break;
                begun = begun || ink;
            }
            return right - left + 1;
        };
        const double ratio = double(titleWidth(drawn)) / titleWidth(png);
        QVERIFY2(ratio > 0.97 && ratio < 1.03, qPrintable(QString::number(ratio)));
        const QByteArray pdf = DiagramPlot::render(diagram, false, "pdf");
        // 85 × 80 mm in points, the fonts embedded.
        QVERIFY2(pdf.contains("/MediaBox [0 0 241.000000 227.000000]"), pdf.left(2000).constData());
        QVERIFY(pdf.contains("/FontFile2"));
    }

    // Ticks only at round values, an end labelled only where it is one; Eh every 0.2 V; negative
    // numbers with the minus sign.
    void ticksAtRoundValues() {
        DiagramPlot plot;
        plot.resize(kPlotSize);
        plot.setDiagram(load(kIron), false);
        plot.replot();
        QCOMPARE(plot.xAxis->tickVectorLabels(),
                 (QStringList{"0", "2", "4", "6", "8", "10", "12", "14"}));
        // pe −14 (the lowest row) to 20: the end at −14 is no round value and is not labelled.
        QCOMPARE(plot.yAxis->range().lower, -14.0);
        QCOMPARE(plot.yAxis->tickVectorLabels(), (QStringList{"−10", "0", "10", "20"}));
        plot.setDiagram(load(kIron), true);
        plot.replot();
        const QVector<double> eh = plot.yAxis->tickVector();
        // Eh −0.83 to 1.18 V: ticks every 0.2 V from −0.8 to 1, the ends not labelled.
        QVERIFY(plot.yAxis->range().upper > 1.18);
        QCOMPARE(eh.front(), -0.8);
        QCOMPARE(eh.back(), 1.0);
        QCOMPARE(eh.size(), 10);
        QVERIFY2(plot.yAxis->tickVectorLabels().contains(QStringLiteral("−0.4")),
                 qPrintable(plot.yAxis->tickVectorLabels().join(' ')));
        // Zoomed in, the ticks are round values again; the view's ends are not labelled.
        plot.setDiagram(load(kIron), false);
        plot.xAxis->setRange(3.3, 8.7);
        plot.yAxis->setRange(-19.2, 19.2);
        plot.replot();
        QVERIFY(plot.xAxis->tickVectorLabels().contains(QStringLiteral("6")));
        QCOMPARE(plot.yAxis->tickVectorLabels(), (QStringList{"−10", "0", "10"}));
    }

    // Water's lines in the picture at the results' temperature, from the database, to 0.01 pe;
    // the points that did not converge hatched and counted in the legend.
    void waterLinesAndFailedPoints() {
        const std::string db = PHPEGEN_PHREEQC_DATABASE;
        if (!QFile::exists(QString::fromStdString(db))) {
            if (qgetenv("CI") == "true")
                QFAIL("no PHREEQC database (in CI every test must run)");
            QSKIP("no PHREEQC database");
        }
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
                QCOMPARE(plot.findChildren<QCPAbstractItem*>(QStringLiteral("failed")).size(), 1);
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

    // Water's names on their lines, and the fields' names clear of them, at a single column's
    // size as in a wide window.
    void waterNamesClearOfFieldNames() {
        const std::string db = PHPEGEN_PHREEQC_DATABASE;
        if (!QFile::exists(QString::fromStdString(db)))
            QSKIP("no PHREEQC database");
        results::DiagramRequest request;
        request.database = db;
        request.allMinerals = true;
        request.databasePath = kFormulas;
        for (const auto& [file, eh, size] :
             {std::tuple{kIron, false, QSize(321, 302)}, std::tuple{kIron, true, kPlotSize},
              std::tuple{kIron, true, QSize(321, 302)}, std::tuple{kIron, false, QSize(400, 300)},
              std::tuple{kIron, true, QSize(500, 400)},
              std::tuple{kIron, false, QSize(640, 480)}}) {
            const auto diagram = load(file, request);
            QVERIFY(diagram->water);
            DiagramPlot plot;
            plot.setMinimumSize(0, 0);
            plot.resize(size);
            plot.setDiagram(diagram, eh);
            plot.replot();
            QVERIFY(!plot.fieldLabelRects().isEmpty());
            for (const char* name : {"waterOxygenLabel", "waterHydrogenLabel"}) {
                auto* label = plot.findChild<QCPItemText*>(QLatin1String(name));
                QVERIFY2(label, name);
                const QRectF water(label->topLeft->pixelPosition(),
                                   label->bottomRight->pixelPosition());
                for (const QRectF& field : plot.fieldLabelRects())
                    QVERIFY2(!field.intersects(water.normalized()), name);
            }
        }
    }

    // The user's samples: a marker each, the names clear of the fields' names, of each other
    // and inside the frame, and the legend names them.
    void samplesBesideTheirMarkers() {
        phpegen::DrawOptions options;
        options.samples = {{"Well 1", 4, 0, 2}, {"Well 2", 4.3, 0.5, 3}, {"Spring", 9, 10, 4}};
        DiagramPlot plot;
        plot.resize(kPlotSize);
        plot.setDiagram(load(kIron), false, options);
        plot.replot();
        const QList<QRectF> names = plot.sampleLabelRects();
        QCOMPARE(names.size(), 3);
        const QRectF frame = plot.axisRect()->rect();
        for (qsizetype k = 0; k < names.size(); ++k) {
            QVERIFY(frame.contains(names[k]));
            for (const QRectF& field : plot.fieldLabelRects())
                QVERIFY2(!field.intersects(names[k]), qPrintable(QString::number(k)));
            for (qsizetype m = k + 1; m < names.size(); ++m)
                QVERIFY(!names[m].intersects(names[k]));
        }
        bool named = false;
        for (int k = 0; k < plot.legend->itemCount(); ++k)
            if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(k)))
                named = named || item->plottable()->name() == QStringLiteral("samples (3)");
        QVERIFY(named);
    }

    // The points that did not converge are hatched only inside the band they were computed in,
    // without edges round their cells: no pixel of the hatch's grey outside the grid's band.
    void failedPointsHatchedInsideTheirBand() {
        // pH 0 to 4, pe 16 to 22: every point of the fixed band but two failed, the cells at the
        // band's upper line half outside it.
        results::SelectedOutputReader r = results::SelectedOutputReader::fromText(
            "pH\tpe\tm_A\t\n0\t16\t1e-3\t\n1\t16\t1e-3\t\n");
        results::DiagramRequest request;
        phpegen::RunParameters ranges;
        ranges.pH_min = "0";
        ranges.pH_max = "4";
        ranges.pe_min = "16";
        ranges.pe_max = "22";
        request.grid = phpegen::checkGrid(ranges).grid;
        for (int pH = 0; pH <= 4; ++pH)
            for (int pe = 16; pe <= 22; ++pe)
                if (pe > 16 && phpegen::inBand(pH, pe))
                    request.failed.push_back({double(pH), double(pe)});
        results::DiagramOutcome out = results::readDiagram(r, request);
        QVERIFY2(out.diagram, out.error.c_str());
        const auto diagram = std::make_shared<const results::Diagram>(std::move(*out.diagram));
        QVERIFY(diagram->gridBand);
        QVERIFY(diagram->failedCount > 0);
        DiagramPlot plot;
        plot.resize(kPlotSize);
        plot.setDiagram(diagram, false);
        plot.replot();
        const QImage image = plot.toPixmap(kPlotSize.width(), kPlotSize.height()).toImage();
        const phpegen::Band band = *diagram->gridBand;
        int hatched = 0;
        const QRect area = plot.axisRect()->rect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                if (QColor(image.pixel(x, y)) != QColor(90, 90, 90))
                    continue;
                ++hatched;
                // Two pixels of slack for the edge's antialiasing.
                const double pH = plot.xAxis->pixelToCoord(x);
                const double slack = 2 * plot.yAxis->range().size() / area.height();
                const double pe = plot.yAxis->pixelToCoord(y);
                QVERIFY2(pe <= band.slope * pH + band.upper + slack &&
                             pe >= band.slope * pH + band.lower - slack,
                         qPrintable(QStringLiteral("pH %1, pe %2").arg(pH).arg(pe)));
            }
        QVERIFY(hatched > 50);
    }

    // Every field's name lies wholly inside the plot, narrow fields' too (smaller, turned along
    // the field, or beside it with a leader line), and the names are placed again after a pan.
    void everyNameWhollyInsideThePlot() {
        DiagramPlot plot;
        plot.resize(kPlotSize);
        plot.setDiagram(load(kIron), false);
        plot.replot();
        auto inside = [&plot] {
            const QRectF frame = plot.axisRect()->rect();
            const QList<QRectF> rects = plot.fieldLabelRects();
            if (rects.size() != plot.fieldLabels().size())
                return QStringLiteral("%1 rectangles").arg(rects.size());
            for (qsizetype k = 0; k < rects.size(); ++k) {
                if (!frame.contains(rects[k]))
                    return plot.fieldLabels()[k];
            }
            return QString();
        };
        QCOMPARE(inside(), QString());
        // Named as chemists write them; Fe³⁺ at the frame's corner, FeOH²⁺ two columns wide and
        // FeCO₃ three points in a column at pH 10 included.
        for (const char* name :
             {"Fe²⁺", "Fe³⁺", "FeOH²⁺", "Fe(OH)₂⁺", "Fe(OH)₃(aq)", "Fe(OH)₄⁻", "FeCO₃(aq)"})
            QVERIFY2(plot.fieldLabels().contains(QString::fromUtf8(name)), name);
        // Panned by a third of the view and zoomed: placed again, inside the new frame.
        const QList<QRectF> before = plot.fieldLabelRects();
        plot.xAxis->setRange(-3, 11);
        plot.replot();
        QVERIFY(plot.fieldLabelRects() != before);
        QCOMPARE(inside(), QString());
        QVERIFY(plot.fieldLabels().contains(QStringLiteral("Fe³⁺")));
        plot.xAxis->setRange(8, 12);
        plot.yAxis->setRange(-12, -4);
        plot.replot();
        QCOMPARE(inside(), QString());
        QVERIFY(plot.fieldLabels().contains(QStringLiteral("FeCO₃(aq)")));

        // Siderite's field, a few points under Fe²⁺ and Hematite: its name beside it, with a
        // leader line to it.
        results::DiagramRequest request;
        request.allMinerals = true;
        request.databasePath = kFormulas;
        plot.setDiagram(load(kIron, request), true);
        plot.replot();
        QCOMPARE(inside(), QString());
        QVERIFY2(plot.fieldLabels().contains(QStringLiteral("Siderite")),
                 qPrintable(plot.fieldLabels().join(' ')));
        QVERIFY(plot.findChild<QCPItemLine*>(QStringLiteral("leader")));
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

    // A species keeps its colour in another file; the legend names only what no label in the
    // plot does (here the grid's band), never a species or a mineral; the conditions and the
    // conventions stand in the caption, numbers as a journal writes them.
    void coloursByNameAndMineralsInTheLegend() {
        results::DiagramRequest request;
        request.allMinerals = true;
        request.databasePath = kFormulas;
        DiagramPlot a, b;
        a.setDiagram(load(kIron, request), false);
        b.setDiagram(load(kPreciseIron, request), false);
        for (const char* name : {"Fe+2", "Fe+3", "Fe(OH)3", "Hematite"})
            QCOMPARE(a.fieldColour(QString::fromLatin1(name)),
                     b.fieldColour(QString::fromLatin1(name)));
        QVERIFY(a.fieldColour(QStringLiteral("Hematite")) !=
                a.fieldColour(QStringLiteral("Siderite")));
        QStringList legend;
        for (int k = 0; k < a.legend->itemCount(); ++k)
            if (auto* item = qobject_cast<QCPPlottableLegendItem*>(a.legend->item(k)))
                legend << item->plottable()->name();
        QCOMPARE(legend, QStringList{QStringLiteral("grid band")});
        QVERIFY(a.legend->visible());
        QCOMPARE(a.caption(), QStringLiteral("Fe 1 × 10⁻⁵ mol/kgw; 25 °C; database formulas.dat\n"
                                             "Boundaries at equal Fe atoms in solution; stable "
                                             "solid: largest SI per Fe atom"));
        QCOMPARE(a.title(), QStringLiteral("Fe–O–H, 25 °C"));
        QVERIFY(a.fieldLabels().contains(QStringLiteral("Hematite")));
        // Species under the minerals: their names come back where the minerals lie.
        DiagramPlot under;
        under.resize(kPlotSize);
        under.setDiagram(load(kIron, request), false, phpegen::DrawOptions{true, {}, {}});
        QVERIFY(under.options().speciesUnderMinerals);
    }

    // Fields that touch never get colours closer than phpegen::kMinTouchingDeltaE: the palette
    // alone gave Fe³⁺ #a6cee3 next to Fe(OH)₂⁺ #b3cde3. Species and minerals, iron and manganese.
    void touchingFieldsTellApart() {
        QVERIFY(phpegen::deltaE(QColor(0xa6cee3), QColor(0xb3cde3)) < phpegen::kMinTouchingDeltaE);
        results::DiagramRequest minerals;
        minerals.allMinerals = true;
        minerals.databasePath = kFormulas;
        for (const auto& [file, request] :
             {std::pair{kIron, results::DiagramRequest{}}, std::pair{kIron, minerals},
              std::pair{kData + QStringLiteral("/mn-minerals-ph5.8-13.8x0.8-pe-8.2-19.8x1.sel"),
                        minerals}}) {
            const auto diagram = load(file, request);
            DiagramPlot plot;
            plot.setDiagram(diagram, false);
            const results::DiagramBoundaries b =
                results::boundariesOf(*diagram, !diagram->mineralKeys.empty());
            QVERIFY2(!b.boundaries.lines.empty(), qPrintable(file));
            for (const results::BoundaryLine& line : b.boundaries.lines) {
                const QString p = QString::fromStdString(b.names[std::size_t(line.field1)]),
                              q = QString::fromStdString(b.names[std::size_t(line.field2)]);
                const double e = phpegen::deltaE(plot.fieldColour(p), plot.fieldColour(q));
                QVERIFY2(e >= phpegen::kMinTouchingDeltaE,
                         qPrintable(p + QLatin1Char('/') + q + QStringLiteral(": ") +
                                    QString::number(e)));
            }
        }
    }

    // The window: the element chosen, and a species that is 0 everywhere said in the status.
    void elementChoiceAndAbsentSpecies() {
        DiagramWindow w;
        w.databaseSetting = [] { return kFormulas; };
        QVERIFY(openAndRead(w, kManganese));
        QVERIFY2(w.findChild<QLabel*>(QStringLiteral("status"))
                     ->text()
                     .contains("MnO4- is 0 everywhere"),
                 qPrintable(w.findChild<QLabel*>(QStringLiteral("status"))->text()));
        QVERIFY(openAndRead(w, kIron));
        QCOMPARE(w.diagram()->element, std::string("Fe"));
        QVERIFY(w.findChild<QCheckBox*>(QStringLiteral("speciesUnderMinerals")));
        auto* element = w.findChild<QLineEdit*>(QStringLiteral("element"));
        element->setText(QStringLiteral("C"));
        QSignalSpy done(&w, &DiagramWindow::readingFinished);
        emit element->editingFinished();
        QVERIFY(done.wait(10000));
        QCOMPARE(w.diagram()->fieldKeys.size(), 2u);
    }

    // Results without a temp column: 25 degrees assumed, said in the status; with the main
    // window's template, its temperature, in the caption.
    void temperatureOfResultsWithoutATempColumn() {
        DiagramWindow w;
        QVERIFY(openAndRead(w, kIron));
        auto* status = w.findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY2(status->text().contains(
                     QStringLiteral("25 \u00B0C assumed: the results give no temperature")),
                 qPrintable(status->text()));
        QTemporaryDir dir;
        const QString hot = dir.filePath(QStringLiteral("hot.pqi"));
        QFile f(hot);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("SOLUTION 1\n    temp 90\n    pH 7\n    pe 4\n    Fe 1\nSELECTED_OUTPUT\n"
                "    -file hot.sel\nEND\n");
        f.close();
        w.templatePath = [&] { return hot.toStdString(); };
        QVERIFY(openAndRead(w, kIron));
        QCOMPARE(w.diagram()->axisTemperature, 90.0);
        QVERIFY2(!status->text().contains(QStringLiteral("assumed")), qPrintable(status->text()));
        QVERIFY2(status->toolTip().contains(QStringLiteral("the temperature of the template")),
                 qPrintable(status->toolTip()));
        QVERIFY2(w.plot()->caption().contains(QStringLiteral("90 \u00B0C")),
                 qPrintable(w.plot()->caption()));
    }

    // Results of the same template read again (a re-run) keep the ticks and the view; after a
    // column map the predominance map has the plot's whole width again; the hover text is
    // never cut by the status on the right.
    void rerunKeepsChoicesAndTheWindowsRoom() {
        DiagramWindow w;
        w.databaseSetting = [] { return kFormulas; };
        w.resize(1000, 700);
        w.show();
        QVERIFY(openAndRead(w, kIron));
        const double fullWidth = w.plot()->axisRect()->width();
        auto* minerals = w.findChild<QListWidget*>(QStringLiteral("minerals"));
        minerals->item(0)->setCheckState(Qt::Unchecked);
        settle(w);
        w.plot()->xAxis->setRange(3, 9);
        w.plot()->replot();
        QVERIFY(openAndRead(w, kIron));
        QCOMPARE(minerals->item(0)->checkState(), Qt::Unchecked);
        QCOMPARE(w.diagram()->mineralKeys.size(), 3u);
        QCOMPARE(w.plot()->xAxis->range().lower, 3.0);
        QCOMPARE(w.plot()->xAxis->range().upper, 9.0);
        // Column, then predominance again.
        auto* map = w.findChild<QComboBox*>(QStringLiteral("map"));
        map->setCurrentIndex(1);
        settle(w);
        w.plot()->replot();
        QVERIFY(w.plot()->axisRect()->width() < fullWidth);
        map->setCurrentIndex(0);
        settle(w);
        w.plot()->replot();
        QCOMPARE(double(w.plot()->axisRect()->width()), fullWidth);
        // A long status and a long hover text: the hover's is shown whole.
        auto* status = w.findChild<QLabel*>(QStringLiteral("status"));
        auto* hover = w.findChild<QLabel*>(QStringLiteral("hover"));
        status->setText(QString(QStringLiteral("a long note; ")).repeated(20));
        const QString text = w.plot()->describe(w.diagram()->index(8, 10));
        emit w.plot()->hovered(text);
        QApplication::processEvents();
        QVERIFY2(hover->width() >= hover->fontMetrics().horizontalAdvance(text),
                 qPrintable(QString::number(hover->width())));
    }

    // The Figure panel: its size, title and dpi are what Save image draws, kept for the next
    // window; File › Add samples draws the samples and Save table gives their rows.
    void figurePanelAndSamplesInTheWindow() {
        QTemporaryDir dir;
        {
            DiagramWindow w;
            w.databaseSetting = [] { return kFormulas; };
            QVERIFY(openAndRead(w, kIron));
            auto* size = w.findChild<QLineEdit*>(QStringLiteral("figureSize"));
            auto* title = w.findChild<QLineEdit*>(QStringLiteral("figureTitle"));
            size->setText(QStringLiteral("85x70mm"));
            emit size->editingFinished();
            title->setText(QStringLiteral("Iron, wells of the valley"));
            emit title->editingFinished();
            w.findChild<QSpinBox*>(QStringLiteral("figureDpi"))->setValue(150);
            QCOMPARE(w.plot()->title(), QStringLiteral("Iron, wells of the valley"));
            const QString samples = dir.filePath(QStringLiteral("wells.csv"));
            QFile csv(samples);
            QVERIFY(csv.open(QIODevice::WriteOnly));
            csv.write("name,pH,pe\nWell 1,4,0\nbad,x,0\n");
            csv.close();
            w.askSamplesName = [&] { return std::optional<QString>(samples); };
            w.findChild<QAction*>(QStringLiteral("addSamples"))->trigger();
            QCOMPARE(w.plot()->options().samples.size(), std::size_t(1));
            QString answer = dir.filePath(QStringLiteral("fig.png"));
            w.askSaveName = [&](const QString&, const QString&, const QString&) {
                return std::optional<QString>(answer);
            };
            w.saveImage();
            const QImage png(answer);
            QCOMPARE(png.size(), QSize(502, 413)); // 85 x 70 mm at 150 dpi
            answer = dir.filePath(QStringLiteral("table.csv"));
            w.saveTable();
            const QByteArray table = readAll(answer);
            QVERIFY2(table.contains("\n4,0,Fe+2,,") && table.contains("sample Well 1"),
                     table.right(200).constData());
        }
        // The next window starts with them.
        DiagramWindow again;
        QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("figureSize"))->text(),
                 QStringLiteral("85x70mm"));
        QCOMPARE(again.findChild<QSpinBox*>(QStringLiteral("figureDpi"))->value(), 150);
        QSettings(QStringLiteral("phpegen"), QStringLiteral("phpegen"))
            .remove(QStringLiteral("figure"));
    }

    void choicesRedrawTheDiagram() {
        DiagramWindow w;
        w.databaseSetting = [] { return kFormulas; };
        QStringList errors;
        w.showError = [&](const QString& t) { errors << t; };
        QVERIFY(openAndRead(w, kIron));
        auto* species = w.findChild<QListWidget*>(QStringLiteral("species"));
        auto* minerals = w.findChild<QListWidget*>(QStringLiteral("minerals"));
        QCOMPARE(species->count(), 14);
        QCOMPARE(minerals->count(), 4);
        QCOMPARE(w.diagram()->map, results::DiagramRequest::Map::Predominance);
        // Every mineral at first, as the command line draws them by default.
        for (int r = 0; r < minerals->count(); ++r)
            QCOMPARE(minerals->item(r)->checkState(), Qt::Checked);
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
        // A saturation index on log10: the points at or below 0 have no logarithm, counted.
        auto* scale = w.findChild<QComboBox*>(QStringLiteral("scale"));
        scale->setCurrentIndex(2);
        settle(w);
        QCOMPARE(w.diagram()->scale, results::Scale::Log10);
        std::int64_t noLog = 0;
        for (std::size_t i = 0; i < w.diagram()->value.size(); ++i)
            noLog += w.diagram()->present[i] && w.diagram()->value[i] <= 0;
        QVERIFY(noLog > 0);
        const QString status = w.findChild<QLabel*>(QStringLiteral("status"))->text();
        QVERIFY2(status.contains(QStringLiteral("; %1 points have no logarithm")
                                     .arg(QLocale().toString(static_cast<qlonglong>(noLog)))),
                 qPrintable(status));
        // Another template's results start on the automatic scale again; the same results read
        // again keep it.
        QVERIFY(openAndRead(w, kIron));
        QCOMPARE(scale->currentIndex(), 2);
        QVERIFY(openAndRead(w, kManganese));
        QCOMPARE(scale->currentIndex(), 0);
        QVERIFY(errors.isEmpty());
    }

    void totalSliderAndSolubilityLines() {
        DiagramWindow w;
        w.databaseSetting = [] { return kFormulas; };
        QVERIFY(openAndRead(w, kIron));
        auto* slider = w.findChild<QSlider*>(QStringLiteral("total"));
        auto* lines = w.findChild<QCheckBox*>(QStringLiteral("solubilityLines"));
        // The minerals are drawn at first; without them there is no solubility, and the total
        // moves the species all the same.
        QVERIFY(slider->isEnabled());
        QVERIFY(lines->isEnabled());
        auto* minerals = w.findChild<QListWidget*>(QStringLiteral("minerals"));
        for (int r = 0; r < minerals->count(); ++r)
            minerals->item(r)->setCheckState(Qt::Unchecked);
        settle(w);
        QVERIFY(slider->isEnabled());
        QVERIFY(!lines->isEnabled());
        for (int r = 0; r < minerals->count(); ++r)
            minerals->item(r)->setCheckState(Qt::Checked);
        settle(w);
        QVERIFY(lines->isEnabled());
        const auto minerals0 =
            std::count_if(w.diagram()->mineral.begin(), w.diagram()->mineral.end(),
                          [](auto m) { return m >= 0; });
        // Two decades up: the diagram at 1e-3 mol/kgw, as atTotal gives it, more of it mineral.
        slider->setValue(2 * phpegen::TotalControls::kStepsPerDecade);
        QVERIFY(std::abs(w.diagram()->drawnTotal / 1e-3 - 1) < 1e-9);
        QVERIFY2(w.plot()->caption().contains(
                     QStringLiteral("Fe 0.001 mol/kgw, computed from a run at 1 × 10⁻⁵")),
                 qPrintable(w.plot()->caption()));
        const auto minerals2 =
            std::count_if(w.diagram()->mineral.begin(), w.diagram()->mineral.end(),
                          [](auto m) { return m >= 0; });
        QVERIFY2(minerals2 > minerals0, qPrintable(QString::number(minerals2)));
        // The lines, named on the picture.
        lines->setChecked(true);
        auto* curve = w.plot()->findChild<QCPCurve*>(QStringLiteral("solubility"));
        QVERIFY(curve && curve->dataCount() > 0);
        QStringList names;
        for (auto* label : w.plot()->findChildren<QCPItemText*>(QStringLiteral("solubilityLabel")))
            names << label->text();
        QVERIFY2(names.contains(QStringLiteral("10\u207B\u2076")), qPrintable(names.join(' ')));
        QCOMPARE(w.diagram()->logSolubility.size(),
                 static_cast<std::size_t>(w.diagram()->points()));
        // Back at the middle: the run's own diagram.
        slider->setValue(0);
        QVERIFY(std::isnan(w.diagram()->drawnTotal));
        QCOMPARE(std::count_if(w.diagram()->mineral.begin(), w.diagram()->mineral.end(),
                               [](auto m) { return m >= 0; }),
                 minerals0);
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
        QVERIFY(readAll(answer).contains(">Fe²⁺<"));
        // The status bar says what was saved where.
        QCOMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("Saved the image to ") + QDir::toNativeSeparators(answer));
        answer = dir.filePath(QStringLiteral("iron.csv"));
        w.saveTable();
        std::string table;
        results::writeTable(*w.diagram(), false, [&](std::string_view p) { table += p; });
        QCOMPARE(readAll(answer).toStdString(), table);
        QVERIFY(w.statusBar()->currentMessage().startsWith(QStringLiteral("Saved the table to ")));
        // The boundaries as the picture draws them (mineral fields filled).
        answer = dir.filePath(QStringLiteral("lines"));
        w.saveBoundaries();
        std::ostringstream lines;
        const results::DiagramBoundaries b = results::boundariesOf(*w.diagram(), true);
        results::writeBoundaries(b.boundaries.lines, b.names, lines);
        QVERIFY(!b.boundaries.lines.empty());
        QCOMPARE(readAll(answer + QStringLiteral(".csv")).toStdString(), lines.str());
        QCOMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("Saved the boundaries to ") +
                     QDir::toNativeSeparators(answer + QStringLiteral(".csv")));
        QCOMPARE(asked, (QStringList{
                            "Save image|fe-species-ph0-14x1-pe-20-20x2.png", "Save image|iron.png",
                            "Save table|fe-species-ph0-14x1-pe-20-20x2.csv",
                            "Save boundaries|fe-species-ph0-14x1-pe-20-20x2-boundaries.csv"}));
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
        // Its title names the file with its folder, enough to tell two runs' results apart.
        QCOMPARE(main.diagramWindow()->windowTitle(),
                 QStringLiteral("Diagram \u2014 data/") + QFileInfo(kIron).fileName());
        QCOMPARE(main.diagramWindow()->fileName(), kIron);
        // Its Window menu lists the other windows and brings each to the front.
        QMenu* windows = main.diagramWindow()->findChild<QMenu*>(QStringLiteral("Window"));
        QVERIFY(windows);
        QStringList items;
        for (QAction* a : windows->actions())
            items << a->text() + QLatin1Char('=') + a->shortcut().toString();
        QCOMPARE(items, QStringList({"&Main window=Ctrl+1", "&Preview=Ctrl+2"}));
        windows->actions()[1]->trigger();
        QWidget* preview = main.findChild<QWidget*>(QStringLiteral("Preview"));
        QVERIFY(preview && preview->isVisible());
        QVERIFY(preview->findChild<QMenu*>(QStringLiteral("Window")));
        // From the main window's Window menu, Ctrl+3 shows the Diagram again.
        main.diagramWindow()->hide();
        main.findChild<QAction*>(QStringLiteral("windowDiagram"))->trigger();
        QVERIFY(main.diagramWindow()->isVisible());
    }

  private:
    QTemporaryDir settingsDir_;
};

QTEST_MAIN(DiagramTest)
#include "diagram_test.moc"
