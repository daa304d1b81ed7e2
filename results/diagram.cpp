#include "diagram.h"

#include "number_text.h"
#include "output_file.h"
#include "thermo_database.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

namespace phpegen::results {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// The most memory the arrays of the grid's points may take (bytesPerPoint() times the points).
// Drawing the picture needs about twice as much again (its finer grid of fields and outlines), so
// a diagram at the limit takes less than 1 GB in all; the finest grid PHREEQC is run on in
// practice (pH by 0.01 and pe by 0.01 over the whole band, 5.6 million points) needs a third of
// it. A file whose rows spread over a larger grid (rows on a diagonal, a few rows far apart) is
// refused before the arrays are made.
constexpr std::int64_t kGridBudget = std::int64_t{256} << 20;
// The memory the scores of the rows (Diagram::speciesScores, mineralScores) may take beyond the
// few largest of each row.
constexpr std::uint64_t kScoreBudget = std::uint64_t{128} << 20;
// An axis of more different values than this is no grid a diagram can show.
constexpr std::size_t kMaxAxisValues = 1'000'000;

std::string lineOf(std::int64_t line, const std::string& path) {
    return "Line " + std::to_string(line) + " of " + quotePath(path);
}

std::string countText(std::int64_t n, const char* one, const char* many) {
    return groupedCount(n) + " " + (n == 1 ? one : many);
}

// The columns of one heading that the diagram reads; unusable when one is missing.
struct Layout {
    bool usable = false;
    std::string missing;
    std::size_t pH = kNone;
    std::size_t pe = kNone;
    std::size_t soln = kNone;
    std::size_t temp = kNone;
    std::size_t column = kNone;
    std::size_t total = kNone; // the element's total, when the heading has it
    std::size_t mu = kNone;    // the ionic strength, when the heading has it
    std::vector<std::size_t> species;
    std::vector<std::size_t> minerals;
    // The fields a row needs: one past the last column read that SELECTED_OUTPUT writes in every
    // row. PHREEQC ends a row early only where USER_PUNCH gives fewer values than its headings,
    // after every other column; a map's column may be one of those and is missing there.
    std::size_t fields = 0;
};

// The key of a column named by the user: the key itself, or with the prefix put before it
// ("Fe+2" for "m_Fe+2").
std::optional<std::string> resolve(const Heading& h, const std::string& name, const char* prefix) {
    if (h.find(name))
        return name;
    if (prefix && h.find(prefix + name))
        return prefix + name;
    return std::nullopt;
}

std::string columnList(const Heading& h, std::string_view prefix) {
    std::string out;
    std::size_t shown = 0;
    for (const std::string& key : h.keys) {
        if (key.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (shown == 40) {
            out += ", ...";
            break;
        }
        out += (shown++ ? ", " : "") + key;
    }
    return out;
}

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Distinct values of one axis as they come, each with its count of rows.
class ValueIds {
  public:
    std::uint32_t id(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        const auto [it, inserted] =
            ids_.try_emplace(bits, static_cast<std::uint32_t>(values.size()));
        if (inserted) {
            values.push_back(v);
            rows.push_back(0);
        }
        ++rows[it->second];
        return it->second;
    }
    std::size_t size() const { return values.size(); }
    std::vector<double> values;
    std::vector<std::int64_t> rows;

  private:
    std::unordered_map<std::uint64_t, std::uint32_t> ids_;
};

// The evenly spaced axis that the values lie on, and each value's index on it (-1 off it).
struct AxisFit {
    DiagramAxis axis;
    std::vector<std::int64_t> indexOf; // per value id
    std::int64_t offRows = 0;
    std::string problem;
};

AxisFit fitAxis(const ValueIds& ids, const char* name) {
    AxisFit fit;
    const std::size_t n = ids.size();
    fit.indexOf.assign(n, -1);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return ids.values[a] < ids.values[b]; });
    if (n == 1) {
        fit.axis.first = ids.values[0];
        fit.axis.count = 1;
        fit.axis.written = {ids.values[0]};
        fit.indexOf[0] = 0;
        return fit;
    }
    // The step is the usual gap between neighbouring values: a few values of other rows that
    // lie between grid values do not change it.
    std::vector<double> gaps(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k)
        gaps[k] = ids.values[order[k + 1]] - ids.values[order[k]];
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<long>(gaps.size() / 2), gaps.end());
    double step = gaps[gaps.size() / 2];
    // The grid passes through the value most rows have.
    std::size_t anchor = 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (ids.rows[k] > ids.rows[anchor])
            anchor = k;
    }
    const double a = ids.values[anchor];
    // A value lies on the grid when it is a grid value as PHREEQC writes numbers (6 significant
    // digits, or more with -high_precision): a little more than their rounding away from it.
    auto onGrid = [&](double v, double origin, double s, std::int64_t& k) {
        const double r = (v - origin) / s;
        if (!(std::abs(r) < 1e15)) // no grid of a diagram has so many values
            return false;
        k = std::llround(r);
        const double tolerance = std::min(0.25 * s, 0.01 * s + 5e-6 * std::abs(v));
        return std::abs(r - static_cast<double>(k)) * s <= tolerance;
    };
    // The lowest and highest values on the grid give its step exactly.
    std::int64_t kMin = 0, kMax = 0;
    double vMin = a, vMax = a;
    for (std::size_t k = 0; k < n; ++k) {
        std::int64_t idx = 0;
        if (!onGrid(ids.values[k], a, step, idx))
            continue;
        if (idx < kMin) {
            kMin = idx;
            vMin = ids.values[k];
        }
        if (idx > kMax) {
            kMax = idx;
            vMax = ids.values[k];
        }
    }
    if (kMax > kMin)
        step = (vMax - vMin) / static_cast<double>(kMax - kMin);
    fit.axis.first = vMin;
    fit.axis.step = step;
    fit.axis.count = kMax - kMin + 1;
    std::int64_t onRows = 0, offRows = 0, onValues = 0;
    for (std::size_t k = 0; k < n; ++k) {
        std::int64_t idx = 0;
        if (onGrid(ids.values[k], vMin, step, idx) && idx >= 0 && idx < fit.axis.count) {
            fit.indexOf[k] = idx;
            onRows += ids.rows[k];
            ++onValues;
        } else {
            offRows += ids.rows[k];
        }
    }
    fit.offRows = offRows;
    // A grid that many rows miss (more than a few rows of other simulations), or whose points
    // the values fill only here and there, is no grid of these values.
    if (offRows * 5 > onRows || fit.axis.count > 4 * onValues + 16) {
        std::string sample;
        for (std::size_t k = 0; k < std::min<std::size_t>(n, 8); ++k) {
            char buf[32];
            const auto r = std::to_chars(buf, buf + sizeof buf, ids.values[order[k]]);
            sample += (k ? ", " : "") + std::string(buf, r.ptr);
        }
        fit.problem = std::string("its ") + name + " values (" + sample + (n > 8 ? ", ..." : "") +
                      ") do not lie on an evenly spaced grid";
        return fit;
    }
    fit.axis.written.assign(static_cast<std::size_t>(fit.axis.count), kNaN);
    for (std::size_t k : order) {
        const std::int64_t idx = fit.indexOf[k];
        if (idx >= 0 && std::isnan(fit.axis.written[static_cast<std::size_t>(idx)]))
            fit.axis.written[static_cast<std::size_t>(idx)] = ids.values[k];
    }
    return fit;
}

// The axis of a grid the results were computed on, and each value's index on it (-1 off it): a
// value lies on it as on a fitted axis, within PHREEQC's rounding of the grid value.
AxisFit fitToGrid(const ValueIds& ids, const Axis& axis) {
    AxisFit fit;
    fit.axis.first = axis.first();
    fit.axis.count = axis.count();
    fit.axis.step = axis.count() > 1 ? (axis.last() - axis.first()) / double(axis.count() - 1) : 0;
    fit.axis.written.assign(static_cast<std::size_t>(axis.count()), kNaN);
    fit.indexOf.assign(ids.size(), -1);
    std::int64_t onRows = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const double v = ids.values[k];
        const double s = fit.axis.step > 0 ? fit.axis.step : 1.0;
        const double r = (v - fit.axis.first) / s;
        std::int64_t idx = std::abs(r) < 1e15 ? std::llround(r) : -1;
        const double tolerance = std::min(0.25 * s, 0.01 * s + 5e-6 * std::abs(v));
        if (idx < 0 || idx >= fit.axis.count || std::abs(v - axis.value(idx)) > tolerance) {
            fit.offRows += ids.rows[k];
            continue;
        }
        fit.indexOf[k] = idx;
        onRows += ids.rows[k];
        double& written = fit.axis.written[static_cast<std::size_t>(idx)];
        if (std::isnan(written))
            written = v;
    }
    if (fit.offRows * 5 > onRows)
        fit.problem = "its rows do not lie on it";
    for (std::int64_t i = 0; i < fit.axis.count; ++i) {
        double& written = fit.axis.written[static_cast<std::size_t>(i)];
        if (std::isnan(written))
            written = axis.value(i);
    }
    return fit;
}

