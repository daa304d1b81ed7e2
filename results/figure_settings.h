// How a diagram's figure is laid out for a paper, beyond what the diagram shows: the title, the
// legend's place, the size on the page, the resolution of a PNG, the size of the text in points and
// the part of the diagram shown. The command line's options and the Diagram window give the same.
// Standard C++ only.
#pragma once

#include "figure_size.h"

#include <optional>
#include <string>

namespace phpegen::results {

struct FigureSettings {
    // The title above the diagram, in UTF-8; none: the system and its conditions ("Fe–O–H,
    // 25 °C"); empty: no title.
    std::optional<std::string> title;
    // Where the legend goes. It names only what the diagram's own labels do not: water's lines,
    // the grid's band, the points that did not converge, the samples.
    enum class Legend { Outside, Inside, None };
    Legend legend = Legend::Outside;
    FigureSize size;
    int dpi = 300;         // of a PNG; SVG and PDF are vectors at size
    double fontSize = 8.0; // points, whatever the figure's size; the title a point larger
    // The part of the diagram shown, in pH and pe (not Eh); none: all of it.
    std::optional<ViewRange> viewPH;
    std::optional<ViewRange> viewPe;
};

} // namespace phpegen::results
