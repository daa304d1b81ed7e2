// The element's solubility drawn over a diagram: contour lines of log10 of the solubility,
// labelled 10⁻⁸, 10⁻⁶, ... on the lines (results/solubility.h computes them).
#pragma once

#include "diagram.h"
#include "solubility.h"

#include <qcustomplot.h>

#include <QString>

#include <vector>

namespace phpegen {

// "10⁻⁶" for -6; "10^-6.5" for a level that is no whole number.
QString solubilityLabel(double level);

// Adds the lines at the levels (log10 mol/kgw) to the plot, pe scaled by yScale (volts per pe
// with Eh up, else 1), each level named on its longest line, and one entry in the legend. Nothing
// where the diagram holds no solubility (no minerals of the element).
// lines: the lines at the levels when computed already; nullptr: computed here.
void addSolubilityLines(QCustomPlot* plot, const results::Diagram& diagram,
                        const std::vector<double>& levels, double yScale,
                        const std::vector<results::SolubilityLine>* lines = nullptr);

} // namespace phpegen