bool fail(DiagramOutcome& outcome, std::string message) {
    outcome.error = std::move(message);
    return false;
}

// A family of columns the diagram compares at each point: the molalities (m_) of the species,
// or the saturation indices (si_) of the minerals.
struct Family {
    const char* prefix;
    const char* none;   // why the family is needed, after "has no m_ columns"
    const char* plural; // what the keys are, in words
};
constexpr std::size_t kMaxKeys = 32000; // the compared columns' indices fit an int16_t
constexpr Family kSpecies{
    "m_",
    " (molalities) to find the predominant species among. Write them with -molalities in "
    "SELECTED_OUTPUT, or show one column as a map.",
    "species"};
constexpr Family kMinerals{"si_",
                           " (saturation indices) to draw mineral fields from. Write them with "
                           "-saturation_indices in SELECTED_OUTPUT.",
                           "minerals"};

// The keys of a family that the diagram compares: every column of it with all, then the columns
// named (by key, or by name after the prefix), each once. False with the reason in the outcome.
bool resolveFamily(const Heading& h, const std::string& fileName, const Family& family, bool all,
                   const std::vector<std::string>& names, std::vector<std::string>& keys,
                   DiagramOutcome& outcome) {
    if (all) {
        for (const std::string& key : h.keys) {
            if (startsWith(key, family.prefix))
                keys.push_back(key);
        }
        if (keys.empty())
            return fail(outcome, "The file " + fileName + " has no " + family.prefix + " columns" +
                                     family.none);
    }
    for (const std::string& name : names) {
        const auto key = resolve(h, name, family.prefix);
        if (!key)
            return fail(outcome, "The file " + fileName + " has no column " + quote(name) +
                                     ". Its " + family.prefix +
                                     " columns are: " + columnList(h, family.prefix) + ".");
        if (std::find(keys.begin(), keys.end(), *key) == keys.end())
            keys.push_back(*key);
    }
    if (keys.size() > kMaxKeys)
        return fail(outcome, "The file " + fileName + " gives " + std::to_string(keys.size()) +
                                 " " + family.plural + " to compare (" + family.prefix +
                                 " columns); a diagram compares at most " +
                                 std::to_string(kMaxKeys) + ". Choose fewer.");
    return true;
}

// Resolving the columns: what to read, by the keys of the first heading (d.heading): how the
// rows are placed, the map's columns and the minerals'.
bool resolveColumns(const DiagramRequest& request, Diagram& d, DiagramOutcome& outcome) {
    using Map = DiagramRequest::Map;
    const Heading& first = d.heading;
    const std::string fileName = quotePath(d.path);
    if (!(first.find("pH") && first.find("pe"))) {
        if (!first.find("soln"))
            return fail(outcome,
                        "The file " + fileName +
                            " has no pH and pe columns to place its rows by, and no soln column "
                            "either. Write the selected output with -pH true and -pe true.");
        if (!request.solutionGrid && !request.grid)
            return fail(outcome,
                        "The file " + fileName +
                            " has no pH and pe columns: its rows are placed by their solution "
                            "numbers, which needs the grid they were made on.");
        d.bySolution = true;
    }
    switch (request.map) {
    case Map::Predominance:
        if (!resolveFamily(first, fileName, kSpecies, request.species.empty(), request.species,
                           d.fieldKeys, outcome))
            return false;
        break;
    case Map::Column: {
        const auto key = resolve(first, request.column, nullptr);
        if (!key)
            return fail(outcome, "The file " + fileName + " has no column " +
                                     quote(request.column) +
                                     ". Its columns are: " + columnList(first, "") + ".");
        d.valueKey = *key;
        d.scale =
            request.scale.value_or(startsWith(d.valueKey, "m_") ? Scale::Log10 : Scale::Linear);
        break;
    }
    }
    bool allMinerals = request.allMinerals;
    if (request.mineralsWhereKnown && request.minerals.empty()) {
        const bool any = std::any_of(first.keys.begin(), first.keys.end(),
                                     [](const std::string& k) { return startsWith(k, "si_"); });
        allMinerals = any && !request.databasePath.empty();
        if (any && request.databasePath.empty())
            d.notes.push_back("The results give saturation indices, but the minerals' fields need "
                              "their formulas from the PHREEQC database, and none is known: they "
                              "are left out. " +
                              request.databaseHint);
    }
    if (!resolveFamily(first, fileName, kMinerals, allMinerals, request.minerals, d.mineralKeys,
                       outcome))
        return false;
    d.mineralWords = (d.mineralKeys.size() + 63) / 64;
    return true;
}

// The element that every formula holds, H, O and the electron left out; where they share several,
// the one written first in the first formula (Fe in FeCO3). Empty when they share none or a
// formula cannot be read.
std::string sharedElement(const std::vector<std::string>& formulas) {
    std::optional<std::map<std::string, double>> shared;
    for (const std::string& formula : formulas) {
        const auto atoms = formulaAtoms(formula);
        if (!atoms)
            return {};
        if (!shared) {
            shared = *atoms;
            for (const char* skip : {"H", "O", "e"})
                shared->erase(skip);
            continue;
        }
        std::erase_if(*shared, [&](const auto& entry) { return !atoms->count(entry.first); });
    }
    if (!shared || shared->empty())
        return {};
    std::string best;
    std::size_t bestAt = std::string::npos;
    for (const auto& [element, n] : *shared) {
        // The element's place in the formula: an upper-case letter not followed by more of its
        // name's lower-case letters.
        for (std::size_t at = formulas.front().find(element); at != std::string::npos;
             at = formulas.front().find(element, at + 1)) {
            const std::size_t end = at + element.size();
            if (end < formulas.front().size() &&
                std::islower(static_cast<unsigned char>(formulas.front()[end])))
                continue;
            if (at < bestAt) {
                bestAt = at;
                best = element;
            }
            break;
        }
    }
    return best.empty() ? shared->begin()->first : best;
}

// Weighing the species: the diagram's element (named, or the one the species share), and each
// species' atoms of it from its name. Species without the element leave the map, with a note;
// without an element every species counts once, as its molality.
bool weighSpecies(const DiagramRequest& request, Diagram& d, DiagramOutcome& outcome) {
    using Map = DiagramRequest::Map;
    d.database = request.databasePath;
    d.solutionTotals = request.solutionTotals;
    d.solutionUnits = request.solutionUnits;
    if (!request.element.empty()) {
        const auto atoms = formulaAtoms(request.element);
        if (!atoms || atoms->size() != 1 || atoms->begin()->first != request.element ||
            atoms->begin()->second != 1.0 || request.element == "e")
            return fail(outcome, "The element " + quote(request.element) +
                                     " is no element as PHREEQC writes one (Fe, Mn, C).");
        d.element = request.element;
    }
    switch (d.map) {
    case Map::Predominance: {
        std::vector<std::string> formulas;
        for (const std::string& key : d.fieldKeys)
            formulas.push_back(labelOf(key));
        if (d.element.empty())
            d.element = sharedElement(formulas);
        if (d.element.empty()) {
            d.fieldAtoms.assign(d.fieldKeys.size(), 1.0);
            if (d.fieldKeys.size() > 1)
                d.notes.push_back("The species share no element: each counts as its molality. "
                                  "Name the element of the diagram to count its atoms.");
            break;
        }
        std::vector<std::string> keys, without;
        for (std::size_t k = 0; k < d.fieldKeys.size(); ++k) {
            const auto n = atomsOf(formulas[k], d.element);
            if (n && *n == 0.0) {
                without.push_back(formulas[k]);
                continue;
            }
            if (!n)
                d.notes.push_back("The column " + quote(d.fieldKeys[k]) +
                                  " is named by no formula: it counts as its molality.");
            keys.push_back(d.fieldKeys[k]);
            d.fieldAtoms.push_back(n.value_or(1.0));
        }
        if (keys.empty())
            return fail(outcome, "None of the species holds the element " + d.element +
                                     ": choose species of " + d.element + " or another element.");
        if (!without.empty()) {
            std::string names;
            for (const std::string& name : without)
                names += (names.empty() ? "" : ", ") + name;
            d.notes.push_back("The species " + names + (without.size() == 1 ? " holds" : " hold") +
                              " no " + d.element + " and " + (without.size() == 1 ? "is" : "are") +
                              " left out of the map.");
        }
        d.fieldKeys = std::move(keys);
        break;
    }
    case Map::Column:
        if (d.element.empty() && startsWith(d.valueKey, "m_"))
            d.element = sharedElement({labelOf(d.valueKey)});
        break;
    }
    return true;
}

