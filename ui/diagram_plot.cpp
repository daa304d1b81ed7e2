#include "diagram_plot.h"

#include "chemical_name.h"
#include "field_colours.h"
#include "figure_text.h"
#include "grid.h"
#include "image_file.h"
#include "number_text.h"
#include "solubility_plot.h"

#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainterPath>

#include <cmath>
#include <set>

namespace phpegen {

namespace {

using results::Diagram;
using Map = results::DiagramRequest::Map;

// Light colours, so that the names written on them stay legible; a species' name picks its colour
// (see colourIndex).
const QColor kFieldColours[] = {{141, 211, 199}, {255, 255, 179}, {190, 186, 218}, {251, 128, 114},
                                {128, 177, 211}, {253, 180, 98},  {179, 222, 105}, {252, 205, 229},
                                {217, 217, 217}, {188, 128, 189}, {204, 235, 197}, {255, 237, 111},
                                {251, 180, 174}, {179, 205, 227}, {222, 203, 228}, {254, 217, 166},
                                {229, 216, 189}, {253, 218, 236}, {166, 206, 227}, {178, 223, 138}};
// The minerals': stronger, earthy and mineral tones, still light enough for a name on them.
const QColor kMineralColours[] = {{205, 133, 63},  {176, 196, 222}, {218, 165, 32},
                                  {143, 188, 143}, {199, 144, 169}, {160, 160, 200},
                                  {210, 180, 140}, {233, 150, 122}, {147, 178, 160},
                                  {189, 183, 107}, {188, 143, 143}, {150, 170, 210}};
const QColor kBandLine(205, 55, 35);
const QColor kMineralLine(20, 20, 20);
const QColor kWaterLine(20, 70, 170);
const QColor kFailed(90, 90, 90);

// viridis, for a column's values: dark for low, yellow for high.
QCPColorGradient valueGradient() {
    QCPColorGradient g;
    g.clearColorStops();
    const QColor stops[] = {{68, 1, 84},    {72, 40, 120},  {62, 74, 137},  {49, 104, 142},
                            {38, 130, 142}, {31, 158, 137}, {53, 183, 121}, {109, 205, 89},
                            {180, 222, 44}, {253, 231, 37}};
    for (int k = 0; k < 10; ++k)
        g.setColorStopAt(k / 9.0, stops[k]);
    g.setLevelCount(350);
    g.setNanHandling(QCPColorGradient::nhTransparent);
    return g;
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QString number(double v) {
    return QString::number(v, 'g', 5);
}

// How much finer than the point grid the fill is drawn: fine enough that the edges between
// fields run smoothly on the picture, never more than about 700 fine points along an axis.
int refinement(const Diagram& d) {
    const std::int64_t cells = std::max<std::int64_t>({d.pH.count - 1, d.pe.count - 1, 1});
    return static_cast<int>(std::clamp<std::int64_t>(700 / cells, 1, 16));
}

// An entry of the legend: a swatch of colour or a line, and a name.
QCPGraph* legendEntry(QCustomPlot* plot, const QString& name, const QPen& pen, const QBrush& brush,
                      bool line) {
    QCPGraph* g = plot->addGraph();
    g->setName(name);
    g->setPen(line ? pen : QPen(Qt::NoPen));
    g->setLineStyle(line ? QCPGraph::lsLine : QCPGraph::lsNone);
    if (!line)
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, pen, brush, 11));
    g->setSelectable(QCP::stNone);
    return g;
}

// FNV-1a of a name: the same number in every run and on every machine.
std::uint32_t nameHash(const QString& name) {
    std::uint32_t h = 2166136261u;
    for (const char c : name.toUtf8()) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Gives each name a colour of the palette: the one its hash picks, or, where a name before it
// (in the order of names) took that one, the next free one. So a species keeps its colour in every
// file and run, and two fields of one diagram never share one while the palette lasts.
template <std::size_t N>
void pickColours(const QStringList& names, const QColor (&palette)[N],
                 std::map<QString, QColor>& out) {
    QStringList sorted = names;
    sorted.sort();
    sorted.removeDuplicates();
    std::vector<bool> taken(N, false);
    std::size_t used = 0;
    for (const QString& name : sorted) {
        std::size_t k = nameHash(name) % N;
        if (used < N) {
            while (taken[k])
                k = (k + 1) % N;
        }
        taken[k] = true;
        ++used;
        out[name] = palette[k];
    }
}

// The fields as polygons, each filled with its colour: paths, so that SVG and PDF get vectors and
// PNG the same shapes. Drawn on the layer "fields", under the lines, the band and the names.
class FieldShapes : public QCPAbstractItem {
  public:
    struct Shape {
        QPainterPath path; // in plot coordinates (pH, pe or Eh); holes by the odd-even rule
        QColor colour;
        Qt::BrushStyle style = Qt::SolidPattern; // a hatch is drawn without seams
    };
    // On a layer: "fields" under the lines, or "main" over a colour map (a tint); seams closed
    // where the fills are opaque.
    FieldShapes(QCustomPlot* plot, std::vector<Shape> shapes,
                const QString& layer = QStringLiteral("fields"), bool closeSeams = true)
        : QCPAbstractItem(plot), shapes_(std::move(shapes)), closeSeams_(closeSeams) {
        setObjectName(layer == QLatin1String("fields") ? QStringLiteral("fields")
                                                       : QStringLiteral("mineral tint"));
        if (!shapes_.empty() && shapes_.front().style != Qt::SolidPattern)
            setObjectName(QStringLiteral("failed"));
        setLayer(layer);
        setSelectable(false);
        setClipToAxisRect(true);
    }
    double selectTest(const QPointF&, bool, QVariant*) const override { return -1; }

  protected:
    void draw(QCPPainter* painter) override {
        const QCPAxis* x = parentPlot()->xAxis;
        const QCPAxis* y = parentPlot()->yAxis;
        const double x0 = x->coordToPixel(0.0), y0 = y->coordToPixel(0.0);
        const QTransform toPixels(x->coordToPixel(1.0) - x0, 0, 0, y->coordToPixel(1.0) - y0, x0,
                                  y0);
        for (const Shape& s : shapes_) {
            // A hairline of the fill's own colour closes the seams that smoothing leaves between
            // neighbouring fields.
            QPen pen(s.colour, 0.0);
            pen.setCosmetic(true);
            const bool solid = s.style == Qt::SolidPattern;
            painter->setPen(closeSeams_ && solid ? pen : QPen(Qt::NoPen));
            painter->setBrush(QBrush(s.colour, s.style));
            painter->drawPath(toPixels.map(s.path));
        }
    }

  private:
    std::vector<Shape> shapes_;
    bool closeSeams_ = true;
};

// The size (pixels) of a name as a text item draws it: its text's box and the padding around it;
// turned a quarter, standing up.
QSizeF labelBox(const QString& name, const QFont& font, const QMargins& padding, bool turned) {
    const QFontMetrics fm(font);
    const QRect r = fm.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignCenter, name);
    const QSizeF box(r.width() + padding.left() + padding.right(),
                     r.height() + padding.top() + padding.bottom());
    return turned ? box.transposed() : box;
}

// Ticks at round values only (1, 2 or 5 times a power of ten), about tickCount() of them; an end
// of the axis is labelled only where it falls on one. Negative numbers with the minus sign.
class RoundTicker : public QCPAxisTicker {
  protected:
    double getTickStep(const QCPRange& range) override {
        const double span = range.size();
        double best = 0, bestMiss = INFINITY;
        if (std::isfinite(span) && span > 0) {
            const double magnitude = std::pow(10.0, std::floor(std::log10(span)));
            for (const double m : {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0}) {
                const double step = m * magnitude;
                const double n = span / step;
                if (n < 2)
                    continue;
                const double miss = std::abs(n - tickCount());
                if (miss < bestMiss) {
                    bestMiss = miss;
                    best = step;
                }
            }
        }
        return best > 0 ? best : QCPAxisTicker::getTickStep(range);
    }

    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar,
                         int precision) override {
        QString label = QCPAxisTicker::getTickLabel(tick, locale, formatChar, precision);
        label.replace(QLatin1Char('-'), QChar(0x2212));
        return label;
    }
};

