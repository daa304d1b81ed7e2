// The font every text of the diagram's figure is set in, and the figure's settings
// (results/figure_settings.h) by their short name.
#pragma once

#include "figure_settings.h"

#include <QString>

namespace phpegen {

using results::FigureSettings;

// The font every text of the figure is set in: one family with the sub- and superscripts of
// chemists' names.
inline const QString kFigureFont = QStringLiteral("DejaVu Sans");
// What an SVG names after it, for a reader without it: fonts with the same characters, then any
// sans-serif one.
inline const QString kFigureFontFallbacks =
    QStringLiteral("'Noto Sans','Liberation Sans',Arial,sans-serif");

} // namespace phpegen