// Counting the minerals' atoms: each mineral's formula from the PHASES of the database, and its
// atoms of the diagram's element (found from the formulas when the species gave none).
bool countMineralAtoms(const DiagramRequest& request, Diagram& d, DiagramOutcome& outcome) {
    if (d.mineralKeys.empty())
        return true;
    const std::string why =
        "Mineral fields are chosen by their saturation index per atom of the diagram's element, "
        "counted in the minerals' formulas in the PHREEQC database";
    if (request.databasePath.empty())
        return fail(outcome, why + ", and no database is known. " + request.databaseHint);
    DatabaseRead read = readThermoDatabase(request.databasePath);
    if (!read.database)
        return fail(outcome, why + ". " + read.error + " " + request.databaseHint);
    const ThermoDatabase& db = *read.database;
    for (const std::string& key : d.mineralKeys) {
        const Phase* phase = db.phase(labelOf(key));
        if (!phase)
            return fail(outcome, "The database " + quotePath(request.databasePath) +
                                     " has no phase " + quote(labelOf(key)) + " (the column " +
                                     quote(key) +
                                     "): give the database the results were made with.");
        d.mineralFormulas.push_back(phase->formula);
    }
    // A formula that cannot be read says nothing of its atoms: that mineral is left out, never
    // counted as holding none of the element.
    std::vector<std::string> keys, formulas;
    for (std::size_t m = 0; m < d.mineralKeys.size(); ++m) {
        if (formulaAtoms(d.mineralFormulas[m])) {
            keys.push_back(d.mineralKeys[m]);
            formulas.push_back(d.mineralFormulas[m]);
            continue;
        }
        d.notes.push_back("The mineral " + labelOf(d.mineralKeys[m]) +
                          " is left out: its formula " + quote(d.mineralFormulas[m]) + " in " +
                          quotePath(request.databasePath) +
                          " cannot be read, so its atoms of the diagram's element are unknown.");
    }
    d.mineralKeys = std::move(keys);
    d.mineralFormulas = std::move(formulas);
    d.mineralWords = (d.mineralKeys.size() + 63) / 64;
    if (d.mineralKeys.empty())
        return true;
    if (d.element.empty())
        d.element = sharedElement(d.mineralFormulas);
    if (d.element.empty())
        return fail(outcome, why + ", and neither the species nor the minerals share an element. "
                                   "Name the element of the diagram.");
    for (const std::string& formula : d.mineralFormulas)
        d.mineralAtoms.push_back(atomsOf(formula, d.element).value_or(0.0));
    for (std::size_t m = 0; m < d.mineralKeys.size(); ++m) {
        if (d.mineralAtoms[m] == 0.0)
            d.notes.push_back("The mineral " + labelOf(d.mineralKeys[m]) + " (" +
                              d.mineralFormulas[m] + ") holds no " + d.element +
                              ": it is listed where saturated but has no field.");
    }
    return true;
}

// Where a heading holds the columns the diagram reads.
Layout layoutOf(const Heading& h, const Diagram& d) {
    using Map = DiagramRequest::Map;
    Layout l;
    auto need = [&](const std::string& key, std::size_t& at) {
        if (const auto i = h.find(key)) {
            at = *i;
            return true;
        }
        if (l.missing.empty())
            l.missing = key;
        return false;
    };
    bool ok = d.bySolution ? need("soln", l.soln) : (need("pH", l.pH) && need("pe", l.pe));
    if (const auto t = h.find("temp"))
        l.temp = *t;
    if (const auto m = h.find("mu"))
        l.mu = *m;
    if (!d.element.empty()) {
        if (const auto t = h.find(d.element))
            l.total = *t;
    }
    switch (d.map) {
    case Map::Predominance:
        for (const std::string& key : d.fieldKeys)
            ok = need(key, l.species.emplace_back()) && ok;
        break;
    case Map::Column:
        ok = need(d.valueKey, l.column) && ok;
        break;
    }
    for (const std::string& key : d.mineralKeys)
        ok = need(key, l.minerals.emplace_back()) && ok;
    l.usable = ok;
    for (const std::size_t at : {l.pH, l.pe, l.soln, l.temp, l.total, l.mu})
        if (at != kNone)
            l.fields = std::max(l.fields, at + 1);
    for (const auto* columns : {&l.species, &l.minerals})
        for (const std::size_t at : *columns)
            if (at != kNone)
                l.fields = std::max(l.fields, at + 1);
    return l;
}

// The rows read, as compact arrays: where each lies and what the map needs of it.
struct Rows {
    // Rows placed by pH and pe: their values' ids.
    ValueIds pHIds, peIds;
    std::vector<std::uint32_t> pH, pe;
    // Rows placed by solution number: the number, one the grid writes inside its band.
    std::vector<std::int64_t> solution;
    std::vector<std::int16_t> field;      // predominance: the species, -1 for none
    std::vector<double> value;            // the winner's molality, or the column's value
    std::vector<std::int16_t> mineral;    // the mineral field, -1 for none
    std::vector<float> si;                // its saturation index
    std::vector<std::uint64_t> saturated; // mineralWords words per row
    // The largest scores, speciesWidth and mineralWidth per row (see Diagram::speciesScores).
    std::vector<Diagram::Score> speciesScores;
    std::vector<Diagram::Score> mineralScores;
    // The element held by species size (Diagram::held), heldAtoms.size() per row, and each
    // species' size among Diagram::heldAtoms.
    std::vector<float> held;
    std::vector<std::size_t> heldIndex;
    bool hasTemperature = false;    // the first heading has a temp column
    std::vector<float> temperature; // NaN where the row has none
    // The element's total: the lowest and highest of the rows; per species, whether any row holds
    // it above 0.
    double totalMin = kNaN, totalMax = kNaN;
    double muMin = kNaN, muMax = kNaN;
    std::vector<std::uint8_t> speciesSeen;
    // The first heading without the columns needed: its line and the first key it lacks.
    std::int64_t otherHeadingLine = 0;
    std::string otherMissing;
    // The first row with more fields than its heading names: its line, its fields, the heading's.
    std::int64_t longRowLine = 0;
    std::size_t longRowFields = 0;
    std::size_t longRowNames = 0;
    // The same for the first row with fewer fields.
    std::int64_t shortRowLine = 0;
    std::size_t shortRowFields = 0;
    std::size_t shortRowNames = 0;

    std::size_t count(bool bySolution) const { return bySolution ? solution.size() : pH.size(); }
};

// The largest value among some columns of a row, counting only those a test accepts.
struct Largest {
    std::int16_t index = -1; // into the columns; -1 when none is accepted
    double value = 0.0;
};

// The fields of the reader's row as the diagram reads them; a field that is no number where one
// is needed puts the reason, naming the line, into the outcome.
class RowFields {
  public:
    RowFields(const SelectedOutputReader& reader, DiagramOutcome& outcome)
        : reader_(reader), outcome_(outcome) {}

    // A number the row needs (pH, pe, soln).
    std::optional<double> number(std::size_t column, const char* what) const {
        const auto& f = reader_.fields();
        if (column >= f.size()) {
            outcome_.error = lineOf(reader_.line(), reader_.path()) + " ends after " +
                             std::to_string(f.size()) + " fields, before its " + what +
                             " column (field " + std::to_string(column + 1) + " of " +
                             std::to_string(reader_.heading().names.size()) + ").";
            return std::nullopt;
        }
        const FieldNumber n = readField(f[column]);
        if (n.kind != FieldNumber::Kind::Number || !std::isfinite(n.value)) {
            outcome_.error = lineOf(reader_.line(), reader_.path()) + ": " + what + " is " +
                             quote(f[column]) + ", not a number.";
            return std::nullopt;
        }
        return n.value;
    }

    // A value column: missing (NaN) where the row is short, empty or holds PHREEQC's mark for
    // a value it did not compute; text is an error.
    std::optional<double> value(std::size_t column, const std::string& key) const {
        const auto& f = reader_.fields();
        if (column >= f.size())
            return kNaN;
        const FieldNumber n = readField(f[column]);
        if (n.kind == FieldNumber::Kind::Text) {
            outcome_.error = lineOf(reader_.line(), reader_.path()) + ": the column " + quote(key) +
                             " holds " + quote(f[column]) +
                             ", not a number. Choose a column of numbers.";
            return std::nullopt;
        }
        if (n.kind == FieldNumber::Kind::Empty || !std::isfinite(n.value) ||
            n.value == kMissingValue)
            return kNaN;
        return n.value;
    }

    // The value with the largest score among the columns' values that accept takes, the first
    // of equal scores; each value accepted is also told to seen, with its index. A value whose
    // score is NaN is seen but never wins.
    template <typename Accept, typename Seen, typename Score>
    std::optional<Largest> largest(const std::vector<std::size_t>& columns,
                                   const std::vector<std::string>& keys, Accept accept, Seen seen,
                                   Score score) const {
        Largest best;
        double bestScore = 0.0;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const auto v = value(columns[k], keys[k]);
            if (!v)
                return std::nullopt;
            if (!accept(*v))
                continue;
            seen(k);
            const double s = score(k, *v);
            if (!std::isnan(s) && (best.index < 0 || s > bestScore)) {
                best = {static_cast<std::int16_t>(k), *v};
                bestScore = s;
            }
        }
        return best;
    }

    // A number that the row may lack (the temperature, a total): NaN where it has none.
    double optional(std::size_t column) const {
        double v = kNaN;
        if (column < reader_.fields().size()) {
            const FieldNumber n = readField(reader_.fields()[column]);
            if (n.kind == FieldNumber::Kind::Number && std::isfinite(n.value) &&
                n.value != kMissingValue)
                v = n.value;
        }
        return v;
    }
    float temperature(std::size_t column) const { return static_cast<float>(optional(column)); }

  private:
    const SelectedOutputReader& reader_;
    DiagramOutcome& outcome_;
};

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The grid rows without pH and pe columns are placed on by their solution numbers.
const Grid& solutionGridOf(const DiagramRequest& request) {
    return request.grid ? *request.grid : *request.solutionGrid;
}