// A field's rings as one path in plot coordinates (pe times scale up), holes by the odd-even
// rule.
QPainterPath pathOf(const results::FieldPolygon& field, double scale) {
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const auto& ring : field.rings) {
        for (std::size_t k = 0; k < ring.size(); ++k) {
            const QPointF p(ring[k].pH, ring[k].pe * scale);
            k == 0 ? path.moveTo(p) : path.lineTo(p);
        }
        path.closeSubpath();
    }
    return path;
}

// A colour map of labels on its fine grid: label k in colours[k], -1 left clear.
void fillWithLabels(QCPColorMap* map, const std::vector<std::int16_t>& fine,
                    const std::vector<QColor>& colours) {
    const auto n = static_cast<int>(colours.size());
    QCPColorGradient g;
    g.clearColorStops();
    for (int s = 0; s < n; ++s)
        g.setColorStopAt(n > 1 ? double(s) / (n - 1) : 0.0, colours[static_cast<std::size_t>(s)]);
    g.setLevelCount(std::max(2, n));
    g.setColorInterpolation(QCPColorGradient::ciRGB);
    g.setNanHandling(QCPColorGradient::nhTransparent);
    map->setGradient(g);
    map->setDataRange(QCPRange(0, std::max(1, n - 1)));
    const std::int64_t fx = map->data()->keySize(), fy = map->data()->valueSize();
    for (std::int64_t J = 0; J < fy; ++J)
        for (std::int64_t I = 0; I < fx; ++I) {
            const std::int16_t f = fine[static_cast<std::size_t>(J * fx + I)];
            map->data()->setCell(static_cast<int>(I), static_cast<int>(J),
                                 f < 0 ? std::nan("") : double(f));
        }
}

} // namespace

DiagramPlot::DiagramPlot(QWidget* parent) : QCustomPlot(parent) {
    setObjectName(QStringLiteral("diagram"));
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    setMouseTracking(true);
    setMinimumSize(320, 260);
    // The layout: the title above; the plot and its colour bar side by side; the legend and the
    // caption under them.
    title_ = new QCPTextElement(this, QString(), QFont(kFigureFont, 9, QFont::Bold));
    title_->setObjectName(QStringLiteral("title"));
    QCPAxisRect* rect = axisRect();
    plotLayout()->take(rect);
    plotLayout()->simplify();
    plotLayout()->addElement(0, 0, title_);
    auto* body = body_ = new QCPLayoutGrid;
    plotLayout()->addElement(1, 0, body);
    legendRow_ = new QCPLayoutGrid;
    plotLayout()->addElement(2, 0, legendRow_);
    caption_ = new QCPTextElement(this, QString(), QFont(kFigureFont, 7));
    caption_->setObjectName(QStringLiteral("caption"));
    caption_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    plotLayout()->addElement(3, 0, caption_);
    plotLayout()->setRowStretchFactors({0.001, 1.0, 0.001, 0.001});
    plotLayout()->setRowSpacing(0);
    title_->setMargins(QMargins(2, 4, 2, 0));
    caption_->setMargins(QMargins(6, 2, 6, 4));
    legendRow_->setMargins(QMargins(0, 0, 0, 0));
    legend->setMargins(QMargins(4, 0, 4, 0));
    rect->insetLayout()->take(legend);
    legend->setBorderPen(Qt::NoPen);
    legend->setFillOrder(QCPLayoutGrid::foColumnsFirst);
    legend->setWrap(1); // an entry a row: long names fit a single column
    legend->setVisible(false);
    colourScale_ = new QCPColorScale(this);
    colourScale_->setObjectName(QStringLiteral("colourScale"));
    colourScale_->setType(QCPAxis::atRight);
    colourScale_->setBarWidth(10);
    colourScale_->axis()->setTicker(QSharedPointer<RoundTicker>::create());
    body->addElement(0, 0, rect);
    body->addElement(0, 1, colourScale_);
    body->setColumnStretchFactors({1.0, 0.001});
    auto* group = new QCPMarginGroup(this);
    rect->setMarginGroup(QCP::msTop | QCP::msBottom, group);
    colourScale_->setMarginGroup(QCP::msTop | QCP::msBottom, group);
    addLayer(QStringLiteral("fields"), layer(QStringLiteral("main")), QCustomPlot::limBelow);
    xAxis->setLabel(QStringLiteral("pH"));
    xAxis->setTicker(QSharedPointer<RoundTicker>::create());
    yAxis->setTicker(QSharedPointer<RoundTicker>::create());
    xAxis2->setVisible(true);
    yAxis2->setVisible(true);
    xAxis2->setTickLabels(false);
    yAxis2->setTickLabels(false);
    xAxis2->setTicker(xAxis->ticker());
    yAxis2->setTicker(yAxis->ticker());
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), xAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    connect(yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), yAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    connect(this, &QCustomPlot::afterLayout, this, &DiagramPlot::placeLabels);
    connect(this, &QCustomPlot::beforeReplot, this, &DiagramPlot::wrapCaption);
    build();
}

double DiagramPlot::yScale() const {
    return eh_ && diagram_ ? results::ehPerPe(diagram_->axisTemperature) : 1.0;
}

QPointF DiagramPlot::toPlot(const results::GridPoint& p) const {
    const Diagram& d = *diagram_;
    return {d.pH.first + p.x * d.pH.step, (d.pe.first + p.y * d.pe.step) * yScale()};
}

void DiagramPlot::addOutline(const results::Outline& outline, CurveData& curve) const {
    auto add = [&curve](QPointF q) {
        curve.t << curve.t.size();
        curve.x << q.x();
        curve.y << q.y();
    };
    for (const results::GridPoint& p : outline.points)
        add(toPlot(p));
    if (outline.closed)
        add(toPlot(outline.points.front()));
    add(QPointF(std::nan(""), std::nan(""))); // a gap before the next outline
}

