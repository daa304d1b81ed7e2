// How a diagram's figure is laid out for a paper, beyond what the diagram shows: the title, the
// legend's place, the size on the page, the resolution of a PNG, the size of the text in points and
// the part of the diagram shown. The command line's options and the Diagram window give the same.
#pragma once

#include "figure_size.h"

#include <QString>

#include <optional>

namespace phpegen {

struct FigureSettings {
    // The title above the diagram; none: the system and its conditions ("Fe–O–H, 25 °C"); empty:
    // no title.
    std::optional<QString> title;
    // Where the legend goes. It names only what the diagram's own labels do not: water's lines,
    // the grid's band, the points that did not converge, the samples.
    enum class Legend { Outside, Inside, None };
    Legend legend = Legend::Outside;
    results::FigureSize size;
    int dpi = 300;         // of a PNG; SVG and PDF are vectors at size
    double fontSize = 8.0; // points, whatever the figure's size; the title a point larger
    // The part of the diagram shown, in pH and pe (not Eh); none: all of it.
    std::optional<results::ViewRange> viewPH;
    std::optional<results::ViewRange> viewPe;
};

// The font every text of the figure is set in: one family with the sub- and superscripts of
// chemists' names.
inline const QString kFigureFont = QStringLiteral("DejaVu Sans");
// What an SVG names after it, for a reader without it: fonts with the same characters, then any
// sans-serif one.
inline const QString kFigureFontFallbacks =
    QStringLiteral("'Noto Sans','Liberation Sans',Arial,sans-serif");

} // namespace phpegen