// Whether the grid writes a solution of this number inside its band.
bool writesSolution(const Grid& grid, double soln) {
    if (!(soln == std::floor(soln) && soln >= 1 && soln <= double(grid.points())))
        return false;
    const auto s = static_cast<std::int64_t>(soln);
    if (grid.segments)
        return indexOfSolution(grid, s).column >= 0;
    const std::int64_t column = (s - 1) % grid.pH.count();
    const RowSpan span = rowSpan(grid, (s - 1) / grid.pH.count());
    return column >= span.first && column <= span.last;
}

// The grid in words, with the solutions it writes: "pH 0 to 14 by 1 and pe -20 to 20 by 2
// (solutions 1 to 231, 188 of them inside its band)".
std::string gridWords(const Grid& grid) {
    const auto axis = [](const char* name, const Axis& a) {
        char buf[128];
        const double step = double(a.scaledStep()) / std::pow(10.0, a.scale());
        std::snprintf(buf, sizeof buf, "%s %.15g to %.15g by %.15g", name, a.first(), a.last(),
                      step);
        return std::string(buf);
    };
    std::int64_t admitted = 0;
    for (std::int64_t row = 0; row < gridRows(grid); ++row)
        admitted += rowSpan(grid, row).admitted();
    return axis("pH", grid.pH) + " and " + axis("pe", grid.pe) + " (solutions 1 to " +
           groupedCount(grid.points()) + ", " + groupedCount(admitted) +
           " of them inside its band)";
}

// Reads the position of the row the reader stands on into rows: its solution number, which must
// be one the grid writes inside its band, or the ids of its pH and pe values.
bool readPosition(const SelectedOutputReader& reader, const RowFields& fields, const Layout& layout,
                  const Diagram& d, const DiagramRequest& request, Rows& rows,
                  DiagramOutcome& outcome) {
    if (d.bySolution) {
        const auto soln = fields.number(layout.soln, "soln");
        if (!soln)
            return false;
        const Grid& grid = solutionGridOf(request);
        if (!writesSolution(grid, *soln))
            return fail(outcome,
                        lineOf(reader.line(), reader.path()) + ": solution " +
                            trimmed(reader.fields()[layout.soln]) +
                            " is not one the grid writes inside its band, the grid of " +
                            gridWords(grid) +
                            ". The file has no pH and pe columns, so its rows are placed by their "
                            "solution numbers, which must be those of the grid they were made "
                            "on: draw the results beside their run folder, or give the ranges "
                            "they were made with, or write them with -pH true and -pe true in "
                            "SELECTED_OUTPUT.");
        rows.solution.push_back(static_cast<std::int64_t>(*soln));
        return true;
    }
    const auto pH = fields.number(layout.pH, "pH");
    const auto pe = pH ? fields.number(layout.pe, "pe") : std::nullopt;
    if (!pe)
        return false;
    rows.pH.push_back(rows.pHIds.id(*pH == 0 ? 0.0 : *pH));
    rows.pe.push_back(rows.peIds.id(*pe == 0 ? 0.0 : *pe));
    if (rows.pHIds.size() > kMaxAxisValues || rows.peIds.size() > kMaxAxisValues)
        return fail(outcome, "The file " + quotePath(d.path) + " holds more than " +
                                 std::to_string(kMaxAxisValues) + " different " +
                                 (rows.pHIds.size() > kMaxAxisValues ? "pH" : "pe") +
                                 " values by line " + std::to_string(reader.line()) +
                                 ": that is no grid a diagram can show.");
    return true;
}

// Puts a score among the largest (width of them at top, largest first); NaN is left out.
void keepTop(Diagram::Score* top, std::size_t width, std::size_t key, double score) {
    if (std::isnan(score) || width == 0)
        return;
    const auto v = static_cast<float>(score);
    std::size_t k = width;
    while (k > 0 && (top[k - 1].key < 0 || top[k - 1].value < v))
        --k;
    if (k == width)
        return;
    for (std::size_t m = width - 1; m > k; --m)
        top[m] = top[m - 1];
    top[k] = {static_cast<std::int16_t>(key), v};
}

// Reads what the map and the minerals need of the row the reader stands on into rows.
bool readValues(const RowFields& fields, const Layout& layout, const Diagram& d, Rows& rows) {
    using Map = DiagramRequest::Map;
    switch (d.map) {
    case Map::Predominance: {
        // An absent species is 0 and never predominates; a species weighs its molality times
        // its atoms of the element.
        const std::size_t at = rows.speciesScores.size();
        rows.speciesScores.resize(at + d.speciesWidth);
        rows.held.resize(rows.held.size() + d.heldAtoms.size(), 0.0f);
        const auto best = fields.largest(
            layout.species, d.fieldKeys, [](double m) { return m > 0.0; },
            [&](std::size_t k) { rows.speciesSeen[k] = 1; },
            [&](std::size_t k, double m) {
                const double weighed = m * d.fieldAtoms[k];
                keepTop(rows.speciesScores.data() + at, d.speciesWidth, k, std::log10(weighed));
                rows.held[rows.held.size() - d.heldAtoms.size() + rows.heldIndex[k]] +=
                    static_cast<float>(weighed);
                return weighed;
            });
        if (!best)
            return false;
        rows.field.push_back(best->index);
        rows.value.push_back(best->index >= 0 ? best->value : kNaN);
        break;
    }
    case Map::Column: {
        const auto v = fields.value(layout.column, d.valueKey);
        if (!v)
            return false;
        rows.value.push_back(*v);
        break;
    }
    }
    if (!d.mineralKeys.empty()) {
        const std::size_t words = rows.saturated.size();
        rows.saturated.resize(words + d.mineralWords, 0);
        const std::size_t at = rows.mineralScores.size();
        rows.mineralScores.resize(at + d.mineralWidth);
        // The stable mineral: the largest saturation index per atom of the element, of the
        // saturated minerals that hold it. Every mineral that holds it is scored, also where
        // undersaturated: its field's edge against the species is where its score reaches 0.
        const auto best = fields.largest(
            layout.minerals, d.mineralKeys, [](double si) { return !std::isnan(si); },
            [](std::size_t) {},
            [&](std::size_t m, double si) {
                const double perAtom = d.mineralAtoms[m] > 0.0 ? si / d.mineralAtoms[m] : kNaN;
                keepTop(rows.mineralScores.data() + at, d.mineralWidth, m, perAtom);
                if (si < 0.0)
                    return kNaN;
                rows.saturated[words + m / 64] |= std::uint64_t{1} << (m % 64);
                return perAtom;
            });
        if (!best)
            return false;
        rows.mineral.push_back(best->index);
        rows.si.push_back(static_cast<float>(best->index >= 0 ? best->value : kNaN));
    }
    return true;
}