void DiagramPlot::addLine(const results::BoundaryLine& line, CurveData& curve) const {
    const double scale = yScale();
    for (const results::AxisPoint& p : line.points) {
        curve.t << curve.t.size();
        curve.x << p.pH;
        curve.y << p.pe * scale;
    }
    curve.t << curve.t.size();
    curve.x << std::nan("");
    curve.y << std::nan("");
}

void DiagramPlot::setDiagram(std::shared_ptr<const results::Diagram> diagram, bool eh,
                             DrawOptions options) {
    diagram_ = std::move(diagram);
    // Eh belongs to a pe axis.
    eh_ = eh && (!diagram_ || diagram_->axes.y.quantity == Quantity::Pe);
    options_ = options;
    build();
}

QString DiagramPlot::title() const {
    if (options_.figure.title)
        return QString::fromStdString(*options_.figure.title);
    return diagram_ ? text(results::figureTitle(*diagram_)) : QString();
}

QString DiagramPlot::caption() const {
    if (!diagram_)
        return {};
    QStringList lines;
    for (const std::string& line : results::figureCaption(*diagram_))
        lines << text(line);
    return lines.join(QLatin1Char('\n'));
}

void DiagramPlot::wrapCaption() {
    // Each line broken at blanks where it is wider than the plot.
    const QFontMetricsF fm(caption_->font());
    const double room = std::max(100, viewport().width() - 12);
    QStringList out;
    for (const QString& line : caption().split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '))) {
            const QString longer = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
            if (!current.isEmpty() && fm.horizontalAdvance(longer) > room) {
                out << current;
                current = word;
            } else {
                current = longer;
            }
        }
        out << current;
    }
    const QString wrapped = out.join(QLatin1Char('\n'));
    if (caption_->text() != wrapped)
        caption_->setText(wrapped);
}

void DiagramPlot::applyFonts() {
    const double pt = options_.figure.fontSize, small = std::max(7.0, pt - 1.0);
    title_->setFont(QFont(kFigureFont, static_cast<int>(std::lround(pt + 1)), QFont::Bold));
    QFont smallFont(kFigureFont);
    smallFont.setPointSizeF(small);
    QFont font(kFigureFont);
    font.setPointSizeF(pt);
    caption_->setFont(smallFont);
    legend->setFont(smallFont);
    for (QCPAxis* axis : {xAxis, yAxis, xAxis2, yAxis2, colourScale_->axis()}) {
        axis->setLabelFont(font);
        axis->setTickLabelFont(font);
    }
    // Eh in volts: ticks every 0.2 V over the usual span, as round pH and pe ticks.
    yAxis->ticker()->setTickCount(eh_ ? 10 : 5);
}

void DiagramPlot::placeLegend() {
    if (QCPLayout* holder = legend->layout())
        holder->take(legend);
    legendRow_->simplify();
    const bool named = diagram_ && legend->itemCount() > 0;
    bool inside = false;
    switch (options_.figure.legend) {
    case FigureSettings::Legend::Outside:
    case FigureSettings::Legend::None:
        break;
    case FigureSettings::Legend::Inside:
        inside = named;
        break;
    }
    // Kept in the layout also when hidden, which owns it.
    if (inside) {
        axisRect()->insetLayout()->addElement(legend, Qt::AlignTop | Qt::AlignRight);
        legend->setBrush(QColor(255, 255, 255, 220));
    } else {
        legendRow_->addElement(0, 0, legend);
        legend->setBrush(Qt::NoBrush);
    }
    legend->setVisible(named && options_.figure.legend != FigureSettings::Legend::None);
}

QColor DiagramPlot::fieldColour(const QString& name) const {
    const auto it = colours_.find(name);
    return it == colours_.end() ? QColor(Qt::white) : it->second;
}

void DiagramPlot::assignColours() {
    colours_.clear();
    if (!diagram_)
        return;
    const Diagram& d = *diagram_;
    // The names shown: species with a field, minerals stable somewhere.
    const auto held = [](const std::vector<std::string>& keys,
                         const std::vector<std::int16_t>& points) {
        std::vector<bool> any(keys.size(), false);
        for (const std::int16_t k : points) {
            if (k >= 0)
                any[static_cast<std::size_t>(k)] = true;
        }
        QStringList names;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (any[k])
                names << text(results::labelOf(keys[k]));
        }
        return names;
    };
    pickColours(held(d.fieldKeys, d.field), kFieldColours, colours_);
    pickColours(held(d.mineralKeys, d.mineral), kMineralColours, colours_);
}

void DiagramPlot::resetView() {
    if (!diagram_)
        return;
    const Diagram& d = *diagram_;
    auto range = [](double lo, double hi) {
        return hi > lo ? QCPRange(lo, hi) : QCPRange(lo - 0.5, lo + 0.5);
    };
    xAxis->setRange(range(d.pH.first, d.pH.last()));
    yAxis->setRange(range(d.pe.first * yScale(), d.pe.last() * yScale()));
    // The figure's view, where it gives one.
    if (const auto& v = options_.figure.viewPH)
        xAxis->setRange(v->low, v->high);
    if (const auto& v = options_.figure.viewPe)
        yAxis->setRange(v->low * yScale(), v->high * yScale());
    replot();
}

void DiagramPlot::build() {
    clearPlottables();
    clearItems();
    labelItems_.clear();
    labelTexts_.clear();
    labelRects_.clear();
    labelView_.reset();
    mineralGrid_.clear();
    speciesGrid_.clear();
    boundaries_.reset();
    title_->setText(title());
    title_->setVisible(!title().isEmpty());
    caption_->setText(caption());
    applyFonts();
    assignColours();
    colourScale_->setVisible(false);
    legend->setVisible(false);
    axisRect()->setBackground(Qt::white);
    if (!diagram_) {
        placeLegend();
        replot();
        return;
    }
    const Diagram& d = *diagram_;
    xAxis->setLabel(QString::fromStdString(axisTitle(d, d.axes.x)));
    yAxis->setLabel(eh_ ? QStringLiteral("Eh / V (at %1 \u00B0C)").arg(d.axisTemperature, 0, 'g', 4)
                        : QString::fromStdString(axisTitle(d, d.axes.y)));
    switch (d.map) {
    case Map::Predominance:
        addFields();
        break;
    case Map::Column:
        addValues(addFill());
        break;
    }
    if (!d.mineralKeys.empty())
        addMinerals();
    if (d.failedCount > 0)
        addFailed();
    addBand();
    addSolubilityLines(this, d, options_.solubilityLevels, yScale(),
                       options_.solubilityLines.get());
    addSamples();
    placeLegend();
    // The colour bar takes its column only while it is shown: a predominance map after a
    // column map has the whole width again.
    const bool barShown = colourScale_->layout() != nullptr;
    if (colourScale_->visible() && !barShown) {
        body_->addElement(0, 1, colourScale_);
    } else if (!colourScale_->visible() && barShown) {
        body_->take(colourScale_);
        body_->simplify();
    }
    resetView();
}

