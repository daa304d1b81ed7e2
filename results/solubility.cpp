/*
 * Derives solubility and totals from a predominance diagram's per-point scores. logSum and
 * logScaleAt find, at each point, the log10 shift that brings the element's dissolved amount to a
 * given total; logSolubilities takes the shift that brings the top mineral to saturation; atTotal
 * rewrites a copy of the diagram at another total. solubilityLines traces solubility contours by
 * marching squares, places each crossing by bisection through logSolubilityBetween and clips the
 * lines to the grid band and water lines; the save and row functions write them after the
 * boundaries. readTraceLimits and limitNotes read ionic strength and ligand totals from the
 * selected output to note where a raised total stops being a trace.
 */
#include "solubility.h"

#include "diagram_boundaries.h"
#include "number_text.h"
#include "output_file.h"
#include "text.h"
#include "thermo_database.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>

namespace phpegen::results {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether a point holds a row or an inferred field.
bool holds(const Diagram& d, std::size_t q) {
    // An empty inferred means only rows count.
    return d.present[q] || (!d.inferred.empty() && d.inferred[q]);
}

// log10 of sum over sizes of held_n 10^(n x), and its slope in x (the mean size).
struct LogSum {
    double value = -std::numeric_limits<double>::infinity();
    double slope = 1.0;
};

// Row q of held has one entry per size in heldAtoms. The largest exponent is factored out before
// summing, so 10^ never overflows. Sizes 1 and 2 holding 1e-3 and 1e-4 at x = 1 both give -2, so
// the value is -2 + log10 2 ≈ -1.70 and the slope (1 + 2) / 2 = 1.5.
LogSum logSum(const Diagram& d, std::size_t q, double x) {
    const std::size_t w = d.heldAtoms.size();
    const float* held = d.held.data() + q * w;
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t n = 0; n < w; ++n)
        if (held[n] > 0.0f)
            top = std::max(top, std::log10(double(held[n])) + d.heldAtoms[n] * x);
    LogSum out;
    if (!std::isfinite(top))
        return out;
    double sum = 0.0, weighed = 0.0;
    for (std::size_t n = 0; n < w; ++n) {
        if (!(held[n] > 0.0f))
            continue;
        const double term = std::pow(10.0, std::log10(double(held[n])) + d.heldAtoms[n] * x - top);
        sum += term;
        weighed += d.heldAtoms[n] * term;
    }
    out.value = top + std::log10(sum);
    out.slope = weighed / sum;
    return out;
}

// The largest SI per atom at a point (the first mineral score); NaN without one.
double topMineralScore(const Diagram& d, std::size_t q) {
    if (d.mineralWidth == 0)
        return kNaN;
    const Diagram::Score& s = d.mineralScores[q * d.mineralWidth];
    return s.key >= 0 ? static_cast<double>(s.value) : kNaN;
}

// Sorts a point's scores largest first, the unused places (key -1) last.
void sortScores(Diagram::Score* scores, std::size_t width) {
    std::stable_sort(scores, scores + width, [](const Diagram::Score& a, const Diagram::Score& b) {
        if ((a.key < 0) != (b.key < 0))
            return b.key < 0;
        return a.key >= 0 && a.value > b.value;
    });
}

std::string totalText(double total) {
    char text[32];
    // Three significant digits: 0.00012345 gives 0.000123, 2.5e-7 gives 2.5e-07.
    std::snprintf(text, sizeof text, "%.3g", total);
    return text;
}