// Reading the rows: every row under a heading with the columns needed, found where the layout
// of its heading says; rows under other headings are counted and left out.
bool readRows(SelectedOutputReader& reader, const DiagramRequest& request,
              const ReadProgress& progress, Diagram& d, Rows& rows, DiagramOutcome& outcome) {
    using Event = SelectedOutputReader::Event;
    const std::string fileName = quotePath(d.path);
    Layout layout = layoutOf(d.heading, d);
    rows.hasTemperature = layout.temp != kNone;
    // How many scores each row keeps: all where the rows the file can hold (a field takes at
    // least 2 bytes) keep them in kScoreBudget, else fewer, at least Diagram::kMinScores.
    const std::uint64_t mostRows =
        reader.size() / (2 * std::max<std::size_t>(d.heading.names.size(), 1)) + 1;
    const std::size_t families = (d.fieldKeys.empty() ? 0 : 1) + (d.mineralKeys.empty() ? 0 : 1);
    const std::size_t affordable =
        families == 0
            ? 0
            : static_cast<std::size_t>(kScoreBudget / sizeof(Diagram::Score) / families / mostRows);
    const auto width = [&](std::size_t keys) {
        return request.fieldsOnly ? 0 : std::min(keys, std::max(Diagram::kMinScores, affordable));
    };
    d.speciesWidth = width(d.fieldKeys.size());
    d.mineralWidth = width(d.mineralKeys.size());
    rows.speciesSeen.assign(d.fieldKeys.size(), 0);
    if (showsFields(d.map)) {
        d.heldAtoms = {1.0};
        for (const double n : d.fieldAtoms) {
            const auto at = std::find(d.heldAtoms.begin(), d.heldAtoms.end(), n);
            rows.heldIndex.push_back(static_cast<std::size_t>(at - d.heldAtoms.begin()));
            if (at == d.heldAtoms.end())
                d.heldAtoms.push_back(n);
        }
    }
    const RowFields fields(reader, outcome);
    std::uint64_t nextReport = 0;
    for (;;) {
        if (progress && reader.bytesRead() >= nextReport) {
            nextReport = reader.bytesRead() + (4u << 20);
            if (!progress(reader.bytesRead(), reader.size())) {
                outcome.cancelled = true;
                return fail(outcome, "Reading " + fileName + " was cancelled.");
            }
        }
        const Event event = reader.next();
        if (event == Event::End)
            break;
        if (event == Event::Error)
            return fail(outcome, reader.error());
        if (event == Event::Heading) {
            layout = layoutOf(reader.heading(), d);
            if (!layout.usable && rows.otherHeadingLine == 0) {
                rows.otherHeadingLine = reader.heading().line;
                rows.otherMissing = layout.missing;
            }
            continue;
        }
        ++d.rows;
        if (!layout.usable) {
            ++d.otherSections;
            continue;
        }
        // A row cut short holds only some of its values: drawn, it would show the species or
        // minerals left as though the others were absent.
        if (reader.fields().size() < layout.fields) {
            if (d.shortRows++ == 0) {
                rows.shortRowLine = reader.line();
                rows.shortRowFields = reader.fields().size();
                rows.shortRowNames = reader.heading().names.size();
            }
            continue;
        }
        if (reader.fields().size() > reader.heading().names.size() && d.longRows++ == 0) {
            rows.longRowLine = reader.line();
            rows.longRowFields = reader.fields().size();
            rows.longRowNames = reader.heading().names.size();
        }
        if (!readPosition(reader, fields, layout, d, request, rows, outcome))
            return false;
        if (rows.hasTemperature)
            rows.temperature.push_back(fields.temperature(layout.temp));
        const double total = layout.total != kNone ? fields.optional(layout.total) : kNaN;
        if (!std::isnan(total)) {
            rows.totalMin = std::isnan(rows.totalMin) ? total : std::min(rows.totalMin, total);
            rows.totalMax = std::isnan(rows.totalMax) ? total : std::max(rows.totalMax, total);
        }
        if (layout.mu != kNone) {
            const double mu = fields.optional(layout.mu);
            if (!std::isnan(mu)) {
                rows.muMin = std::isnan(rows.muMin) ? mu : std::min(rows.muMin, mu);
                rows.muMax = std::isnan(rows.muMax) ? mu : std::max(rows.muMax, mu);
            }
        }
        if (!readValues(fields, layout, d, rows))
            return false;
        // The part of the total that no species column holds counts as held by one atom.
        if (!d.heldAtoms.empty() && total > 0.0) {
            float* held = rows.held.data() + rows.held.size() - d.heldAtoms.size();
            const double listed = std::accumulate(held, held + d.heldAtoms.size(), 0.0);
            held[0] += static_cast<float>(std::max(0.0, total - listed));
        }
    }
    if (progress && !progress(reader.bytesRead(), reader.size())) {
        outcome.cancelled = true;
        return fail(outcome, "Reading " + fileName + " was cancelled.");
    }
    if (rows.count(d.bySolution) == 0)
        return fail(
            outcome,
            "The file " + fileName + " holds no rows" +
                (d.otherSections > 0 ? " under a heading with the columns the map needs" : "") +
                (d.shortRows > 0 ? " with all the fields the map reads (the first row, line " +
                                       std::to_string(rows.shortRowLine) + ", ends after " +
                                       std::to_string(rows.shortRowFields) + " of its " +
                                       std::to_string(rows.shortRowNames) + " fields)"
                                 : "") +
                ": there is nothing to draw.");
    return true;
}

// The bytes that placeRows() takes for each point of the grid: its arrays, as the map and the
// minerals need them.
std::int64_t bytesPerPoint(const Diagram& d, bool temperature) {
    return bytesPerPoint(d.map, static_cast<std::int64_t>(d.speciesWidth),
                         static_cast<std::int64_t>(d.heldAtoms.size()), !d.mineralKeys.empty(),
                         static_cast<std::int64_t>(d.mineralWords),
                         static_cast<std::int64_t>(d.mineralWidth), temperature);
}

// Whether the grid's arrays fit kGridBudget; else false with the figures in the outcome. what
// says where the grid comes from, hint what to change.
bool gridFits(const Diagram& d, const Rows& rows, const std::string& what, const std::string& hint,
              DiagramOutcome& outcome) {
    const std::int64_t perPoint = bytesPerPoint(d, rows.hasTemperature);
    if (d.pH.count <= kGridBudget / perPoint / d.pe.count)
        return true;
    const double bytes = double(d.pH.count) * double(d.pe.count) * double(perPoint);
    return fail(outcome, what + " of " + groupedCount(d.pH.count) + " pH by " +
                             groupedCount(d.pe.count) + " pe values: its " +
                             groupedCount(d.pH.count * d.pe.count) + " points would take " +
                             sizeText(static_cast<std::uint64_t>(bytes)) + " (" +
                             std::to_string(perPoint) + " bytes a point), more than the " +
                             sizeText(kGridBudget) + " a diagram may take. " + hint);
}

// Laying out the grid: the grid the rows were made on (by solution number) or the one their pH
// and pe values lie on, and each row's point on it (-1 off it). Nothing on the grid is an error.
bool layOutGrid(const DiagramRequest& request, Rows& rows, Diagram& d,
                std::vector<std::int64_t>& pointOf, DiagramOutcome& outcome) {
    const std::string fileName = quotePath(d.path);
    const std::size_t count = rows.count(d.bySolution);
    pointOf.assign(count, -1);
    if (request.grid)
        d.gridBand = request.grid->band;
    if (d.bySolution) {
        const Grid& g = solutionGridOf(request);
        d.pH.first = g.pH.first();
        d.pH.count = g.pH.count();
        d.pH.step = d.pH.count > 1 ? (g.pH.last() - g.pH.first()) / double(d.pH.count - 1) : 0;
        d.pe.first = g.pe.first();
        d.pe.count = g.pe.count();
        d.pe.step = d.pe.count > 1 ? (g.pe.last() - g.pe.first()) / double(d.pe.count - 1) : 0;
        if (!gridFits(d, rows, "The rows of " + fileName + " are placed on the range options' grid",
                      "Choose the ranges the results were made with.", outcome))
            return false;
        d.pH.written.resize(static_cast<std::size_t>(d.pH.count));
        for (std::int64_t i = 0; i < d.pH.count; ++i)
            d.pH.written[static_cast<std::size_t>(i)] = g.pH.value(i);
        d.pe.written.resize(static_cast<std::size_t>(d.pe.count));
        for (std::int64_t j = 0; j < d.pe.count; ++j)
            d.pe.written[static_cast<std::size_t>(j)] = g.pe.value(j);
        // Every number is one the grid writes (readPosition).
        for (std::size_t r = 0; r < count; ++r)
            pointOf[r] = rows.solution[r] - 1;
        return true;
    }
    AxisFit x, y;
    if (request.grid) {
        // The grid the results were computed on, whole: also its rows and columns without rows.
        x = fitToGrid(rows.pHIds, request.grid->pH);
        y = fitToGrid(rows.peIds, request.grid->pe);
        if (!x.problem.empty() || !y.problem.empty()) {
            d.notes.push_back("The rows do not lie on the grid they were computed on (the run "
                              "folder's or the range options'); the diagram shows the grid the "
                              "rows form.");
            d.gridBand.reset();
        }
    }
    if (!request.grid || !d.gridBand) {
        x = fitAxis(rows.pHIds, "pH");
        y = fitAxis(rows.peIds, "pe");
    }
    for (const AxisFit* f : {&x, &y}) {
        if (!f->problem.empty())
            return fail(outcome,
                        "The rows of " + fileName + " lie on no pe-pH grid: " + f->problem + ".");
    }
    d.pH = std::move(x.axis);
    d.pe = std::move(y.axis);
    if (!gridFits(d, rows, "The rows of " + fileName + " lie on a grid",
                  "Its " + countText(static_cast<std::int64_t>(count), "row", "rows") +
                      " fill too little of it to be the rows of one pe-pH grid.",
                  outcome))
        return false;
    for (std::size_t r = 0; r < count; ++r) {
        const std::int64_t i = x.indexOf[rows.pH[r]];
        const std::int64_t j = y.indexOf[rows.pe[r]];
        if (i < 0 || j < 0)
            ++d.offGrid;
        else
            pointOf[r] = d.index(i, j);
    }
    if (d.offGrid == static_cast<std::int64_t>(count))
        return fail(outcome, "None of the rows of " + fileName +
                                 " lies on the grid: there is nothing to draw.");
    std::vector<std::uint32_t>().swap(rows.pH);
    std::vector<std::uint32_t>().swap(rows.pe);
    return true;
}

// The temperatures of the rows placed.
struct TemperatureRange {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
};