QCPColorMap* DiagramPlot::addFill() {
    const Diagram& d = *diagram_;
    const double scale = yScale();
    const int k = refinement(d);
    const std::int64_t fx = d.pH.count > 1 ? (d.pH.count - 1) * k + 1 : 1;
    const std::int64_t fy = d.pe.count > 1 ? (d.pe.count - 1) * k + 1 : 1;
    auto* fill = new QCPColorMap(xAxis, yAxis);
    fill->setName(QStringLiteral("fill"));
    fill->removeFromLegend();
    fill->setTightBoundary(true);
    fill->setInterpolate(false);
    fill->setAntialiased(false); // the fine grid is drawn as it is, not smoothed once more
    fill->data()->setSize(static_cast<int>(fx), static_cast<int>(fy));
    // A single value along an axis is a strip half a unit either side of it, as the view shows.
    const double x0 = d.pH.count > 1 ? d.pH.first : d.pH.first - 0.5,
                 x1 = d.pH.count > 1 ? d.pH.last() : d.pH.first + 0.5;
    const double y0 = (d.pe.count > 1 ? d.pe.first : d.pe.first - 0.5) * scale,
                 y1 = (d.pe.count > 1 ? d.pe.last() : d.pe.first + 0.5) * scale;
    fill->data()->setRange(QCPRange(x0, x1), QCPRange(y0, y1));
    return fill;
}

void DiagramPlot::addFields() {
    const Diagram& d = *diagram_;
    // Where a mineral is stable its field is the mineral's (labels past the species), unless the
    // species are shown under the minerals.
    const bool mineralFields = !d.mineral.empty() && !options_.speciesUnderMinerals;
    const auto species = static_cast<std::int16_t>(d.fieldKeys.size());
    std::vector<std::int16_t> labels = d.field;
    if (mineralFields) {
        speciesGrid_ = d.field;
        for (std::size_t q = 0; q < labels.size(); ++q) {
            if (d.mineral[q] >= 0) {
                labels[q] = static_cast<std::int16_t>(species + d.mineral[q]);
                speciesGrid_[q] = -1;
            }
        }
    }
    const results::LabelGrid grid{d.pH.count, d.pe.count, labels.data()};
    std::vector<bool> shown(d.fieldKeys.size(), false);
    for (const std::int16_t f : labels) {
        if (f >= 0 && f < species)
            shown[static_cast<std::size_t>(f)] = true;
    }
    if (d.pH.count >= 2 && d.pe.count >= 2) {
        // The fields as polygons between the grid points, cut at the band and water's lines;
        // fields that touch get colours told apart.
        boundaries_ = results::boundariesOf(d, mineralFields);
        const results::DiagramBoundaries& b = *boundaries_;
        std::set<std::pair<QString, QString>> touching;
        for (const results::BoundaryLine& line : b.boundaries.lines) {
            QString p = text(b.names[static_cast<std::size_t>(line.field1)]),
                    q = text(b.names[static_cast<std::size_t>(line.field2)]);
            touching.insert(p < q ? std::pair{p, q} : std::pair{q, p});
        }
        static const std::vector<QColor> aqueous(std::begin(kFieldColours),
                                                 std::end(kFieldColours)),
            solids(std::begin(kMineralColours), std::end(kMineralColours));
        std::map<QString, const std::vector<QColor>*> palettes;
        for (std::size_t k = 0; k < b.names.size(); ++k)
            palettes[text(b.names[k])] =
                b.kinds[k] == results::FieldKind::Mineral ? &solids : &aqueous;
        separateTouching(colours_, touching, palettes);
    }
    std::vector<QColor> colours;
    for (const std::string& key : d.fieldKeys)
        colours.push_back(fieldColour(text(results::labelOf(key))));
    if (mineralFields) {
        for (const std::string& key : d.mineralKeys)
            colours.push_back(fieldColour(text(results::labelOf(key))));
    }
    // Outlines where fields meet.
    auto* lines = new QCPCurve(xAxis, yAxis);
    lines->setName(QStringLiteral("outlines"));
    lines->setPen(QPen(QColor(60, 60, 60), 0.7));
    lines->removeFromLegend();
    CurveData outlines;
    if (boundaries_) {
        const results::DiagramBoundaries& b = *boundaries_;
        const double scale = yScale();
        std::vector<FieldShapes::Shape> shapes;
        // The legend names the species whose fields are drawn: a field cut away whole at
        // water's lines is not.
        std::fill(shown.begin(), shown.end(), false);
        for (const results::FieldPolygon& f : b.boundaries.fields) {
            const auto label = static_cast<std::size_t>(f.label);
            FieldShapes::Shape shape;
            shape.path = pathOf(f, scale);
            const std::size_t source = b.source[label];
            if (b.kinds[label] == results::FieldKind::Aqueous)
                shown[source] = true;
            shape.colour =
                colours[b.kinds[label] == results::FieldKind::Mineral ? d.fieldKeys.size() + source
                                                                      : source];
            shapes.push_back(std::move(shape));
        }
        new FieldShapes(this, std::move(shapes));
        // The lines between species; those of a mineral's field are drawn with the minerals.
        for (const results::BoundaryLine& line : b.boundaries.lines) {
            if (b.kinds[static_cast<std::size_t>(line.field1)] == results::FieldKind::Aqueous &&
                b.kinds[static_cast<std::size_t>(line.field2)] == results::FieldKind::Aqueous)
                addLine(line, outlines);
        }
    } else {
        // A single row or column of points: a colour map on a finer grid.
        QCPColorMap* fill = addFill();
        const int k = refinement(d);
        fillWithLabels(fill, results::refineLabels(grid, k), colours);
        for (const results::Outline& o : results::outlineFields(grid, false))
            addOutline(o, outlines);
    }
    lines->setData(outlines.t, outlines.x, outlines.y, true);
    // The fields' names are written in them: the legend does not repeat them.
}