// log10 of the solubility at a place t of the way from point p to point q: every species' and
// mineral's score taken linearly between the two points (as field lines are placed), so that
// where the stable mineral or the leading species changes between them the bend falls where
// their scores say. The element that no species column holds at either point is taken along
// log-linearly, with one atom.
double logSolubilityBetween(const Diagram& d, std::size_t p, std::size_t q, double t) {
    // Finds key in each end's score row, which ends at the first unused place. A key missing at
    // either end returns false, so only scores known at both points are taken between them.
    const auto between = [&](const std::vector<Diagram::Score>& scores, std::size_t width,
                             std::size_t key, double& out) {
        double v[2];
        for (int end = 0; end < 2; ++end) {
            const Diagram::Score* s = scores.data() + (end ? q : p) * width;
            std::size_t k = 0;
            while (k < width && s[k].key >= 0 && static_cast<std::size_t>(s[k].key) != key)
                ++k;
            if (k == width || s[k].key < 0)
                return false;
            v[end] = s[k].value;
        }
        out = (1 - t) * v[0] + t * v[1];
        return true;
    };
    double top = -std::numeric_limits<double>::infinity();
    // Only minerals holding the element (atoms > 0) and scored at both ends count. The largest SI
    // per atom sets the shift x = -top that brings it to saturation, e.g. top 0.4 gives x = -0.4;
    // with no such mineral there is no solubility.
    for (std::size_t m = 0; m < d.mineralKeys.size(); ++m) {
        double v = 0.0;
        if (d.mineralAtoms[m] > 0.0 && between(d.mineralScores, d.mineralWidth, m, v))
            top = std::max(top, v);
    }
    if (!std::isfinite(top))
        return kNaN;
    const double x = -top;
    double sum = 0.0, listed[2] = {0.0, 0.0};
    // Each weighed species score grows by its atoms times x, as in atTotal; 10^ of it is the
    // element held in that species.
    for (std::size_t k = 0; k < d.fieldKeys.size(); ++k) {
        double v = 0.0;
        if (between(d.speciesScores, d.speciesWidth, k, v))
            sum += std::pow(10.0, v + d.fieldAtoms[k] * x);
    }
    // The rest: what the points hold beyond their scored species.
    const std::size_t w = d.heldAtoms.size();
    double rest[2];
    // rest is each end's total held, less what its scored species account for.
    for (int end = 0; end < 2; ++end) {
        const std::size_t r = end ? q : p;
        const Diagram::Score* s = d.speciesScores.data() + r * d.speciesWidth;
        for (std::size_t k = 0; k < d.speciesWidth && s[k].key >= 0; ++k)
            listed[end] += std::pow(10.0, static_cast<double>(s[k].value));
        double held = 0.0;
        for (std::size_t n = 0; n < w; ++n)
            held += d.held[r * w + n];
        rest[end] = held - listed[end];
    }
    // The rest joins only where it exceeds a millionth of the listed amount at both ends: listed
    // 1e-5 with rest 2e-12 adds nothing. It is taken between the ends in log10 and shifted by x as
    // one atom.
    if (rest[0] > 1e-6 * listed[0] && rest[1] > 1e-6 * listed[1])
        sum += std::pow(10.0, (1 - t) * std::log10(rest[0]) + t * std::log10(rest[1]) + x);
    return sum > 0.0 ? std::log10(sum) : kNaN;
}

