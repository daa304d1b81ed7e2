#include "grid_plot.h"

#include "image_file.h"
#include "number_text.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace phpegen {

namespace {

const QColor kWritten(31, 90, 170);
const QColor kSkipped(140, 140, 140);
const QColor kExtent(228, 228, 228);
const QColor kBandLine(205, 55, 35);
const QColor kGridLine(236, 236, 236);
const QColor kMessage(160, 20, 20);

struct Range {
    double lo = 0.0;
    double hi = 1.0;
};

// The values shown along an axis: the grid's extent with a little room on either side, and half
// a step more when the points are drawn so that the outer ones are not cut.
Range shownRange(const Axis& axis, bool points) {
    const double lo = axis.first();
    const double hi = axis.last();
    const double span = hi - lo;
    double pad = span * 0.05;
    if (points)
        pad = std::max(pad, span / static_cast<double>(axis.count() - 1) * 0.5);
    return {lo - pad, hi + pad};
}

bool onStep(double v, double step) {
    const double k = v / step;
    return std::abs(k - std::round(k)) < 1e-6;
}

// Tick values at 1, 2, 2.5 or 5 times a power of ten, about `target` of them across the range,
// reaching the grid's ends (first and last): the step both lie on where one gives no more than
// twice the target, else the ends added and a round tick nearer than half a step to one left out.
std::vector<double> ticks(Range r, int target, double first, double last) {
    const double raw = (r.hi - r.lo) / std::max(1, target);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    double step = (norm <= 1.0 ? 1.0 : norm <= 2.0 ? 2.0 : norm <= 5.0 ? 5.0 : 10.0) * magnitude;
    bool ends = onStep(first, step) && onStep(last, step);
    for (const double m : {10.0, 5.0, 2.5, 2.0, 1.0, 0.5, 0.25, 0.2, 0.1}) {
        const double s = m * magnitude;
        if (ends || s > step || (last - first) / s > 2.0 * std::max(1, target))
            continue;
        if (onStep(first, s) && onStep(last, s)) {
            step = s;
            ends = true;
        }
    }
    std::vector<double> out;
    for (double k = std::ceil(r.lo / step); k * step <= r.hi && out.size() < 60; ++k) {
        const double v = k * step;
        if (!ends && ((v != first && std::abs(v - first) < step / 2) ||
                      (v != last && std::abs(v - last) < step / 2)))
            continue;
        out.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    if (!ends) {
        for (const double v : {first, last})
            if (std::find(out.begin(), out.end(), v) == out.end())
                out.push_back(v);
        std::sort(out.begin(), out.end());
    }
    return out;
}

QString tickText(double v) {
    return QString::number(v, 'g', 10);
}

// Maps data values into the plot's rectangle.
struct Frame {
    QRectF area;
    Range x;
    Range y;
    double X(double v) const { return area.left() + (v - x.lo) / (x.hi - x.lo) * area.width(); }
    double Y(double v) const { return area.bottom() - (v - y.lo) / (y.hi - y.lo) * area.height(); }
    QPointF map(double vx, double vy) const { return {X(vx), Y(vy)}; }
};

// The part of the band line pe = slope * pH + intercept that lies inside the shown ranges.
std::optional<QLineF> bandSegment(double slope, double intercept, const Frame& f) {
    auto xAt = [&](double pe) { return (pe - intercept) / slope; };
    const double xa = std::max(f.x.lo, std::min(xAt(f.y.lo), xAt(f.y.hi)));
    const double xb = std::min(f.x.hi, std::max(xAt(f.y.lo), xAt(f.y.hi)));
    if (!(xa < xb))
        return std::nullopt;
    return QLineF(f.map(xa, slope * xa + intercept), f.map(xb, slope * xb + intercept));
}

// The spacing of the points on the picture, across and up.
QSizeF pointSpacing(const Grid& grid, const Frame& f) {
    const double dx = grid.pH.count() > 1 ? std::abs(f.X(grid.pH.value(1)) - f.X(grid.pH.value(0)))
                                          : f.area.width();
    const double dy = grid.pe.count() > 1 ? std::abs(f.Y(grid.pe.value(1)) - f.Y(grid.pe.value(0)))
                                          : f.area.height();
    return {dx, dy};
}

// A grid of more points than this, or points closer than kMinDotSpacing pixels, is drawn as
// cells that touch rather than as dots, which would leave stripes of paper between them.
constexpr std::int64_t kMaxDots = 1000;
constexpr double kMinDotSpacing = 10.0;

bool drawsDots(const Grid& grid, const Frame& f) {
    const QSizeF s = pointSpacing(grid, f);
    return grid.points() <= kMaxDots && std::min(s.width(), s.height()) >= kMinDotSpacing;
}

void paintPoints(QPainter& p, const Grid& grid, const Frame& f) {
    std::vector<double> xs(static_cast<std::size_t>(grid.pH.count()));
    for (std::size_t i = 0; i < xs.size(); ++i)
        xs[i] = f.X(grid.pH.value(static_cast<std::int64_t>(i)));
    const QSizeF spacing = pointSpacing(grid, f);
    const double dx = spacing.width(), dy = spacing.height();
    const double r = std::clamp(std::min(dx, dy) * 0.3, 1.5, 6.0);
    const QPen hollow(kSkipped, 1.2);
    // The admitted span of each row, from the sweep; the rows it steps over have none.
    std::vector<RowSpan> spans(static_cast<std::size_t>(grid.pe.count()));
    sweepRows(grid, [&](const RowSpan& span) {
        spans[static_cast<std::size_t>(span.row)] = span;
        return true;
    });
    if (!drawsDots(grid, f)) {
        // Dense: each point's cell, the skipped ones grey, each row's admitted span over them;
        // the cells reach half a step beyond their points and a little further, so that
        // neighbours overlap at any size.
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        const double hx = dx / 2 + 0.5, hy = dy / 2 + 0.5;
        p.fillRect(QRectF(QPointF(xs.front() - hx, f.Y(grid.pe.last()) - hy),
                          QPointF(xs.back() + hx, f.Y(grid.pe.first()) + hy)),
                   kExtent);
        for (std::int64_t row = 0; row < grid.pe.count(); ++row) {
            const RowSpan& span = spans[static_cast<std::size_t>(row)];
            const double y = f.Y(grid.pe.value(row));
            if (span.admitted() > 0)
                p.fillRect(QRectF(QPointF(xs[static_cast<std::size_t>(span.first)] - hx, y - hy),
                                  QPointF(xs[static_cast<std::size_t>(span.last)] + hx, y + hy)),
                           kWritten);
        }
        p.restore();
        return;
    }
    for (std::int64_t row = 0; row < grid.pe.count(); ++row) {
        const RowSpan& span = spans[static_cast<std::size_t>(row)];
        const double y = f.Y(grid.pe.value(row));
        for (std::int64_t i = 0; i < grid.pH.count(); ++i) {
            if (i >= span.first && i <= span.last) {
                p.setPen(Qt::NoPen);
                p.setBrush(kWritten);
            } else {
                p.setPen(hollow);
                p.setBrush(Qt::NoBrush);
            }
            p.drawEllipse(QPointF(xs[static_cast<std::size_t>(i)], y), r, r);
        }
    }
}

// The grid's extent in grey and the admitted region over it, one strip per row; never more
// strips than the extent has pixel rows, so the cost does not grow with the grid.
void paintShaded(QPainter& p, const Grid& grid, const Frame& f) {
    const QRectF extent(f.map(grid.pH.first(), grid.pe.last()),
                        f.map(grid.pH.last(), grid.pe.first()));
    p.fillRect(extent, kExtent);
    const std::int64_t rows = grid.pe.count();
    const std::int64_t pixelRows =
        std::max<std::int64_t>(2, static_cast<std::int64_t>(std::ceil(extent.height())));
    const std::int64_t strips = std::min(rows, pixelRows);
    const double h = extent.height() / static_cast<double>(strips - 1);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false); // no seams between the strips
    for (std::int64_t j = 0; j < strips; ++j) {
        const std::int64_t row =
            strips == rows ? j : (j * (rows - 1) + (strips - 1) / 2) / (strips - 1);
        const RowSpan span = rowSpan(grid, row);
        if (span.admitted() == 0)
            continue;
        // The strip's own place, not its row's (up to half a strip away when rows are skipped),
        // and half a pixel more on either side: strips overlap and leave no seam.
        const double y = strips == rows ? f.Y(span.pe) : extent.bottom() - double(j) * h;
        QRectF strip(QPointF(f.X(grid.pH.value(span.first)), y - h / 2 - 0.5),
                     QPointF(f.X(grid.pH.value(span.last)), y + h / 2 + 0.5));
        if (strip.width() < 1.0)
            strip.adjust(-0.5, 0, 0.5, 0);
        p.fillRect(strip.intersected(extent), kWritten);
    }
    p.restore();
    p.setPen(QPen(kSkipped, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(extent);
}

// One line under the plot telling what the marks mean.
void paintLegend(QPainter& p, const QFontMetricsF& fm, double centreX, double top, bool points,
                 const QString& bandName) {
    const double s = fm.height() * 0.7; // size of a mark
    const double gap = fm.height() * 0.3;
    const double spacing = fm.height() * 1.2;
    const QString texts[3] = {QStringLiteral("written"), QStringLiteral("skipped"), bandName};
    double width = 0;
    for (const QString& t : texts)
        width += s * (t == texts[2] ? 2 : 1) + gap + fm.horizontalAdvance(t) + spacing;
    width -= spacing;
    double x = centreX - width / 2;
    const double cy = top + fm.height() / 2;
    for (int k = 0; k < 3; ++k) {
        const QRectF mark(x, cy - s / 2, s, s);
        if (k == 2) {
            p.setPen(QPen(kBandLine, 1.5));
            p.drawLine(QPointF(x, cy), QPointF(x + 2 * s, cy));
            x += s;
        } else if (points) {
            p.setPen(k == 0 ? QPen(Qt::NoPen) : QPen(kSkipped, 1.2));
            p.setBrush(k == 0 ? QBrush(kWritten) : QBrush(Qt::NoBrush));
            p.drawEllipse(mark.adjusted(1, 1, -1, -1));
        } else {
            p.fillRect(mark, k == 0 ? kWritten : kExtent);
            p.setPen(QPen(kSkipped, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(mark);
        }
        x += s + gap;
        p.setPen(Qt::black);
        p.drawText(QRectF(x, top, fm.horizontalAdvance(texts[k]) + 1, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, texts[k]);
        x += fm.horizontalAdvance(texts[k]) + spacing;
    }
}

} // namespace

GridPlot::GridPlot(const RunParameters& params, const std::optional<OutputShape>& shape) {
    GridCheck check = checkGrid(params);
    grid_ = std::move(check.grid);
    for (const std::string& message : check.messages)
        messages_.append(QString::fromStdString(message));
    // The band a run would use: water's lines need the template's temperature and the database.
    if (grid_ && params.band != BandChoice::Fixed) {
        const RunBand band = runBand(params.band, params.templatePath, params.database);
        if (band.ok()) {
            grid_->band = band.band;
            water_ = band.lines;
        } else {
            grid_.reset();
            messages_.append(QString::fromStdString(band.error));
        }
    }
    if (grid_)
        counts_ = countGrid(*grid_);
    if (grid_ && shape)
        outputBytes_ = phpegen::outputBytes(counts_, *shape);
}

QString countText(std::int64_t n, const QLocale& locale) {
    return locale.toString(static_cast<qlonglong>(n));
}

QString GridPlot::title(const QLocale& locale) const {
    if (!grid_)
        return {};
    QString title =
        (written_ ? QStringLiteral("%1 of %2 grid points written")
                  : QStringLiteral("%1 of %2 grid points would be written"))
            .arg(countText(counts_.admitted, locale), countText(counts_.visited, locale));
    if (outputBytes_)
        title += QStringLiteral(", ") + sizeLabel(*outputBytes_, locale);
    return title;
}

QString GridPlot::bandName() const {
    if (grid_ && !grid_->banded())
        return QStringLiteral("no band: every point");
    if (!water_)
        return QStringLiteral("grid band (fixed)");
    return QStringLiteral("grid band: water's lines at %1 \u00B0C")
        .arg(QString::number(water_->celsius, 'g', 6));
}

QString sizeLabel(std::uint64_t bytes, const QLocale& locale) {
    return QString::fromStdString(phpegen::sizeText(bytes))
        .replace(QLatin1Char('.'), locale.decimalPoint());
}

void GridPlot::paint(QPainter& p, const QRectF& rect) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(rect, Qt::white);
    const double textPx = std::clamp(rect.height() / 48.0, 10.0, 15.0);
    QFont font = p.font();
    font.setPixelSize(static_cast<int>(std::lround(textPx)));
    QFont titleFont = font;
    titleFont.setPixelSize(static_cast<int>(std::lround(textPx * 1.3)));
    titleFont.setBold(true);
    const QFontMetricsF fm(font);
    const QFontMetricsF titleFm(titleFont);
    const double m = textPx; // margin

    if (!grid_) {
        p.setFont(titleFont);
        p.setPen(kMessage);
        p.drawText(rect.adjusted(2 * m, 2 * m, -2 * m, -2 * m), Qt::AlignCenter | Qt::TextWordWrap,
                   messages_.join(QStringLiteral("\n\n")));
        p.restore();
        return;
    }
    const Grid& grid = *grid_;
    const bool points = drawsPoints();

    // Layout: title, plot with its ticks and axis titles, legend.
    p.setFont(titleFont);
    p.setPen(Qt::black);
    const QRectF titleRect(rect.left() + m, rect.top() + m * 0.6, rect.width() - 2 * m,
                           titleFm.height());
    p.drawText(titleRect, Qt::AlignCenter, title());
    p.setFont(font);

    Frame f;
    f.x = shownRange(grid.pH, points);
    f.y = shownRange(grid.pe, points);
    const double tick = m * 0.4;
    const double legendTop = rect.bottom() - m * 0.6 - fm.height();
    const double top = titleRect.bottom() + m;
    const double bottom = legendTop - m * 0.6 - 2 * fm.height() - tick - m * 0.4;
    const std::vector<double> yTicks =
        ticks(f.y, std::max(2, static_cast<int>((bottom - top) / (fm.height() * 3))),
              grid.pe.first(), grid.pe.last());
    double labelWidth = 0;
    for (double v : yTicks)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(tickText(v)));
    const double left = rect.left() + m + fm.height() + m * 0.5 + labelWidth + tick + m * 0.3;
    const double right = rect.right() - m * 1.5;
    f.area = QRectF(QPointF(left, top), QPointF(right, bottom));
    if (f.area.width() < 20 || f.area.height() < 20) {
        p.restore();
        return;
    }
    std::vector<double> xTicks =
        ticks(f.x, std::max(2, static_cast<int>(f.area.width() / (fm.height() * 6))),
              grid.pH.first(), grid.pH.last());

    // Grid lines, ticks and their labels.
    for (double v : xTicks) {
        const double x = f.X(v);
        p.setPen(QPen(kGridLine, 1));
        p.drawLine(QPointF(x, f.area.top()), QPointF(x, f.area.bottom()));
        p.setPen(Qt::black);
        p.drawLine(QPointF(x, f.area.bottom()), QPointF(x, f.area.bottom() + tick));
        p.drawText(QRectF(x - 100, f.area.bottom() + tick, 200, fm.height()), Qt::AlignCenter,
                   tickText(v));
    }
    for (double v : yTicks) {
        const double y = f.Y(v);
        p.setPen(QPen(kGridLine, 1));
        p.drawLine(QPointF(f.area.left(), y), QPointF(f.area.right(), y));
        p.setPen(Qt::black);
        p.drawLine(QPointF(f.area.left() - tick, y), QPointF(f.area.left(), y));
        p.drawText(QRectF(f.area.left() - tick - m * 0.3 - labelWidth, y - fm.height() / 2,
                          labelWidth, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, tickText(v));
    }
    // Axis titles.
    p.drawText(
        QRectF(f.area.left(), f.area.bottom() + tick + fm.height(), f.area.width(), fm.height()),
        Qt::AlignCenter, QString::fromStdString(axisNameText(grid.axes.x)));
    p.save();
    p.translate(rect.left() + m + fm.height() / 2, f.area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-50, -fm.height() / 2, 100, fm.height()), Qt::AlignCenter,
               QString::fromStdString(axisNameText(grid.axes.y)));
    p.restore();

    // The points or the shaded region, then the band's lines over them.
    p.save();
    p.setClipRect(f.area);
    if (points)
        paintPoints(p, grid, f);
    else
        paintShaded(p, grid, f);
    p.setPen(QPen(kBandLine, 1.5));
    for (double intercept : {grid.band.upper, grid.band.lower}) {
        if (!grid.banded())
            break;
        if (auto segment = bandSegment(grid.band.slope, intercept, f))
            p.drawLine(*segment);
    }
    p.restore();

    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(f.area);
    paintLegend(p, fm, f.area.center().x(), legendTop, points && drawsDots(grid, f), bandName());
    p.restore();
}

bool GridPlot::checkImageName(const QString& path, QString* error) {
    return checkImageFile(path, kImageFormats, error);
}

bool GridPlot::save(const QString& path, QString* error, QSize size) const {
    if (!grid_) {
        if (error)
            *error = messages_.join(QLatin1Char('\n'));
        return false;
    }
    if (!checkImageName(path, error))
        return false;
    const QByteArray bytes = renderImage(imageFormat(path, kImageFormats), size, title(),
                                         [&](QPaintDevice* device, bool) {
                                             QPainter painter(device);
                                             paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
                                         });
    return writeImageFile(path, bytes, error);
}

} // namespace phpegen