void DiagramPlot::addValues(QCPColorMap* fill) {
    const Diagram& d = *diagram_;
    const int k = refinement(d);
    const std::int64_t fx = fill->data()->keySize(), fy = fill->data()->valueSize();
    std::vector<double> values = d.value;
    if (d.scale == results::Scale::Log10) {
        for (double& v : values)
            v = v > 0 ? std::log10(v) : std::nan("");
    }
    const std::vector<double> fine = results::refineValues(values, d.pH.count, d.pe.count, k);
    for (std::int64_t J = 0; J < fy; ++J)
        for (std::int64_t I = 0; I < fx; ++I)
            fill->data()->setCell(static_cast<int>(I), static_cast<int>(J),
                                  fine[static_cast<std::size_t>(J * fx + I)]);
    double lo = INFINITY, hi = -INFINITY;
    for (const double v : values) {
        if (std::isfinite(v)) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (!(lo <= hi))
        lo = 0, hi = 1;
    if (hi == lo)
        lo -= 0.5, hi += 0.5;
    fill->setDataRange(QCPRange(lo, hi));
    colourScale_->setVisible(true);
    colourScale_->axis()->setLabel(text(results::columnTitle(d.valueKey, d.scale)));
    fill->setColorScale(colourScale_);
    colourScale_->setGradient(valueGradient());
    colourScale_->setDataRange(QCPRange(lo, hi));
}

void DiagramPlot::addMinerals() {
    const Diagram& d = *diagram_;
    // Points with a row where no mineral is saturated are a field of their own (one label past
    // the minerals), so that the edge of the rows is no mineral boundary.
    const auto none = static_cast<std::int16_t>(d.mineralKeys.size());
    mineralGrid_ = d.mineral;
    for (std::size_t q = 0; q < mineralGrid_.size(); ++q) {
        if (d.present[q] && mineralGrid_[q] < 0)
            mineralGrid_[q] = none;
    }
    const results::LabelGrid grid{d.pH.count, d.pe.count, mineralGrid_.data()};
    // Where the minerals' fields are not filled (species under them, or a column's values), each
    // is tinted with its colour.
    const bool filled = showsFields(d.map) && !options_.speciesUnderMinerals;
    CurveData outlines;
    if (filled && boundaries_) {
        // The lines of the filled fields that a mineral's field has on one side.
        const results::DiagramBoundaries& b = *boundaries_;
        for (const results::BoundaryLine& line : b.boundaries.lines) {
            if (b.kinds[static_cast<std::size_t>(line.field1)] == results::FieldKind::Mineral ||
                b.kinds[static_cast<std::size_t>(line.field2)] == results::FieldKind::Mineral)
                addLine(line, outlines);
        }
    } else if (!filled && d.pH.count >= 2 && d.pe.count >= 2) {
        // The minerals' fields alone, tinted over what lies under them, and their lines.
        const results::DiagramBoundaries b = results::mineralFieldsOf(d);
        const double scale = yScale();
        std::vector<FieldShapes::Shape> shapes;
        for (const results::FieldPolygon& f : b.boundaries.fields) {
            const auto label = static_cast<std::size_t>(f.label);
            if (b.kinds[label] != results::FieldKind::Mineral)
                continue;
            FieldShapes::Shape shape;
            shape.path = pathOf(f, scale);
            shape.colour = fieldColour(text(b.names[label]));
            shape.colour.setAlpha(110);
            shapes.push_back(std::move(shape));
        }
        new FieldShapes(this, std::move(shapes), QStringLiteral("main"), false);
        for (const results::BoundaryLine& line : b.boundaries.lines)
            addLine(line, outlines);
    } else {
        for (const results::Outline& o : results::outlineFields(grid, false)) {
            if (o.label != none)
                addOutline(o, outlines);
        }
    }
    if (!filled && (d.pH.count < 2 || d.pe.count < 2)) {
        const int k = refinement(d);
        auto* tint = addFill();
        tint->setName(QStringLiteral("mineral tint"));
        std::vector<QColor> colours;
        for (const std::string& key : d.mineralKeys) {
            colours.push_back(fieldColour(text(results::labelOf(key))));
            colours.back().setAlpha(110);
        }
        fillWithLabels(tint, results::refineLabels({d.pH.count, d.pe.count, d.mineral.data()}, k),
                       colours);
    }
    auto* halo = new QCPCurve(xAxis, yAxis);
    halo->setPen(QPen(QColor(255, 255, 255, 200), 4.0));
    halo->setData(outlines.t, outlines.x, outlines.y, true);
    halo->removeFromLegend();
    auto* line = new QCPCurve(xAxis, yAxis);
    line->setName(QStringLiteral("mineral fields"));
    // Heavier than the lines between two aqueous species; dashed where the minerals are tinted
    // over the species.
    line->setPen(QPen(kMineralLine, 1.6, filled ? Qt::SolidLine : Qt::DashLine));
    line->setData(outlines.t, outlines.x, outlines.y, true);
    line->removeFromLegend();
    // The minerals' names are written in their fields: the legend does not repeat them.
}

void DiagramPlot::addBand() {
    const Diagram& d = *diagram_;
    const double scale = yScale();
    // The grid's band, where the run behind the results is known: the edge of the points asked
    // for, no line of water's.
    if (d.gridBand) {
        const Band& band = *d.gridBand;
        // Named where it is not water's band and crosses the diagram, so that fields end at it.
        const auto sameLine = [](double a, double b) { return std::abs(a - b) < 1e-3; };
        const bool waters = d.water && sameLine(band.slope, -1.0) &&
                            sameLine(band.upper, d.water->oxygen) &&
                            sameLine(band.lower, d.water->hydrogen);
        const auto crosses = [&](double intercept) {
            for (const double pH : {d.pH.first, d.pH.last()}) {
                const double pe = band.slope * pH + intercept;
                if (pe > d.pe.first && pe < d.pe.last())
                    return true;
            }
            return false;
        };
        const bool named = !waters && (crosses(band.upper) || crosses(band.lower));
        // On water's lines, water's lines are drawn alone.
        for (const double intercept : {band.upper, band.lower}) {
            if (waters)
                break;
            auto* line = new QCPItemStraightLine(this);
            line->setPen(QPen(kBandLine, 1.5));
            line->point1->setCoords(0, intercept * scale);
            line->point2->setCoords(1, (band.slope + intercept) * scale);
            line->setClipToAxisRect(true);
        }
        if (named)
            legendEntry(this, QStringLiteral("grid band"), QPen(kBandLine, 1.5), Qt::NoBrush, true);
    }
    // Water's stability lines at the results' temperature, dashed and named.
    if (d.water) {
        // Beyond water's lines the fields end: grey there, not the paper's white.
        if (showsFields(d.map))
            axisRect()->setBackground(QColor(225, 225, 225));
        const QPen pen(kWaterLine, 1.4, Qt::DashLine);
        struct Line {
            double intercept;
            const char* name;
            const char* label;
            double at; // where along the line's stretch in the diagram its name goes
            Qt::Alignment align;
        };
        // The names sit on the lines inside water's field, where the line crosses the diagram:
        // O2/H2O under its line, H2O/H2 over its line.
        const Line lines[] = {{d.water->oxygen, "waterOxygen", "O\u2082/H\u2082O", 0.6,
                               Qt::AlignRight | Qt::AlignTop},
                              {d.water->hydrogen, "waterHydrogen", "H\u2082O/H\u2082", 0.4,
                               Qt::AlignLeft | Qt::AlignBottom}};
        const double x0 = d.pH.first, x1 = d.pH.last(), y0 = d.pe.first, y1 = d.pe.last();
        for (const Line& l : lines) {
            auto* line = new QCPItemStraightLine(this);
            line->setObjectName(QLatin1String(l.name));
            line->setPen(pen);
            line->point1->setCoords(0, l.intercept * scale);
            line->point2->setCoords(1, (l.intercept - 1.0) * scale);
            line->setClipToAxisRect(true);
            const double from = std::max(x0, l.intercept - y1), to = std::min(x1, l.intercept - y0);
            if (!(from < to))
                continue; // the line passes by the diagram
            const double x = from + l.at * (to - from);
            auto* label = new QCPItemText(this);
            label->setObjectName(QLatin1String(l.name) + QStringLiteral("Label"));
            label->setText(QString::fromUtf8(l.label));
            label->setColor(kWaterLine);
            QFont font(kFigureFont);
            font.setPointSizeF(std::max(7.0, options_.figure.fontSize - 1.0));
            label->setFont(font);
            // A halo, so that the name reads on any field.
            label->setBrush(QColor(255, 255, 255, 200));
            label->setPadding(QMargins(2, 0, 2, 0));
            label->setPositionAlignment(l.align);
            label->position->setCoords(x, (l.intercept - x) * scale);
            label->setClipToAxisRect(true);
            label->setSelectable(false);
        }
        legendEntry(this,
                    QStringLiteral("water's stability lines (%1 \u00B0C)")
                        .arg(QString::number(d.water->celsius, 'g', 4)),
                    pen, Qt::NoBrush, true);
    }
}

void DiagramPlot::addFailed() {
    const Diagram& d = *diagram_;
    const double scale = yScale();
    const double hx = d.pH.step > 0 ? d.pH.step / 2 : 0.5, hy = d.pe.step > 0 ? d.pe.step / 2 : 0.5;
    const QBrush hatch(kFailed, Qt::BDiagPattern);
    // The failed points' cells as one hatched shape, without edges, cut to the band they were
    // computed in where it is known.
    QPainterPath cells;
    cells.setFillRule(Qt::WindingFill);
    for (std::int64_t j = 0; j < d.pe.count; ++j) {
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            if (!d.failed[static_cast<std::size_t>(d.index(i, j))])
                continue;
            std::int64_t last = i;
            while (last + 1 < d.pH.count &&
                   d.failed[static_cast<std::size_t>(d.index(last + 1, j))])
                ++last;
            cells.addRect(QRectF(QPointF(d.pH.value(i) - hx, (d.pe.value(j) - hy) * scale),
                                 QPointF(d.pH.value(last) + hx, (d.pe.value(j) + hy) * scale)));
            i = last;
        }
    }
    cells = cells.simplified();
    if (d.gridBand) {
        const Band& band = *d.gridBand;
        const double x0 = d.pH.first - hx, x1 = d.pH.last() + hx;
        QPainterPath inside;
        inside.addPolygon(QPolygonF{{x0, (band.slope * x0 + band.lower) * scale},
                                    {x1, (band.slope * x1 + band.lower) * scale},
                                    {x1, (band.slope * x1 + band.upper) * scale},
                                    {x0, (band.slope * x0 + band.upper) * scale}});
        inside.closeSubpath();
        cells = cells.intersected(inside);
    }
    new FieldShapes(this, {{cells, kFailed, Qt::BDiagPattern}}, QStringLiteral("main"), false);
    legendEntry(this,
                QStringLiteral("did not converge (%1 %2)")
                    .arg(QString::fromStdString(groupedCount(d.failedCount)))
                    .arg(d.failedCount == 1 ? QStringLiteral("point") : QStringLiteral("points")),
                QPen(kFailed), hatch, false);
}