// Placing the rows: every row onto its point; the first row at a point keeps it.
TemperatureRange placeRows(const Rows& rows, const std::vector<std::int64_t>& pointOf, Diagram& d) {
    using Map = DiagramRequest::Map;
    const bool minerals = !d.mineralKeys.empty();
    const auto points = static_cast<std::size_t>(d.points());
    d.present.assign(points, 0);
    switch (d.map) {
    case Map::Predominance:
        d.field.assign(points, -1);
        d.speciesScores.assign(points * d.speciesWidth, {});
        d.held.assign(points * d.heldAtoms.size(), 0.0f);
        break;
    case Map::Column:
        break;
    }
    d.value.assign(points, kNaN);
    if (minerals) {
        d.mineral.assign(points, -1);
        d.mineralSI.assign(points, kNaN);
        d.saturated.assign(points * d.mineralWords, 0);
        d.mineralScores.assign(points * d.mineralWidth, {});
    }
    const auto copyScores = [](const std::vector<Diagram::Score>& from, std::size_t r,
                               std::vector<Diagram::Score>& to, std::size_t q, std::size_t width) {
        std::copy_n(from.begin() + static_cast<long>(r * width), width,
                    to.begin() + static_cast<long>(q * width));
    };
    if (rows.hasTemperature)
        d.temperature.assign(points, std::numeric_limits<float>::quiet_NaN());
    TemperatureRange t;
    double tSum = 0;
    std::int64_t tCount = 0;
    for (std::size_t r = 0; r < pointOf.size(); ++r) {
        const std::int64_t p = pointOf[r];
        if (p < 0)
            continue;
        const auto q = static_cast<std::size_t>(p);
        if (d.present[q]) {
            ++d.duplicates;
            continue;
        }
        ++d.placed;
        d.present[q] = 1;
        d.value[q] = rows.value[r];
        switch (d.map) {
        case Map::Predominance:
            d.field[q] = rows.field[r];
            copyScores(rows.speciesScores, r, d.speciesScores, q, d.speciesWidth);
            std::copy_n(rows.held.begin() + static_cast<long>(r * d.heldAtoms.size()),
                        d.heldAtoms.size(),
                        d.held.begin() + static_cast<long>(q * d.heldAtoms.size()));
            break;
        case Map::Column:
            break;
        }
        if (minerals) {
            d.mineral[q] = rows.mineral[r];
            d.mineralSI[q] = rows.si[r];
            copyScores(rows.mineralScores, r, d.mineralScores, q, d.mineralWidth);
            std::copy_n(rows.saturated.begin() + static_cast<long>(r * d.mineralWords),
                        d.mineralWords,
                        d.saturated.begin() + static_cast<long>(q * d.mineralWords));
        }
        if (rows.hasTemperature) {
            const float rowT = rows.temperature[r];
            d.temperature[q] = rowT;
            if (std::isfinite(rowT)) {
                t.min = std::min<double>(t.min, rowT);
                t.max = std::max<double>(t.max, rowT);
                tSum += rowT;
                ++tCount;
            }
        }
    }
    if (tCount > 0) {
        d.temperatureVaries = t.max - t.min > 1e-6;
        d.axisTemperature = d.temperatureVaries ? tSum / static_cast<double>(tCount) : t.min;
    }
    return t;
}

// Gathering the notes: what reading left out, and a temperature that varies, told in words.
void gatherNotes(const Rows& rows, const TemperatureRange& t, Diagram& d) {
    d.totalMin = rows.totalMin;
    d.totalMax = rows.totalMax;
    d.muMin = rows.muMin;
    d.muMax = rows.muMax;
    for (std::size_t k = 0; k < d.fieldKeys.size(); ++k) {
        if (rows.speciesSeen[k])
            continue;
        d.emptySpecies.push_back(labelOf(d.fieldKeys[k]));
        d.notes.push_back("The species " + labelOf(d.fieldKeys[k]) + " (column " +
                          quote(d.fieldKeys[k]) +
                          ") is 0 in every row: it is absent here and has no field.");
    }
    if (d.offGrid > 0)
        d.notes.push_back(countText(d.offGrid, "row lies", "rows lie") +
                          " off the grid that the other rows form" +
                          " (rows of other simulations?) and " + (d.offGrid == 1 ? "is" : "are") +
                          " left out.");
    if (d.duplicates > 0)
        d.notes.push_back(countText(d.duplicates, "row falls", "rows fall") +
                          " on a point that an earlier row holds and " +
                          (d.duplicates == 1 ? "is" : "are") + " left out.");
    if (d.otherSections > 0)
        d.notes.push_back(countText(d.otherSections, "row stands", "rows stand") +
                          " under a heading without the column " + quote(rows.otherMissing) +
                          " (the first from line " + std::to_string(rows.otherHeadingLine) +
                          ") and " + (d.otherSections == 1 ? "is" : "are") + " left out.");
    if (d.longRows > 0)
        d.notes.push_back(
            countText(d.longRows, "row holds", "rows hold") +
            " more fields than the heading names (the first, line " +
            std::to_string(rows.longRowLine) + ", " + std::to_string(rows.longRowFields) + " of " +
            std::to_string(rows.longRowNames) +
            "): rows run together, as when a file cut short was written on? " +
            (d.longRows == 1 ? "It is" : "They are") + " drawn as read; check the file.");
    if (d.shortRows > 0)
        d.notes.push_back(
            countText(d.shortRows, "row holds", "rows hold") +
            " fewer fields than the heading names and ends before columns the diagram reads "
            "(the first, line " +
            std::to_string(rows.shortRowLine) + ", " + std::to_string(rows.shortRowFields) +
            " of " + std::to_string(rows.shortRowNames) +
            "): cut short, as when writing stopped? " + (d.shortRows == 1 ? "It is" : "They are") +
            " left out, as a row without its values would be drawn wrongly; check the file.");
    if (d.temperatureVaries) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "The temperature varies from %.4g to %.4g degrees; the Eh axis is drawn "
                      "at their mean, %.4g degrees.",
                      t.min, t.max, d.axisTemperature);
        d.notes.emplace_back(text);
    }
}

// The temperature of results whose rows give none: the request's (their run folder's or
// template's), else 25 degrees; the note that tells which, when one does.
std::string chooseTemperature(const DiagramRequest& request, const TemperatureRange& t,
                              Diagram& d) {
    if (t.min <= t.max)
        return {};
    if (request.temperature) {
        d.axisTemperature = *request.temperature;
        return request.temperatureNote;
    }
    d.temperatureAssumed = true;
    return "The results give no temperature (no temp column, and no run folder or template "
           "records one): water's lines and Eh are drawn at 25 \u00B0C. Write it with "
           "-temperature true in SELECTED_OUTPUT" +
           (request.temperatureHint.empty() ? std::string(".") : ", or " + request.temperatureHint);
}

// Placing the failures: each point where PHREEQC did not converge and no row lies.
void placeFailures(const DiagramRequest& request, Diagram& d) {
    if (request.failed.empty())
        return;
    d.failed.assign(static_cast<std::size_t>(d.points()), 0);
    auto index = [](const DiagramAxis& a, double v) -> std::int64_t {
        const double r = a.step > 0 ? (v - a.first) / a.step : v - a.first;
        if (!(std::abs(r) < 1e15))
            return -1;
        const std::int64_t k = std::llround(r);
        return std::abs(r - static_cast<double>(k)) <= 0.25 && k >= 0 && k < a.count ? k : -1;
    };
    std::int64_t off = 0;
    for (const DiagramRequest::Point& p : request.failed) {
        const std::int64_t i = index(d.pH, p.pH), j = index(d.pe, p.pe);
        if (i < 0 || j < 0) {
            ++off;
            continue;
        }
        const auto q = static_cast<std::size_t>(d.index(i, j));
        if (d.present[q] || d.failed[q])
            continue;
        d.failed[q] = 1;
        ++d.failedCount;
    }
    if (off > 0)
        d.notes.push_back(countText(off, "solution that did not converge lies",
                                    "solutions that did not converge lie") +
                          " off the diagram's grid.");
}

// Bilinear interpolation over a cell of corner values c (at (0,0), (1,0), (0,1), (1,1)).
double bilinear(const std::array<double, 4>& c, double u, double v) {
    return (1 - v) * ((1 - u) * c[0] + u * c[1]) + v * ((1 - u) * c[2] + u * c[3]);
}

// The scores of a point inside a cell: of each key that all four corners score, the corners'
// scores interpolated bilinearly, largest first.
void interpolateScores(std::vector<Diagram::Score>& scores, std::size_t kTop,
                       const std::array<std::size_t, 4>& q, double u, double v,
                       std::size_t target) {
    Diagram::Score* out = &scores[target * kTop];
    std::fill_n(out, kTop, Diagram::Score{});
    for (std::size_t k = 0; k < kTop; ++k) {
        const std::int16_t key = scores[q[0] * kTop + k].key;
        if (key < 0)
            break;
        std::array<double, 4> c{};
        bool all = true;
        for (std::size_t n = 0; n < 4 && all; ++n) {
            all = false;
            for (std::size_t m = 0; m < kTop; ++m) {
                const Diagram::Score& s = scores[q[n] * kTop + m];
                if (s.key == key) {
                    c[n] = s.value;
                    all = true;
                    break;
                }
            }
        }
        if (all)
            keepTop(out, kTop, static_cast<std::size_t>(key), bilinear(c, u, v));
    }
}

