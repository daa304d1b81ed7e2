// The element's solubility and the diagram at another total, from the rows of one run.
//
// At a point (pH, pe and the ligands fixed) the element is a trace: changing its total scales the
// activity of its free ion by a factor k, each species' molality by k^n (n: its atoms of the
// element) and each mineral's saturation index by n log10 k (n: the element's atoms in its
// formula). With the element held by each species size at the point (Diagram::held), the
// dissolved total at k is S(k) = sum over sizes n of held_n k^n, and a mineral forms where
// max(SI / n) + log10 k >= 0. So
// - the solubility, the dissolved total in equilibrium with the most stable solid, is S(k*) with
//   log10 k* = -max(SI / n);
// - the diagram at another total T is the same rows at the k with S(k) = T: the stable solid's
//   field where the solubility is below T, elsewhere the species weighed by atoms at k (dimers
//   grow with k).
// This holds while the element changes neither the ionic strength nor the ligands much:
// limitNotes() says where it stops holding.
#pragma once

#include "boundaries.h"
#include "diagram.h"

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen::results {

// Why the diagram cannot give the solubility or another total (empty when it can): it needs a
// predominance map of the element's species and minerals that hold the element.
std::string solubilityProblem(const Diagram& diagram);

// log10 of the dissolved total at a point at log10 k (0 for the run's own); -inf where the point
// holds no row.
double logDissolvedAt(const Diagram& diagram, std::size_t point, double logK);

// The log10 k at a point at which the dissolved total is the total given (log10, mol/kgw); NaN
// where the point holds nothing of the element.
double logScaleAt(const Diagram& diagram, std::size_t point, double logTotal);

// log10 of the solubility at each point, in mol/kgw; NaN where the point has no row (or inferred
// field) or no mineral score.
std::vector<double> logSolubilities(const Diagram& diagram);

// The diagram at another total (mol/kgw): fields, values, minerals and scores at the k of each
// point with S(k) = total; the conditions say the total drawn and the run's. The diagram must
// have no solubilityProblem().
Diagram atTotal(const Diagram& diagram, double total);

// Notes on where a total goes beyond what the rows can tell, the highest total asked for (mol/kgw)
// above the run's: where it is more than a set share of the ionic strength (column mu), or where
// the element's species would bind more than that share of a ligand's total (the column named
// as the ligand, an element of a species' or mineral's formula); and where the results lack
// those columns, that it is not checked.
std::vector<std::string> limitNotes(const Diagram& diagram, const std::string& resultsPath,
                                    double highestTotal);
// The same in two steps, the file read once: the lowest ionic strength and ligand totals of its
// rows, then the notes for a total.
struct TraceLimits {
    double lowestIonicStrength = std::numeric_limits<double>::quiet_NaN();
    std::map<std::string, double> lowestLigand; // by element, where the results give its total
};
TraceLimits readTraceLimits(const Diagram& diagram, const std::string& resultsPath);
std::vector<std::string> limitNotes(const Diagram& diagram, const TraceLimits& limits,
                                    double highestTotal);
// The share of the ionic strength or of a ligand's total above which limitNotes() speaks.
inline constexpr double kTraceShare = 0.05;

// Makes the diagram a column map of log10 of the solubility (column "log_solubility").
void showSolubility(Diagram& diagram);

// A contour line of log10 of the solubility at a level, its vertices in order; a closed line
// repeats its first vertex.
struct SolubilityLine {
    double level = 0.0;
    std::vector<AxisPoint> points;
};

// The contour lines at each level, placed by linear interpolation of the log solubility along
// the grid's edges (as field lines are) and cut where the fields are cut: at the grid's band and
// at water's lines.
std::vector<SolubilityLine> solubilityLines(const Diagram& diagram,
                                            const std::vector<double>& logSolubility,
                                            const std::vector<double>& levels);

// The lines as rows of the boundaries' CSV: field_1 "solubility", field_2 the level; the lines
// numbered on from firstLine.
std::string solubilityRows(const std::vector<SolubilityLine>& lines, std::size_t firstLine);

// A level as written in the CSV and on the picture ("-6").
std::string levelText(double level);

// Writes the boundaries (saveBoundaries) with the solubility's lines at the levels after them;
// false with the reason in error, naming the file. lines receives the count of all lines.
bool saveBoundariesWithSolubility(const Diagram& diagram, bool mineralFields,
                                  const std::vector<double>& levels, const std::string& path,
                                  std::string& error, std::size_t& lines);

// A total as given: mol/kgw, or a number with its unit (mol/kgw, mmol/kgw, umol/kgw), in
// mol/kgw; nothing when it is no total above 0 and at most 10 mol/kgw.
std::optional<double> readTotal(std::string_view text);

} // namespace phpegen::results