void DiagramPlot::placeLabels() {
    if (!diagram_)
        return;
    const Diagram& d = *diagram_;
    const QRect area = axisRect()->rect();
    const double cellW =
        d.pH.step > 0 ? area.width() * d.pH.step / xAxis->range().size() : area.width();
    const double cellH = d.pe.step > 0
                             ? area.height() * d.pe.step * yScale() / yAxis->range().size()
                             : area.height();
    if (!(cellW > 0) || !(cellH > 0) || !std::isfinite(cellW) || !std::isfinite(cellH))
        return;
    // Placed again whenever the view changes: a zoom, a pan, another size.
    const PlacedView now{area, xAxis->range().lower, xAxis->range().upper, yAxis->range().lower,
                         yAxis->range().upper};
    if (labelView_ && *labelView_ == now)
        return;
    labelView_ = now;
    for (QCPAbstractItem* item : labelItems_)
        removeItem(item);
    labelItems_.clear();
    labelTexts_.clear();
    labelRects_.clear();

    // Names need boxes of many cells where cells are smaller than a few pixels: there every
    // f-th point in each direction is enough to place them, and much quicker.
    const std::int64_t f = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(3.0 / std::min(cellW, cellH))));
    const std::int64_t nx = (d.pH.count + f - 1) / f, ny = (d.pe.count + f - 1) / f;
    std::vector<std::int16_t> coarse;
    auto gridOf = [&](const std::int16_t* labels) {
        if (f == 1)
            return results::LabelGrid{d.pH.count, d.pe.count, labels};
        coarse.resize(static_cast<std::size_t>(nx * ny));
        for (std::int64_t j = 0; j < ny; ++j)
            for (std::int64_t i = 0; i < nx; ++i)
                coarse[static_cast<std::size_t>(j * nx + i)] = labels[d.index(i * f, j * f)];
        return results::LabelGrid{nx, ny, coarse.data()};
    };
    // The view in the (coarse) grid's coordinates, a pixel inside the frame: no name crosses it.
    auto gridX = [&](double pH) {
        return (d.pH.step > 0 ? (pH - d.pH.first) / d.pH.step : pH - d.pH.first) / double(f);
    };
    auto gridY = [&](double y) {
        const double pe = y / yScale();
        return (d.pe.step > 0 ? (pe - d.pe.first) / d.pe.step : pe - d.pe.first) / double(f);
    };
    const double insetX = 1.5 / (cellW * double(f)), insetY = 1.5 / (cellH * double(f));
    results::LabelPlacing how;
    how.cellAspect = cellH / cellW;
    how.bounds = {gridX(xAxis->range().lower) + insetX, gridY(yAxis->range().lower) + insetY,
                  gridX(xAxis->range().upper) - insetX, gridY(yAxis->range().upper) - insetY};
    how.leaderShape = 1; // the smaller name, level
    std::vector<results::GridRect> taken;
    // Water's names are where they are: the fields' names keep clear of them.
    for (const char* water : {"waterOxygenLabel", "waterHydrogenLabel"}) {
        auto* label = findChild<QCPItemText*>(QLatin1String(water));
        if (!label)
            continue;
        const QPointF a = label->topLeft->pixelPosition(), b = label->bottomRight->pixelPosition();
        const double ax = gridX(xAxis->pixelToCoord(a.x())), ay = gridY(yAxis->pixelToCoord(a.y())),
                     bx = gridX(xAxis->pixelToCoord(b.x())), by = gridY(yAxis->pixelToCoord(b.y()));
        taken.push_back({std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)});
    }
    // Each name in its font, then smaller, then smaller and turned along a tall field; a field
    // too small for all three gets the smaller name beside it with a leader line.
    auto place = [&](const results::LabelGrid& grid, const std::vector<std::string>& keys,
                     const QFont& font, const QFont& small, bool mineral) {
        const QMargins padding = mineral ? QMargins(3, 1, 3, 1) : QMargins();
        std::vector<results::LabelShapes> shapes;
        QStringList names;
        for (const std::string& key : keys) {
            const QString name = text(results::chemicalName(key));
            names << name;
            results::LabelShapes forms;
            for (int shape = 0; shape < 3; ++shape) {
                const QFont& ft = shape == 0 ? font : small;
                // The box drawn, and room around it.
                const QSizeF box = labelBox(name, ft, padding, shape == 2);
                const double room = QFontMetricsF(ft).height() * 0.3;
                forms.push_back({(box.width() + room) / (cellW * double(f)),
                                 (box.height() + room) / (cellH * double(f))});
            }
            shapes.push_back(forms);
        }
        for (const results::PlacedLabel& p : results::placeLabels(grid, shapes, how, taken)) {
            const QString& name = names[p.label];
            const QFont& ft = p.shape == 0 ? font : small;
            const QPointF at = toPlot({p.centre.x * double(f), p.centre.y * double(f)});
            if (p.anchor) {
                const QPointF to = toPlot({p.anchor->x * double(f), p.anchor->y * double(f)});
                auto* leader = new QCPItemLine(this);
                leader->setObjectName(QStringLiteral("leader"));
                leader->setPen(QPen(mineral ? kMineralLine : QColor(60, 60, 60), 1.0));
                leader->start->setCoords(at.x(), at.y());
                leader->end->setCoords(to.x(), to.y());
                leader->setHead(QCPLineEnding(QCPLineEnding::esDisc, 4));
                leader->setClipToAxisRect(true);
                leader->setSelectable(false);
                labelItems_ << leader;
            }
            auto* item = new QCPItemText(this);
            item->setText(name);
            item->setFont(ft);
            item->setPositionAlignment(Qt::AlignCenter);
            item->position->setCoords(at.x(), at.y());
            item->setRotation(p.shape == 2 ? -90 : 0);
            item->setClipToAxisRect(true);
            item->setSelectable(false);
            item->setPadding(padding);
            if (mineral) {
                item->setColor(kMineralLine);
                item->setBrush(QColor(255, 255, 255, 200));
            } else if (p.anchor) {
                item->setBrush(QColor(255, 255, 255, 220));
            }
            labelItems_ << item;
            labelTexts_ << name;
            const QPointF centre(xAxis->coordToPixel(at.x()), yAxis->coordToPixel(at.y()));
            const QSizeF box = labelBox(name, ft, padding, p.shape == 2);
            labelRects_ << QRectF(centre - QPointF(box.width() / 2, box.height() / 2), box);
        }
    };
    // Names only where fields are drawn: the fields are cut at water's lines when they are drawn.
    std::vector<std::int16_t> shownLabels;
    auto shown = [&](const std::int16_t* labels) {
        if (!d.water)
            return labels;
        const Band band = d.water->band();
        shownLabels.assign(labels, labels + d.points());
        for (std::int64_t j = 0; j < d.pe.count; ++j)
            for (std::int64_t i = 0; i < d.pH.count; ++i)
                if (!inBand(band, d.pHAt(i), d.peAt(j)))
                    shownLabels[static_cast<std::size_t>(d.index(i, j))] = -1;
        return static_cast<const std::int16_t*>(shownLabels.data());
    };
    switch (d.map) {
    case Map::Predominance: {
        QFont font(kFigureFont), small(kFigureFont);
        font.setBold(true);
        font.setPointSizeF(options_.figure.fontSize);
        small.setBold(true);
        small.setPointSizeF(std::max(7.0, options_.figure.fontSize - 1.0));
        place(gridOf(shown(speciesGrid_.empty() ? d.field.data() : speciesGrid_.data())),
              d.fieldKeys, font, small, false);
        break;
    }
    case Map::Column:
        break;
    }
    if (!mineralGrid_.empty()) {
        QFont mineralFont(kFigureFont), small(kFigureFont);
        mineralFont.setPointSizeF(options_.figure.fontSize);
        mineralFont.setItalic(true);
        small.setItalic(true);
        small.setPointSizeF(std::max(7.0, options_.figure.fontSize - 1.0));
        place(gridOf(shown(mineralGrid_.data())), d.mineralKeys, mineralFont, small, true);
    }
    placeSampleNames();
}

