// The words of a diagram's figure as a journal prints them: the title (the system and its
// conditions), the caption (the solution's totals, temperature, database, ionic strength and the
// conventions the fields are drawn by), a column's name in chemists' words, numbers as
// 1 × 10⁻⁶ and minus signs as −. UTF-8; standard C++ only.
#pragma once

#include "diagram.h"

#include <string>

namespace phpegen::results {

// The true minus sign, U+2212.
inline constexpr const char* kMinus = "\u2212";

// Every '-' of a number's text as the minus sign.
std::string withMinusSigns(const std::string& number);

// An integer in superscript digits, with "⁻" before a negative one: -6 as ⁻⁶.
std::string superscript(int n);

// A number as a caption writes it: plainly where that is short (0.01, 10, 1.5), else as
// 1 × 10⁻⁶ or 2.5 × 10⁴; up to 4 significant digits.
std::string figureNumber(double v);

// A column as a chemist names it: m_Mn+2 as m(Mn²⁺), la_ as log₁₀ a(…), si_Pyrochroite as
// SI pyrochroite (a mineral's name that is a word in lower case, a formula as it is); on log10,
// "log₁₀ " before it. Any other column as it is.
std::string columnTitle(const std::string& key, Scale scale);

// The system and its conditions: "Fe–O–H–Na–Cl, 25 °C" (the diagram's element, then O and H, then
// the other elements of the solution's totals where they are known), the mean temperature where
// the rows' differ. What the map shows after a colon for a column map.
std::string figureTitle(const Diagram& d);

// The caption's lines: the totals (the template's SOLUTION block in its units, else the element's
// total the results give), the temperature, the database, the ionic strength range where the rows
// give it; then the conventions the fields are drawn by.
std::vector<std::string> figureCaption(const Diagram& d);

// An axis's title: "pH", "pe", "T / °C", "log₁₀ Fe (mmol/kgw)" in the units of the element's line
// where the template is known (the line's own units, else its block's).
std::string axisTitle(const Diagram& d, const AxisName& axis);

} // namespace phpegen::results