// Where between points p and q (values a and b, on either side of level) log10 of the
// solubility crosses the level: by bisection on logSolubilityBetween, else linearly.
double crossingBetween(const Diagram& d, std::size_t p, std::size_t q, double a, double b,
                       double level) {
    // a and b must lie on opposite sides of level, so b != a. a = -5, b = -3 at level -4 give the
    // linear place 0.5, the fallback.
    const double linear = (level - a) / (b - a);
    double lo = 0.0, hi = 1.0;
    const bool rising = b > a;
    // 40 halvings narrow t to about 1e-12 of the edge. Each keeps the half that still holds the
    // crossing, by whether the value is below the level and which way it rises; any NaN returns
    // the linear place.
    for (int step = 0; step < 40; ++step) {
        const double mid = (lo + hi) / 2;
        const double v = logSolubilityBetween(d, p, q, mid);
        if (std::isnan(v))
            return linear;
        ((v < level) == rising ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// Clips a polyline to the points inside every half-plane: the parts inside, each a polyline.
std::vector<std::vector<AxisPoint>> clip(const std::vector<AxisPoint>& line,
                                         const std::vector<HalfPlane>& keep) {
    // Cuts by one half-plane at a time. A point is inside where a pH + b pe + c >= 0, the line
    // itself included.
    std::vector<std::vector<AxisPoint>> parts{line};
    for (const HalfPlane& h : keep) {
        std::vector<std::vector<AxisPoint>> next;
        const auto side = [&](const AxisPoint& p) { return h.a * p.pH + h.b * p.pe + h.c; };
        for (const std::vector<AxisPoint>& part : parts) {
            std::vector<AxisPoint> current;
            for (std::size_t k = 0; k < part.size(); ++k) {
                const AxisPoint& p = part[k];
                const double sp = side(p);
                if (k > 0) {
                    const AxisPoint& o = part[k - 1];
                    const double so = side(o);
                    if ((so >= 0) != (sp >= 0)) {
                        // t puts the cut where the side value is 0 along the segment, e.g. sides 2
                        // and -1 give t = 2/3.
                        const double t = so / (so - sp);
                        const AxisPoint cut{o.pH + t * (p.pH - o.pH), o.pe + t * (p.pe - o.pe)};
                        current.push_back(cut);
                        if (so >= 0) { // leaving
                            // Leaving ends the current piece, and a piece holding only the cut is
                            // dropped. Entering starts a new piece at the cut, and the point
                            // follows.
                            if (current.size() >= 2)
                                next.push_back(std::move(current));
                            current.clear();
                        }
                    }
                }
                if (sp >= 0)
                    current.push_back(p);
            }
            if (current.size() >= 2)
                next.push_back(std::move(current));
        }
        parts = std::move(next);
    }
    // A ring that crosses a half-plane comes out as open pieces; with no half-planes the line is
    // returned whole.
    return parts;
}

} // namespace

std::string solubilityProblem(const Diagram& d) {
    // A column map is refused first; then the element and its held species must exist.
    switch (d.map) {
    case DiagramRequest::Map::Predominance:
        break;
    case DiagramRequest::Map::Column:
        return "the solubility and other totals are computed from the species of a predominance "
               "map; a column map (--map COLUMN) has none";
    }
    if (d.element.empty())
        return "the species share no element: name the element of the diagram";
    if (d.heldAtoms.empty())
        return "the results hold no species of the element";
    return {};
}

double logDissolvedAt(const Diagram& d, std::size_t q, double logK) {
    // At point q every held size n is multiplied by 10^(n logK).
    return logSum(d, q, logK).value;
}

double logScaleAt(const Diagram& d, std::size_t q, double logTotal) {
    // The first step is taken from x = 0. With nothing held there is no shift. All 1e-3 held in
    // one-atom species and logTotal -5 give logSum -3 + x, so the first step gives x = -2 and the
    // next dx is 0.
    LogSum s = logSum(d, q, 0.0);
    if (!std::isfinite(s.value))
        return kNaN;
    // Newton's method on a convex, increasing function of x, its slope from the smallest size
    // to the largest: from the second step on it closes in from one side.
    double x = (logTotal - s.value) / s.slope;
    // At most 100 steps; it stops once a step is below 1e-12, else returns the last x.
    for (int step = 0; step < 100; ++step) {
        s = logSum(d, q, x);
        const double dx = (logTotal - s.value) / s.slope;
        x += dx;
        if (std::abs(dx) < 1e-12)
            break;
    }
    return x;
}

std::vector<double> logSolubilities(const Diagram& d) {
    const auto points = static_cast<std::size_t>(d.points());
    std::vector<double> out(points, kNaN);
    // Without held species or mineral scores every point stays NaN.
    if (d.heldAtoms.empty() || d.mineralWidth == 0)
        return out;
    for (std::size_t q = 0; q < points; ++q) {
        if (!holds(d, q))
            continue;
        const double top = topMineralScore(d, q);
        if (std::isnan(top))
            continue;
        // -top moves the top mineral's SI per atom to 0, its saturation, so the amount dissolved
        // there is the solubility; a top score of 0.5 gives logK -0.5. Points without rows,
        // without a mineral score or with a non-finite sum stay NaN.
        const double v = logDissolvedAt(d, q, -top);
        out[q] = std::isfinite(v) ? v : kNaN;
    }
    return out;
}

Diagram atTotal(const Diagram& from, double total) {
    Diagram d = from;
    // total is taken as positive, as readTotal gives it; its log10 is what logScaleAt aims at at
    // each point.
    const double logTotal = std::log10(total);
    const auto points = static_cast<std::size_t>(d.points());
    const bool minerals = !d.mineral.empty();
    for (std::size_t q = 0; q < points; ++q) {
        if (!holds(d, q))
            continue;
        const double x = logScaleAt(d, q, logTotal);
        // Points without data or without a shift keep the values copied from from.
        if (std::isnan(x))
            continue;
        // The species: each weighed score grows by its atoms times log10 k.
        Diagram::Score* species = d.speciesScores.data() + q * d.speciesWidth;
        for (std::size_t k = 0; k < d.speciesWidth && species[k].key >= 0; ++k)
            species[k].value = static_cast<float>(
                species[k].value + d.fieldAtoms[static_cast<std::size_t>(species[k].key)] * x);
        // Species with different atoms shift by different amounts, so the row is sorted again and
        // its first leads the field. value is the leader's molality, 10^score over its atoms:
        // score -4 with 2 atoms gives 5e-5.
        sortScores(species, d.speciesWidth);
        if (d.speciesWidth > 0 && species[0].key >= 0) {
            d.field[q] = species[0].key;
            d.value[q] = std::pow(10.0, static_cast<double>(species[0].value)) /
                         d.fieldAtoms[static_cast<std::size_t>(species[0].key)];
        }
        if (!minerals)
            continue;
        // The minerals: each SI per atom grows by log10 k; the stable one is the largest of
        // those saturated.
        Diagram::Score* scores = d.mineralScores.data() + q * d.mineralWidth;
        d.mineral[q] = -1;
        d.mineralSI[q] = kNaN;
        // A score of 0.2 with x = -0.5 becomes -0.3, and its saturated bit is cleared. mineralSI
        // is the per-atom score times the mineral's atoms.
        for (std::size_t k = 0; k < d.mineralWidth && scores[k].key >= 0; ++k) {
            const auto m = static_cast<std::size_t>(scores[k].key);
            scores[k].value = static_cast<float>(scores[k].value + x);
            const bool saturated = scores[k].value >= 0.0f;
            std::uint64_t& word = d.saturated[q * d.mineralWords + m / 64];
            const std::uint64_t bit = std::uint64_t{1} << (m % 64);
            word = saturated ? word | bit : word & ~bit;
            // Shifted alike, the scores keep their order: the first saturated is the stable one.
            if (saturated && d.mineral[q] < 0) {
                d.mineral[q] = scores[k].key;
                d.mineralSI[q] = static_cast<double>(scores[k].value) * d.mineralAtoms[m];
            }
        }
    }
    // A NaN drawnTotal means the diagram has not been moved yet. The run's own range is saved
    // once, so later calls on the result still know it.
    if (std::isnan(d.drawnTotal)) {
        d.runTotalMin = from.totalMin;
        d.runTotalMax = from.totalMax;
    }
    d.drawnTotal = total;
    d.totalMin = d.totalMax = total;
    if (!d.logSolubility.empty())
        d.logSolubility = from.logSolubility; // the solubility does not depend on the total
    if (d.speciesWidth < d.fieldKeys.size())
        d.notes.push_back("The results hold so many species that only the " +
                          std::to_string(d.speciesWidth) +
                          " largest of each point are kept: at another total a species below "
                          "them could lead where none of them is shown.");
    return d;
}

namespace {

// The ligands: the other elements of the species' and the minerals' formulas, each with its atoms
// in each species (which bind it in solution).
std::map<std::string, std::vector<double>> ligandsOf(const Diagram& d) {
    // Each formula's elements other than the diagram's element, H, O and e become ligands, with
    // their atoms per species. A formula that formulaAtoms cannot read adds nothing.
    std::map<std::string, std::vector<double>> ligands;
    const auto addLigands = [&](const std::string& formula, std::size_t species) {
        const auto atoms = formulaAtoms(formula);
        if (!atoms)
            return;
        for (const auto& [element, n] : *atoms) {
            if (element == d.element || element == "H" || element == "O" || element == "e")
                continue;
            std::vector<double>& perSpecies = ligands[element];
            perSpecies.resize(d.fieldKeys.size(), 0.0);
            if (species < perSpecies.size())
                perSpecies[species] = n;
        }
    };
    for (std::size_t k = 0; k < d.fieldKeys.size(); ++k)
        addLigands(labelOf(d.fieldKeys[k]), k);
    for (std::size_t m = 0; m < d.mineralFormulas.size(); ++m)
        if (d.mineralAtoms[m] > 0.0)
            addLigands(d.mineralFormulas[m], d.fieldKeys.size());
    return ligands;
}

} // namespace

TraceLimits readTraceLimits(const Diagram& d, const std::string& resultsPath) {
    TraceLimits limits;
    const std::map<std::string, std::vector<double>> ligands = ligandsOf(d);
    // A file that cannot be read or breaks off ends the loop; the limits found up to there are
    // returned.
    SelectedOutputReader reader(resultsPath);
    std::optional<std::size_t> mu;
    std::map<std::string, std::optional<std::size_t>> columns;
    for (;;) {
        const SelectedOutputReader::Event event = reader.next();
        if (event == SelectedOutputReader::Event::End ||
            event == SelectedOutputReader::Event::Error)
            break;
        if (event == SelectedOutputReader::Event::Heading) {
            // Columns are looked up again under each heading by plain name, so a section lacking
            // one gives NaN for it.
            mu = reader.heading().find("mu");
            for (const auto& [ligand, atoms] : ligands)
                columns[ligand] = reader.heading().find(ligand);
            continue;
        }
        const auto value = [&](std::size_t column) {
            if (column >= reader.fields().size())
                return kNaN;
            const FieldNumber n = readField(reader.fields()[column]);
            return n.kind == FieldNumber::Kind::Number ? n.value : kNaN;
        };
        if (mu) {
            const double v = value(*mu);
            // Only positive numbers count: text, empty and missing fields are NaN and fail v > 0.
            // !(v >= lowest) also takes the first value while the lowest is NaN.
            if (v > 0 && !(v >= limits.lowestIonicStrength))
                limits.lowestIonicStrength = v;
        }
        for (const auto& [ligand, at] : columns) {
            const double v = at ? value(*at) : kNaN;
            const auto found = limits.lowestLigand.find(ligand);
            if (v > 0 && (found == limits.lowestLigand.end() || v < found->second))
                limits.lowestLigand[ligand] = v;
        }
    }
    return limits;
}

std::vector<std::string> limitNotes(const Diagram& d, const TraceLimits& limits, double highest) {
    std::vector<std::string> notes;
    // runTotalMax holds the run's own total once atTotal has moved the diagram; before that
    // totalMax does. A highest at or below it, or NaN, gives no notes.
    const double runTotal = std::isnan(d.runTotalMax) ? d.totalMax : d.runTotalMax;
    if (!std::isnan(runTotal) && !(highest > runTotal))
        return notes; // at or below the run's own total the element stays a trace
    const std::map<std::string, std::vector<double>> ligands = ligandsOf(d);
    const double lowestMu = limits.lowestIonicStrength;
    // kTraceShare as a percent, cut to a whole number.
    const std::string share = std::to_string(static_cast<int>(kTraceShare * 100)) + " %";
    const std::string what = totalText(highest) + " mol/kgw " + d.element;
    if (std::isnan(lowestMu))
        notes.push_back("The results give no ionic strength (SELECTED_OUTPUT -ionic_strength "
                        "true): whether " +
                        what + " changes it, which ends what one run can tell, is not checked.");
    else if (highest > kTraceShare * lowestMu)
        notes.push_back(what + " is more than " + share + " of the ionic strength (" +
                        totalText(lowestMu) +
                        " mol/kgw at its lowest): the element is no trace there, and the "
                        "diagram at that total is only an estimate. Run PHREEQC at it.");
    // Each ligand: the most of it the element's species bind at the total, against its total.
    const double logTotal = std::log10(highest);
    const auto points = static_cast<std::size_t>(d.points());
    std::vector<double> scale(points, kNaN);
    // scale stays NaN at points without data or shift, and those are skipped when binding is
    // summed.
    for (std::size_t q = 0; q < points; ++q) {
        if (!holds(d, q))
            continue;
        // Where a mineral is stable the solution holds no more than the solubility.
        scale[q] = logScaleAt(d, q, logTotal);
        const double top = topMineralScore(d, q);
        if (!std::isnan(top))
            scale[q] = std::min(scale[q], -top);
    }
    std::string unknown;
    for (const auto& [ligand, atoms] : ligands) {
        if (std::all_of(atoms.begin(), atoms.end(), [](double n) { return n == 0.0; }))
            continue; // no species binds it
        const auto found = limits.lowestLigand.find(ligand);
        // A ligand that binds but has no positive total in the results goes into one closing note,
        // names separated by blanks.
        if (found == limits.lowestLigand.end()) {
            unknown += (unknown.empty() ? "" : " ") + ligand;
            continue;
        }
        // most is the largest, over points, of ligand atoms times molality summed over the scored
        // species. A species with one element atom and 2 ligand atoms, at weighed score -6 and
        // scale 1, binds 2 × 10^-5.
        double most = 0.0;
        for (std::size_t q = 0; q < points; ++q) {
            if (std::isnan(scale[q]))
                continue;
            double bound = 0.0;
            const Diagram::Score* s = d.speciesScores.data() + q * d.speciesWidth;
            for (std::size_t k = 0; k < d.speciesWidth && s[k].key >= 0; ++k) {
                const auto key = static_cast<std::size_t>(s[k].key);
                if (atoms[key] > 0.0) // the weighed score over the atoms: the molality at k
                    bound += atoms[key] *
                             std::pow(10.0, s[k].value + d.fieldAtoms[key] * scale[q]) /
                             d.fieldAtoms[key];
            }
            most = std::max(most, bound);
        }
        if (most > kTraceShare * found->second)
            notes.push_back("At " + what + " its species bind up to " + totalText(most) +
                            " mol/kgw " + ligand + ", more than " + share + " of the " + ligand +
                            " total (" + totalText(found->second) +
                            " mol/kgw at its lowest): the totals stop holding where they do, and "
                            "the diagram there is only an estimate. Run PHREEQC at it.");
    }
    if (!unknown.empty())
        notes.push_back("The results give no total of " + unknown +
                        " (SELECTED_OUTPUT -totals): how much of it " + what +
                        " would bind, which ends what one run can tell, is not checked.");
    return notes;
}

std::vector<std::string> limitNotes(const Diagram& d, const std::string& resultsPath,
                                    double highest) {
    // The same early return as limitNotes, taken before the results file is opened, so the file is
    // read only when highest goes above the run's total.
    const double runTotal = std::isnan(d.runTotalMax) ? d.totalMax : d.runTotalMax;
    if (!std::isnan(runTotal) && !(highest > runTotal))
        return {};
    return limitNotes(d, readTraceLimits(d, resultsPath), highest);
}

void showSolubility(Diagram& d) {
    if (d.logSolubility.empty())
        d.logSolubility = logSolubilities(d);
    // The diagram becomes a linear column map of log10 solubility; species fields and scores are
    // cleared, as a column map has none.
    d.map = DiagramRequest::Map::Column;
    d.valueKey = "log_solubility";
    d.scale = Scale::Linear;
    // Six digits, as the table gives the log solubility: all that SIs of four decimals give.
    d.value = d.logSolubility;
    // Each finite value is printed to six significant digits and read back: -4.12345678 becomes
    // -4.12346.
    for (double& v : d.value) {
        if (!std::isfinite(v))
            continue;
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        v = std::strtod(text, nullptr);
    }
    d.field.clear();
    d.speciesScores.clear();
    d.speciesWidth = 0;
    d.logSolubility.clear(); // the value column is it
}

std::vector<SolubilityLine> solubilityLines(const Diagram& d, const std::vector<double>& values,
                                            const std::vector<double>& levels) {
    std::vector<SolubilityLine> out;
    const std::int64_t nx = d.pH.count, ny = d.pe.count;
    if (nx < 2 || ny < 2)
        return out;
    const double pHStep = d.pH.step > 0 ? d.pH.step : 1.0, peStep = d.pe.step > 0 ? d.pe.step : 1.0;
    std::vector<HalfPlane> keep;
    // The grid band and the water lines each give two half-planes that clip every line; water's
    // are given slope -1.
    if (d.gridBand) {
        keep.push_back(HalfPlane::below(d.gridBand->slope, d.gridBand->upper));
        keep.push_back(HalfPlane::above(d.gridBand->slope, d.gridBand->lower));
    }
    if (d.water) {
        keep.push_back(HalfPlane::below(-1.0, d.water->oxygen));
        keep.push_back(HalfPlane::above(-1.0, d.water->hydrogen));
    }
    const auto at = [&](std::int64_t i, std::int64_t j) {
        // values holds the grid row by row: i runs along pH, j along pe.
        return values[static_cast<std::size_t>(j * nx + i)];
    };
    for (const double level : levels) {
        // Each crossed edge by its id: horizontal edges from (i, j) 2 (j nx + i), vertical + 1.
        std::unordered_map<std::int64_t, AxisPoint> crossing;
        std::unordered_map<std::int64_t, std::vector<std::int64_t>> links;
        // Each crossing is computed once per edge and cached by id, so two cells sharing an edge
        // link the same point and their segments join. With nx = 10, the vertical edge from (3, 2)
        // has id 2 (2·10 + 3) + 1 = 47.
        const auto cross = [&](std::int64_t i, std::int64_t j, bool vertical) -> std::int64_t {
            const std::int64_t id = 2 * (j * nx + i) + (vertical ? 1 : 0);
            if (!crossing.count(id)) {
                const double a = at(i, j), b = vertical ? at(i, j + 1) : at(i + 1, j);
                const auto p = static_cast<std::size_t>(j * nx + i);
                const std::size_t q = vertical ? p + static_cast<std::size_t>(nx) : p + 1;
                const double t = crossingBetween(d, p, q, a, b, level);
                const double x = static_cast<double>(i) + (vertical ? 0.0 : t);
                const double y = static_cast<double>(j) + (vertical ? t : 0.0);
                // The place t along the edge is turned into axis units: first plus index times
                // step.
                crossing[id] = {d.pH.first + x * pHStep, d.pe.first + y * peStep};
            }
            return id;
        };
        for (std::int64_t j = 0; j + 1 < ny; ++j) {
            for (std::int64_t i = 0; i + 1 < nx; ++i) {
                const double c[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
                // A cell with any non-finite corner is skipped, so lines end at its edges.
                if (!(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) &&
                      std::isfinite(c[3])))
                    continue;
                int bits = 0;
                for (int k = 0; k < 4; ++k)
                    bits |= (c[k] >= level) << k;
                if (bits == 0 || bits == 15)
                    continue;
                // The edges crossed: bottom, right, top, left.
                std::int64_t edge[4] = {-1, -1, -1, -1};
                if ((bits & 1) != ((bits >> 1) & 1))
                    edge[0] = cross(i, j, false);
                if (((bits >> 1) & 1) != ((bits >> 2) & 1))
                    edge[1] = cross(i + 1, j, true);
                if (((bits >> 2) & 1) != ((bits >> 3) & 1))
                    edge[2] = cross(i, j + 1, false);
                if (((bits >> 3) & 1) != (bits & 1))
                    edge[3] = cross(i, j, true);
                const auto link = [&](std::int64_t a, std::int64_t b) {
                    links[a].push_back(b);
                    links[b].push_back(a);
                };
                if (bits == 5 || bits == 10) {
                    // A saddle: the centre's value decides which corners join.
                    const bool high = (c[0] + c[1] + c[2] + c[3]) / 4 >= level;
                    if ((bits == 5) == high) { // corners 0, 2 joined: cut off 1 and 3
                        link(edge[0], edge[1]);
                        link(edge[2], edge[3]);
                    } else {
                        link(edge[3], edge[0]);
                        link(edge[1], edge[2]);
                    }
                    continue;
                }
                std::int64_t pair[2];
                // Any other cell crosses exactly two edges, and they are linked.
                int n = 0;
                for (const std::int64_t e : edge)
                    if (e >= 0 && n < 2)
                        pair[n++] = e;
                if (n == 2)
                    link(pair[0], pair[1]);
            }
        }
        // Chains of edges: from the ends first, then the closed rings.
        std::unordered_map<std::int64_t, bool> used;
        // Every edge lies in at most two cells, and each cell links it once, so an id has one or
        // two links. The walk follows a path until it ends or closes on its start after more than
        // two points.
        const auto walk = [&](std::int64_t start) {
            std::vector<AxisPoint> line{crossing[start]};
            used[start] = true;
            std::int64_t previous = -1, current = start;
            for (;;) {
                std::int64_t next = -1;
                for (const std::int64_t e : links[current])
                    if (e != previous && (!used[e] || (e == start && line.size() > 2))) {
                        next = e;
                        break;
                    }
                if (next < 0)
                    break;
                line.push_back(crossing[next]);
                if (next == start)
                    break;
                used[next] = true;
                previous = current;
                current = next;
            }
            return line;
        };
        std::vector<std::int64_t> ids;
        for (const auto& [id, list] : links)
            ids.push_back(id);
        // The ids are sorted so the lines' order does not depend on the hash map. The first pass
        // starts from ends, ids with one link, so open lines come out whole; the second walks what
        // is left, the rings.
        std::sort(ids.begin(), ids.end());
        for (const bool ends : {true, false}) {
            for (const std::int64_t id : ids) {
                if (used[id] || (ends && links[id].size() != 1))
                    continue;
                for (std::vector<AxisPoint>& part : clip(walk(id), keep))
                    out.push_back({level, std::move(part)});
            }
        }
    }
    return out;
}

std::string levelText(double level) {
    char buf[32];
    // Gives the shortest text that reads back exactly, e.g. 0.1 as 0.1.
    const auto r = std::to_chars(buf, buf + sizeof buf, level);
    return std::string(buf, r.ptr);
}

std::string solubilityRows(const std::vector<SolubilityLine>& lines, std::size_t firstLine) {
    std::string out;
    std::size_t number = firstLine;
    for (const SolubilityLine& line : lines) {
        // One CSV row per point, numbered from firstLine, one number per line: firstLine 7 at
        // level -4 gives rows such as 7,solubility,-4,6.5,2.25.
        const std::string head = std::to_string(number++) + ",solubility," + levelText(line.level);
        for (const AxisPoint& p : line.points)
            out += head + "," + levelText(p.pH) + "," + levelText(p.pe) + "\n";
    }
    return out;
}

bool saveBoundariesWithSolubility(const Diagram& d, bool mineralFields,
                                  const std::vector<double>& levels, const std::string& path,
                                  std::string& error, std::size_t& count) {
    const DiagramBoundaries b = boundariesOf(d, mineralFields);
    std::ostringstream text;
    writeBoundaries(b.boundaries.lines, b.names, text);
    const std::vector<SolubilityLine> lines =
        solubilityLines(d, d.logSolubility.empty() ? logSolubilities(d) : d.logSolubility, levels);
    std::string all = text.str();
    // Solubility lines are numbered after the boundary lines, and count holds both.
    all += solubilityRows(lines, b.boundaries.lines.size() + 1);
    count = b.boundaries.lines.size() + lines.size();
    if (const std::error_code ec = writeFileAtomically(path, all); ec) {
        error = "Cannot write the boundaries " + quotePath(path) + ": " + ec.message() + ".";
        return false;
    }
    return true;
}

std::optional<double> readTotal(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    double value = 0.0;
    // from_chars takes no leading '+', so "+1" is refused; the unit may follow the number with or
    // without blanks.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc())
        return std::nullopt;
    std::string_view unit(r.ptr, static_cast<std::size_t>(text.data() + text.size() - r.ptr));
    while (!unit.empty() && blank(unit.front()))
        unit.remove_prefix(1);
    double factor = 0.0;
    // An unknown unit leaves factor 0, which the range check refuses.
    if (unit.empty() || unit == "mol/kgw")
        factor = 1.0;
    else if (unit == "mmol/kgw")
        factor = 1e-3;
    else if (unit == "umol/kgw")
        factor = 1e-6;
    const double total = value * factor;
    // Totals must lie in (0, 10] mol/kgw: "5 mmol/kgw" gives 0.005, while "20", "nan" and "inf"
    // are refused.
    if (!(total > 0.0 && total <= 10.0))
        return std::nullopt;
    return total;
}

} // namespace phpegen::results