void DiagramPlot::addSamples() {
    if (options_.samples.empty())
        return;
    auto* markers = addGraph();
    markers->setObjectName(QStringLiteral("samples"));
    markers->setName(options_.samples.size() == 1
                         ? QStringLiteral("sample")
                         : QStringLiteral("samples (%1)").arg(options_.samples.size()));
    markers->setLineStyle(QCPGraph::lsNone);
    markers->setScatterStyle(
        QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::white, 1.2), QBrush(Qt::black), 7));
    markers->setSelectable(QCP::stNone);
    QVector<double> x, y;
    for (const results::Sample& s : options_.samples) {
        x << s.pH;
        y << s.pe * yScale();
    }
    markers->setData(x, y);
}

void DiagramPlot::placeSampleNames() {
    sampleRects_.clear();
    if (options_.samples.empty())
        return;
    QFont font(kFigureFont);
    font.setPointSizeF(std::max(7.0, options_.figure.fontSize - 1.0));
    const QMargins padding(2, 0, 2, 0);
    const QRectF area = axisRect()->rect();
    QList<QPointF> markers;
    for (const results::Sample& s : options_.samples)
        markers << QPointF(xAxis->coordToPixel(s.pH), yAxis->coordToPixel(s.pe * yScale()));
    for (std::size_t k = 0; k < options_.samples.size(); ++k) {
        const QPointF at = markers[static_cast<qsizetype>(k)];
        if (!area.contains(at))
            continue;
        const QString name = text(options_.samples[k].name);
        const QSizeF box = labelBox(name, font, padding, false);
        // Right of the marker, left, above, below: the first clear of every name and marker.
        const double gap = 6;
        const QRectF tries[] = {
            QRectF(QPointF(at.x() + gap, at.y() - box.height() / 2), box),
            QRectF(QPointF(at.x() - gap - box.width(), at.y() - box.height() / 2), box),
            QRectF(QPointF(at.x() - box.width() / 2, at.y() - gap - box.height()), box),
            QRectF(QPointF(at.x() - box.width() / 2, at.y() + gap), box)};
        auto clear = [&](const QRectF& r) {
            if (!area.contains(r))
                return false;
            for (const QRectF& taken : labelRects_ + sampleRects_)
                if (taken.intersects(r))
                    return false;
            for (const QPointF& m : markers)
                if (r.adjusted(-3, -3, 3, 3).contains(m))
                    return false;
            return true;
        };
        QRectF chosen = tries[0];
        for (const QRectF& r : tries) {
            if (clear(r)) {
                chosen = r;
                break;
            }
        }
        auto* item = new QCPItemText(this);
        item->setObjectName(QStringLiteral("sampleName"));
        item->setText(name);
        item->setFont(font);
        item->setPadding(padding);
        item->setBrush(QColor(255, 255, 255, 200));
        item->setPositionAlignment(Qt::AlignCenter);
        item->position->setCoords(xAxis->pixelToCoord(chosen.center().x()),
                                  yAxis->pixelToCoord(chosen.center().y()));
        item->setClipToAxisRect(true);
        item->setSelectable(false);
        labelItems_ << item;
        sampleRects_ << chosen;
    }
}

QStringList DiagramPlot::fieldLabels() const {
    return labelTexts_;
}