// Inferring the points of refined results that hold no row: each point of the band without a
// row or a failure takes its field from the smallest cell around it, of 2, 4, ... up to
// 2^refineLevels steps and aligned to multiples of its size, whose four corners hold rows. Where
// they agree in species (and stable mineral, where minerals are read) it takes their field; its
// scores, the winner's molality and the stable mineral's saturation index come from the corners
// bilinearly, and it lies in the minerals saturated at every corner. Where they differ (drawn
// with fewer species or minerals than the run refined by, the run saw no line there) its field
// is the one of the largest interpolated score, and so are its stable mineral and the minerals
// of the element it lies in (a score of at least 0); it is counted as placed from a cell coarser
// than the finest.
void inferFields(const DiagramRequest& request, Diagram& d) {
    using Map = DiagramRequest::Map;
    if (request.refineLevels <= 0 || !d.gridBand)
        return;
    const bool minerals = !d.mineralKeys.empty();
    const bool species = showsFields(d.map);
    const int levels = std::min(request.refineLevels, 30);
    d.inferred.assign(static_cast<std::size_t>(d.points()), 0);
    const auto computed = [&](const std::array<std::size_t, 4>& q) {
        return d.present[q[0]] && d.present[q[1]] && d.present[q[2]] && d.present[q[3]];
    };
    const auto agree = [&](const std::array<std::size_t, 4>& q) {
        for (std::size_t n = 1; n < 4; ++n) {
            if (species && d.field[q[n]] != d.field[q[0]])
                return false;
            if (minerals && d.mineral[q[n]] != d.mineral[q[0]])
                return false;
        }
        return true;
    };
    for (std::int64_t j = 0; j < d.pe.count; ++j) {
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            if (d.statusAt(i, j) != Diagram::Status::NotComputed)
                continue;
            // The smallest cell around the point whose corners were all computed; of two or four
            // of one size (the point on their shared side or corner), one whose corners agree.
            std::optional<std::array<std::size_t, 4>> cell;
            bool agreeing = false;
            double u = 0, v = 0;
            for (int level = 1; level <= levels && !cell; ++level) {
                const std::int64_t size = std::int64_t{1} << level;
                // The cells of this size the point lies in: one, or two where it lies on their
                // shared side, four at their shared corner.
                const std::int64_t xs[] = {i / size * size, i % size == 0 ? i - size : -1};
                const std::int64_t ys[] = {j / size * size, j % size == 0 ? j - size : -1};
                for (const std::int64_t x0 : xs) {
                    for (const std::int64_t y0 : ys) {
                        if (agreeing || x0 < 0 || y0 < 0 || x0 + size >= d.pH.count ||
                            y0 + size >= d.pe.count)
                            continue;
                        const std::array<std::size_t, 4> q{
                            static_cast<std::size_t>(d.index(x0, y0)),
                            static_cast<std::size_t>(d.index(x0 + size, y0)),
                            static_cast<std::size_t>(d.index(x0, y0 + size)),
                            static_cast<std::size_t>(d.index(x0 + size, y0 + size))};
                        if (!computed(q))
                            continue;
                        agreeing = agree(q);
                        if (cell && !agreeing)
                            continue;
                        cell = q;
                        u = double(i - x0) / double(size);
                        v = double(j - y0) / double(size);
                    }
                }
            }
            if (!cell)
                continue;
            const std::array<std::size_t, 4>& q = *cell;
            const auto t = static_cast<std::size_t>(d.index(i, j));
            d.inferred[t] = 1;
            ++d.inferredCount;
            d.coarseInferredCount += !agreeing;
            const auto corners = [&](const auto& values) {
                std::array<double, 4> c{};
                for (std::size_t n = 0; n < 4; ++n)
                    c[n] = values[q[n]];
                return c;
            };
            // The corner nearest the point, for what the interpolated scores leave open.
            const std::size_t nearest = q[(u > 0.5 ? 1 : 0) + (v > 0.5 ? 2 : 0)];
            switch (d.map) {
            case Map::Predominance: {
                interpolateScores(d.speciesScores, d.speciesWidth, q, u, v, t);
                // The element held by each size, log-bilinearly (0 where a corner holds none).
                for (std::size_t n = 0, w = d.heldAtoms.size(); n < w; ++n) {
                    std::array<double, 4> h{};
                    for (std::size_t m = 0; m < 4; ++m)
                        h[m] = std::log10(d.held[q[m] * w + n]);
                    const double logHeld = bilinear(h, u, v);
                    d.held[t * w + n] =
                        std::isfinite(logHeld) ? static_cast<float>(std::pow(10.0, logHeld)) : 0.0f;
                }
                if (agreeing) {
                    d.field[t] = d.field[q[0]];
                    std::array<double, 4> c = corners(d.value);
                    for (double& x : c)
                        x = std::log10(x);
                    d.value[t] = std::pow(10.0, bilinear(c, u, v));
                    break;
                }
                // The corners differ: the species of the largest interpolated score, its
                // molality from that score (log10 of molality times atoms).
                const Diagram::Score& top = d.speciesScores[t * d.speciesWidth];
                if (d.speciesWidth > 0 && top.key >= 0) {
                    d.field[t] = top.key;
                    d.value[t] = std::pow(10.0, double(top.value)) /
                                 d.fieldAtoms[static_cast<std::size_t>(top.key)];
                } else {
                    d.field[t] = d.field[nearest];
                    d.value[t] = d.value[nearest];
                }
                break;
            }
            case Map::Column:
                d.value[t] = bilinear(corners(d.value), u, v);
                break;
            }
            if (minerals) {
                interpolateScores(d.mineralScores, d.mineralWidth, q, u, v, t);
                for (std::size_t w = 0; w < d.mineralWords; ++w) {
                    std::uint64_t bits = ~std::uint64_t{0};
                    for (std::size_t n = 0; n < 4; ++n)
                        bits &= d.saturated[q[n] * d.mineralWords + w];
                    d.saturated[t * d.mineralWords + w] = bits;
                }
                if (agreeing) {
                    d.mineral[t] = d.mineral[q[0]];
                    d.mineralSI[t] = bilinear(corners(d.mineralSI), u, v);
                    continue;
                }
                // The corners differ: the minerals of the element saturated where their
                // interpolated score (saturation index per atom) is at least 0, the stable one
                // the largest of them; those without the element where every corner is.
                d.mineral[t] = -1;
                d.mineralSI[t] = kNaN;
                for (std::size_t m = 0; m < d.mineralKeys.size(); ++m) {
                    if (d.mineralAtoms[m] > 0.0)
                        d.saturated[t * d.mineralWords + m / 64] &= ~(std::uint64_t{1} << (m % 64));
                }
                for (std::size_t k = 0; k < d.mineralWidth; ++k) {
                    const Diagram::Score& s = d.mineralScores[t * d.mineralWidth + k];
                    if (s.key < 0 || s.value < 0.0f)
                        break;
                    const auto m = static_cast<std::size_t>(s.key);
                    d.saturated[t * d.mineralWords + m / 64] |= std::uint64_t{1} << (m % 64);
                    if (k == 0) {
                        d.mineral[t] = s.key;
                        d.mineralSI[t] = double(s.value) * d.mineralAtoms[m];
                    }
                }
            }
        }
    }
    if (d.inferredCount > 0)
        d.notes.push_back(
            countText(d.inferredCount, "point takes its field", "points take their fields") +
            " from the smallest computed cell around each (refined results: \"inferred\" in "
            "the table)." +
            (d.coarseInferredCount == 0
                 ? std::string()
                 : " " + countText(d.coarseInferredCount, "point lies", "points lie") +
                       " in a cell whose corners differ in the fields drawn, which the run did "
                       "not refine (it refined by all its species and minerals): " +
                       (d.coarseInferredCount == 1 ? "its field comes" : "their fields come") +
                       " from the scores interpolated in that cell, coarser than the finest, "
                       "and the lines there are only as fine as it."));
}

// Results whose run is not known (no run folder beside them, no range options) but whose rows,
// with the failures, fill the fixed band of the grid they lie on exactly, and nothing past it:
// the band they were asked for, so that the fields stop at its lines and not half a step short
// of the points outside.
void recogniseBand(const DiagramRequest& request, Diagram& d) {
    if (request.grid || d.gridBand || d.bySolution || d.pH.count < 2 || d.pe.count < 2)
        return;
    bool outside = false;
    for (std::int64_t j = 0; j < d.pe.count; ++j) {
        for (std::int64_t i = 0; i < d.pH.count; ++i) {
            const auto q = static_cast<std::size_t>(d.index(i, j));
            const bool held = d.present[q] || (!d.failed.empty() && d.failed[q]);
            const bool in = inBand(kFixedBand, d.pHAt(i), d.peAt(j));
            if (held != in)
                return;
            outside = outside || !in;
        }
    }
    if (!outside)
        return;
    d.gridBand = kFixedBand;
    d.notes.push_back("The rows fill the fixed band of their grid exactly: it is taken as the "
                      "band they were computed in.");
}

