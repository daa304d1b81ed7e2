/*
 * Draws solubility contour lines over a QCustomPlot as a single dotted curve with one legend
 * entry, plus one text label for each level. The lines come from the caller or are computed here
 * from the diagram, using its stored log solubilities when it has any and computing them
 * otherwise. Each label sits on the longest line of its level, at a point chosen by the level's
 * rank.
 */
#include "solubility_plot.h"

#include "figure_font.h"
#include "figure_text.h"
#include "solubility.h"

#include <cmath>

namespace phpegen {

namespace {

const QColor kSolubilityLine(40, 40, 40);

} // namespace

// A whole level gets a superscript exponent (-6 gives "10" and the superscript of -6); any other
// level, such as -6.5, gets "10^" followed by levelText.
QString solubilityLabel(double level) {
    if (level != std::round(level))
        return QStringLiteral("10^") + QString::fromStdString(results::levelText(level));
    return QStringLiteral("10") +
           QString::fromStdString(results::superscript(static_cast<int>(level)));
}

void addSolubilityLines(QCustomPlot* plot, const results::Diagram& d,
                        const std::vector<double>& levels, double yScale,
                        const std::vector<results::SolubilityLine>* given) {
    // Nothing is added without levels, without minerals, or when solubilityProblem reports a
    // reason.
    if (levels.empty() || !results::solubilityProblem(d).empty() || d.mineralKeys.empty())
        return;
    std::vector<results::SolubilityLine> computed;
    if (!given)
        computed = results::solubilityLines(
            d, d.logSolubility.empty() ? results::logSolubilities(d) : d.logSolubility, levels);
    const std::vector<results::SolubilityLine>& lines = given ? *given : computed;
    QVector<double> t, x, y;
    for (const results::SolubilityLine& line : lines) {
        for (const results::AxisPoint& p : line.points) {
            // t is a running index, so the curve keeps the points in the order they were added
            // rather than sorting them by pH.
            t << t.size();
            x << p.pH;
            y << p.pe * yScale;
        }
        t << t.size();
        // A NaN point after each line leaves a gap, so separate lines are not joined into one.
        x << std::nan("");
        y << std::nan("");
    }
    const QPen pen(kSolubilityLine, 1.2, Qt::DotLine);
    auto* curve = new QCPCurve(plot->xAxis, plot->yAxis);
    curve->setObjectName(QStringLiteral("solubility"));
    curve->setName(QStringLiteral("solubility, log\u2081\u2080 mol/kgw"));
    curve->setPen(pen);
    curve->setData(t, x, y);
    curve->setSelectable(QCP::stNone);
    // Each level's name on its longest line, the levels' names staggered along their lines (the
    // first a share 1/(n+1) along, the next 2/(n+1), …) so that names of lines running side by
    // side do not sit on one another.
    for (std::size_t rank = 0; rank < levels.size(); ++rank) {
        const double level = levels[rank];
        const results::SolubilityLine* longest = nullptr;
        // The longest line is the one with the most points; on a tie the first one found is kept.
        for (const results::SolubilityLine& line : lines)
            if (line.level == level && (!longest || line.points.size() > longest->points.size()))
                longest = &line;
        if (!longest)
            continue;
        // With 3 levels and 20 points on the longest line, ranks 0, 1 and 2 take points 20·1/4=5,
        // 10 and 15.
        const std::size_t at = longest->points.size() * (rank + 1) / (levels.size() + 1);
        const results::AxisPoint& p = longest->points[std::min(at, longest->points.size() - 1)];
        auto* label = new QCPItemText(plot);
        label->setObjectName(QStringLiteral("solubilityLabel"));
        label->setText(solubilityLabel(level));
        label->setColor(kSolubilityLine);
        label->setFont(QFont(kFigureFont, 7)); // the figure's font, its smallest size
        label->setBrush(QBrush(QColor(255, 255, 255, 200)));
        // The label uses the same yScale as the curve, so it sits on its line in either unit.
        label->position->setCoords(p.pH, p.pe * yScale);
        label->setClipToAxisRect(true);
        label->setSelectable(false);
    }
}

} // namespace phpegen