std::optional<std::int64_t> DiagramPlot::pointAt(const QPointF& pos) const {
    if (!diagram_ || !axisRect()->rect().contains(pos.toPoint()))
        return std::nullopt;
    const Diagram& d = *diagram_;
    const double x = xAxis->pixelToCoord(pos.x());
    const double pe = yAxis->pixelToCoord(pos.y()) / yScale();
    auto index = [](const results::DiagramAxis& a, double v) -> std::int64_t {
        const double r = a.step > 0 ? (v - a.first) / a.step : v - a.first;
        const std::int64_t k = std::llround(r);
        return std::abs(r - static_cast<double>(k)) <= 0.5 && k >= 0 && k < a.count ? k : -1;
    };
    const std::int64_t i = index(d.pH, x), j = index(d.pe, pe);
    if (i < 0 || j < 0)
        return std::nullopt;
    return d.index(i, j);
}

QString DiagramPlot::describe(std::int64_t point) const {
    const Diagram& d = *diagram_;
    const auto q = static_cast<std::size_t>(point);
    const std::int64_t i = point % d.pH.count, j = point / d.pH.count;
    const double pe = d.pe.value(j);
    QString out = QStringLiteral("pH %1, pe %2").arg(number(d.pH.value(i)), number(pe));
    if (eh_)
        out += QStringLiteral(", Eh %1 V").arg(number(d.ehAt(q, pe)));
    const Diagram::Status status = d.statusAt(i, j);
    switch (status) {
    case Diagram::Status::Computed:
        break;
    case Diagram::Status::Inferred:
        out += QStringLiteral(" (inferred from the computed cell around it)");
        break;
    case Diagram::Status::DidNotConverge:
        return out + QStringLiteral(": PHREEQC did not converge");
    case Diagram::Status::NotComputed:
        return out + QStringLiteral(": not computed");
    case Diagram::Status::NotInGrid:
        return out + QStringLiteral(": no row");
    }
    switch (d.map) {
    case Map::Predominance:
        out += d.field[q] < 0 ? QStringLiteral(": no species above 0")
                              : QStringLiteral(": %1 predominates, %2 mol/kgw")
                                    .arg(text(results::labelOf(
                                             d.fieldKeys[static_cast<std::size_t>(d.field[q])])),
                                         number(d.value[q]));
        break;
    case Map::Column:
        out += QStringLiteral(": %1 = %2")
                   .arg(text(d.valueKey),
                        std::isnan(d.value[q]) ? QStringLiteral("(none)") : number(d.value[q]));
        break;
    }
    if (!d.mineral.empty()) {
        QStringList saturated;
        for (std::size_t m = 0; m < d.mineralKeys.size(); ++m) {
            if (d.saturatedAt(q, m))
                saturated << text(results::labelOf(d.mineralKeys[m]));
        }
        if (saturated.isEmpty())
            out += QStringLiteral("; no mineral saturated");
        else if (d.mineral[q] < 0)
            out += QStringLiteral("; saturated: %1 (none holds %2)")
                       .arg(saturated.join(QStringLiteral(", ")), text(d.element));
        else {
            const auto m = static_cast<std::size_t>(d.mineral[q]);
            out += QStringLiteral("; saturated: %1 (stable: %2, SI %3, %4 %5 per formula)")
                       .arg(saturated.join(QStringLiteral(", ")),
                            text(results::labelOf(d.mineralKeys[m])), number(d.mineralSI[q]),
                            number(d.mineralAtoms[m]), text(d.element));
        }
    }
    return out;
}

void DiagramPlot::mouseMoveEvent(QMouseEvent* event) {
    QCustomPlot::mouseMoveEvent(event);
    const auto point = pointAt(event->position());
    emit hovered(point ? describe(*point) : QString());
}

void DiagramPlot::leaveEvent(QEvent* event) {
    QCustomPlot::leaveEvent(event);
    emit hovered(QString());
}

QByteArray DiagramPlot::render(std::shared_ptr<const results::Diagram> diagram, bool eh,
                               const QString& format, const std::optional<View>& view,
                               DrawOptions options) {
    const FigureSettings& figure = options.figure;
    DiagramPlot plot;
    plot.setAttribute(Qt::WA_DontShowOnScreen);
    plot.setMinimumSize(0, 0);
    // Laid out at the screen's resolution at the figure's size, so that text given in points
    // takes its size on the page; then drawn onto the page or the pixels of the dpi asked for.
    const int screenDpi = plot.logicalDpiY();
    const results::PixelSize laid = results::pixelsAt(figure.size, screenDpi);
    const QSize size(laid.width, laid.height);
    plot.resize(size);
    plot.setViewport(QRect(QPoint(0, 0), size)); // a hidden widget gets its resize event late
    plot.setDiagram(std::move(diagram), eh, options);
    if (view) {
        plot.xAxis->setRange(view->x);
        plot.yAxis->setRange(view->y);
    }
    plot.replot();
    const bool png = format == QLatin1String("png");
    const results::PixelSize pixels = results::pixelsAt(figure.size, figure.dpi);
    const QSizeF pagePoints(figure.size.widthMm / 25.4 * 72, figure.size.heightMm / 25.4 * 72);
    QByteArray bytes = renderImage(
        format, png ? QSize(pixels.width, pixels.height) : size, plot.title(),
        [&](QPaintDevice* device, bool vector) {
            QCPPainter painter;
            painter.begin(device);
            if (vector) {
                painter.setMode(QCPPainter::pmVectorized);
                painter.setMode(QCPPainter::pmNoCaching);
            }
            painter.setRenderHint(QPainter::Antialiasing);
            const QSizeF scale = deviceScale(*device, size);
            painter.scale(scale.width(), scale.height());
            plot.toPainter(&painter, size.width(), size.height());
            painter.end();
        },
        screenDpi, pagePoints, png ? figure.dpi : 0);
    if (format == QLatin1String("svg")) {
        // The page's size exactly as asked, not rounded to the screen's pixels.
        const qsizetype open = bytes.indexOf("<svg width=\"");
        const qsizetype close = open < 0 ? -1 : bytes.indexOf('\n', open);
        if (close > open)
            bytes.replace(open, close - open,
                          QStringLiteral("<svg width=\"%1mm\" height=\"%2mm\"")
                              .arg(figure.size.widthMm, 0, 'g', 6)
                              .arg(figure.size.heightMm, 0, 'g', 6)
                              .toUtf8());
        // A reader without the font takes the next of a list, the same for every text.
        const QByteArray family = "font-family=\"" + kFigureFont.toUtf8() + "\"";
        bytes.replace(family, "font-family=\"" + kFigureFont.toUtf8() + "," +
                                  kFigureFontFallbacks.toUtf8() + "\"");
    }
    return bytes;
}

bool DiagramPlot::save(std::shared_ptr<const results::Diagram> diagram, bool eh,
                       const QString& path, QString* error, const std::optional<View>& view,
                       DrawOptions options) {
    if (!checkImageName(path, error))
        return false;
    return writeImageFile(
        path, render(std::move(diagram), eh, imageFormat(path, kImageFormats), view, options),
        error);
}

bool DiagramPlot::checkImageName(const QString& path, QString* error) {
    return checkImageFile(path, kImageFormats, error);
}

} // namespace phpegen