// Water's lines at the diagram's temperature, from the database; a note where there are none.
void drawWaterLines(const DiagramRequest& request, Diagram& d) {
    char celsius[32];
    std::snprintf(celsius, sizeof celsius, "%.4g", d.axisTemperature);
    if (d.axisTemperature > kWaterFitMaxCelsius)
        d.notes.push_back(
            "At " + std::string(celsius) +
            " degrees PHREEQC takes water's dielectric constant and density at 350 degrees, where "
            "their fits end (it warns so), and evaluates the database's log K expressions far "
            "beyond the data they were fitted to: the results and water's lines are "
            "extrapolations there.");
    if (request.database.empty()) {
        d.notes.push_back("Water's stability lines are not drawn: they are computed from a PHREEQC "
                          "database, and none was named. Give it with --database or "
                          "PHREEQC_DATABASE (in the window: PHREEQC > Settings).");
        return;
    }
    const DatabaseRead read = readThermoDatabase(request.database);
    if (!read.database) {
        d.notes.push_back("Water's stability lines are not drawn: " + read.error);
        return;
    }
    if (const std::string refusal =
            temperatureRefusal(*read.database, d.axisTemperature, "The diagram's temperature");
        !refusal.empty()) {
        d.notes.push_back("Water's stability lines are not drawn: " + refusal);
        return;
    }
    const WaterLinesResult lines = waterLines(*read.database, d.axisTemperature);
    if (!lines.lines) {
        d.notes.push_back("Water's stability lines are not drawn at " + std::string(celsius) +
                          " degrees: " + lines.error);
        return;
    }
    d.water = lines.lines;
}

} // namespace

Diagram::Status Diagram::statusAt(std::int64_t i, std::int64_t j) const {
    const auto q = static_cast<std::size_t>(index(i, j));
    if (present[q])
        return Status::Computed;
    if (!inferred.empty() && inferred[q])
        return Status::Inferred;
    if (!failed.empty() && failed[q])
        return Status::DidNotConverge;
    if (gridBand && inBand(*gridBand, pHAt(i), peAt(j)))
        return Status::NotComputed;
    return Status::NotInGrid;
}

std::int64_t Diagram::tablePoints() const {
    std::int64_t n = 0;
    for (std::int64_t j = 0; j < pe.count; ++j)
        for (std::int64_t i = 0; i < pH.count; ++i)
            n += statusAt(i, j) != Status::NotInGrid;
    return n;
}

double Diagram::pHAt(std::int64_t i) const {
    const double w = pH.written.empty() ? kNaN : pH.written[static_cast<std::size_t>(i)];
    return std::isnan(w) ? pH.value(i) : w;
}

double Diagram::peAt(std::int64_t j) const {
    const double w = pe.written.empty() ? kNaN : pe.written[static_cast<std::size_t>(j)];
    return std::isnan(w) ? pe.value(j) : w;
}

std::int64_t diagramGridBudget() {
    return kGridBudget;
}

double ehPerPe(double celsius) {
    constexpr double kGas = 8.314462618;     // J / (mol K)
    constexpr double kFaraday = 96485.33212; // C / mol
    constexpr double kLn10 = 2.302585092994046;
    return kLn10 * kGas * (celsius + 273.15) / kFaraday;
}

double Diagram::temperatureAt(std::size_t point) const {
    return temperature.empty() || std::isnan(temperature[point]) ? axisTemperature
                                                                 : double(temperature[point]);
}

double Diagram::ehAt(std::size_t point, double pe) const {
    return ehPerPe(temperatureAt(point)) * pe;
}

std::string labelOf(const std::string& key) {
    for (std::string_view prefix : {"m_", "si_"}) {
        if (startsWith(key, prefix) && key.size() > prefix.size())
            return key.substr(prefix.size());
    }
    return key;
}

ConditionParts conditionParts(const Diagram& d,
                              const std::function<std::string(double)>& numberText) {
    ConditionParts parts;
    if (!d.element.empty() && !std::isnan(d.drawnTotal))
        parts.drawnFrom =
            "computed from a run at " +
            (std::isnan(d.runTotalMin)
                 ? std::string("another total")
                 : numberText(d.runTotalMin) +
                       (d.runTotalMax > d.runTotalMin ? " to " + numberText(d.runTotalMax) : ""));
    parts.temperature =
        (d.temperatureVaries ? "mean " : "") + numberText(d.axisTemperature) + " \u00B0C";
    if (!d.database.empty()) {
        const std::size_t slash = d.database.find_last_of('/');
        parts.database =
            "database " + (slash == std::string::npos ? d.database : d.database.substr(slash + 1));
    }
    return parts;
}

std::int64_t bytesPerPoint(DiagramRequest::Map map, std::int64_t speciesWidth,
                           std::int64_t heldAtoms, bool minerals, std::int64_t mineralWords,
                           std::int64_t mineralWidth, bool temperature) {
    using Map = DiagramRequest::Map;
    std::int64_t bytes = sizeof(std::uint8_t) + sizeof(double); // present, value
    switch (map) {
    case Map::Predominance: // field, speciesScores, held
        bytes += static_cast<std::int64_t>(sizeof(std::int16_t)) +
                 static_cast<std::int64_t>(sizeof(Diagram::Score)) * speciesWidth +
                 static_cast<std::int64_t>(sizeof(float)) * heldAtoms;
        break;
    case Map::Column:
        break;
    }
    if (minerals) // mineral, mineralSI, saturated, mineralScores
        bytes += static_cast<std::int64_t>(sizeof(std::int16_t) + sizeof(double)) +
                 static_cast<std::int64_t>(sizeof(std::uint64_t)) * mineralWords +
                 static_cast<std::int64_t>(sizeof(Diagram::Score)) * mineralWidth;
    if (temperature)
        bytes += sizeof(float);
    return bytes;
}

std::string conditionsOf(const Diagram& d) {
    std::vector<std::string> parts;
    char buf[160];
    const auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4g", v);
        return std::string(text);
    };
    const ConditionParts common = conditionParts(d, number);
    if (!common.drawnFrom.empty()) {
        std::snprintf(buf, sizeof buf, "%s total %.4g mol/kgw", d.element.c_str(), d.drawnTotal);
        parts.emplace_back(buf);
        parts.push_back(common.drawnFrom);
    } else if (!d.element.empty() && !std::isnan(d.totalMin)) {
        if (d.totalMax > d.totalMin)
            std::snprintf(buf, sizeof buf, "%s total %.4g to %.4g mol/kgw", d.element.c_str(),
                          d.totalMin, d.totalMax);
        else
            std::snprintf(buf, sizeof buf, "%s total %.4g mol/kgw", d.element.c_str(), d.totalMin);
        parts.emplace_back(buf);
    }
    parts.push_back(common.temperature);
    if (!common.database.empty())
        parts.push_back(common.database);
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : ", ") + part;
    return out;
}

Heading readHeading(const std::string& path, std::string& error) {
    SelectedOutputReader reader(path);
    for (;;) {
        switch (reader.next()) {
        case SelectedOutputReader::Event::Heading:
            error.clear();
            return reader.heading();
        case SelectedOutputReader::Event::Error:
            error = reader.error();
            return {};
        case SelectedOutputReader::Event::Row:
        case SelectedOutputReader::Event::End:
            break;
        }
    }
}

DiagramOutcome readDiagram(const std::string& path, const DiagramRequest& request,
                           const ReadProgress& progress) {
    SelectedOutputReader reader(path);
    return readDiagram(reader, request, progress);
}

DiagramOutcome readDiagram(SelectedOutputReader& reader, const DiagramRequest& request,
                           const ReadProgress& progress) {
    DiagramOutcome outcome;
    if (reader.next() == SelectedOutputReader::Event::Error) {
        outcome.error = reader.error();
        return outcome;
    }
    Diagram d;
    d.notes = request.notes;
    d.path = reader.path();
    d.heading = reader.heading();
    d.map = request.map;
    Rows rows;
    std::vector<std::int64_t> pointOf;
    if (!resolveColumns(request, d, outcome) || !weighSpecies(request, d, outcome))
        return outcome;
    const std::string element = d.element;
    if (!countMineralAtoms(request, d, outcome)) {
        // Minerals drawn by default give way to a database that cannot give their formulas.
        if (!request.mineralsWhereKnown || !request.minerals.empty())
            return outcome;
        d.notes.push_back("The minerals' fields are left out: " + outcome.error);
        outcome.error.clear();
        d.mineralKeys.clear();
        d.mineralFormulas.clear();
        d.mineralAtoms.clear();
        d.mineralWords = 0;
        d.element = element;
    }
    if (!readRows(reader, request, progress, d, rows, outcome) ||
        !layOutGrid(request, rows, d, pointOf, outcome))
        return outcome;
    const TemperatureRange temperatures = placeRows(rows, pointOf, d);
    const std::string temperatureNote = chooseTemperature(request, temperatures, d);
    placeFailures(request, d);
    inferFields(request, d);
    gatherNotes(rows, temperatures, d);
    recogniseBand(request, d);
    drawWaterLines(request, d);
    if (!temperatureNote.empty())
        d.notes.push_back(temperatureNote);
    outcome.diagram = std::move(d);
    return outcome;
}

} // namespace phpegen::results
