// The lines of a template's head that the grid's axes set in each copy: the pH and pe lines, the
// temp line of the SOLUTION block, an element's line of it.
#pragma once

#include "grid.h"
#include "template_table.h"
#include "writer.h"

#include <string>

namespace phpegen {

struct AxisLinesResult {
    AxisLines lines;
    std::string error; // a line an axis needs is missing or cannot take its values; a sentence
};

// The lines of both axes in the head (records 1 to headEnd). pH and pe are the markers' lines,
// written whole as "pH  " and "pe  " and the value, as on the default axes. temp is the temp (or
// -temperature, -t) line of the head's last SOLUTION block, written whole as "temp  " and the
// value; a block without one is an error, as the point's temperature would otherwise be
// PHREEQC's default with no line to say so. log:ELEMENT is the line of that block whose first
// word is the element as written: only its amount, the word after the element, is replaced,
// and every other byte of the line (the blanks, the units, "as HCO3", a comment) is kept.
AxisLinesResult findAxisLines(const TemplateTable& table, const TemplateMarkers& markers,
                              HeadEnd headEnd, const AxisNames& axes);

} // namespace phpegen
