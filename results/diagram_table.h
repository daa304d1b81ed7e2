// The diagram's table: the points behind the picture as CSV, beside the boundaries' CSV
// (boundaries.h). Its reader is the person's spreadsheet; docs/formats.md describes it.
#pragma once

#include "diagram.h"

#include <functional>
#include <string>
#include <string_view>

namespace phpegen::results {

// The table behind the picture as CSV: a line of names, then one line per point that holds a
// row, did not converge, or lies inside the grid's band (when the grid is known), pe rising then
// pH rising: pH, pe, Eh in volts (with eh), the predominant species or the column's value, the
// mineral fields the point lies in (the one drawn first, then the others in column order,
// separated by blanks) when minerals were asked for, and last its status: "computed",
// "inferred", "did not converge" or "not computed". Numbers are written exactly as read. Given to
// `out` piece by piece.
// A CSV field: as it is, or in double quotes (a quote doubled) where it holds a comma, a quote or
// a line break.
void appendCsv(std::string& out, std::string_view text);

void writeTable(const Diagram& diagram, bool eh, const std::function<void(std::string_view)>& out);

// Writes the table into path atomically; false with the reason in error, naming the file.
bool saveTable(const Diagram& diagram, bool eh, const std::string& path, std::string& error);

} // namespace phpegen::results
