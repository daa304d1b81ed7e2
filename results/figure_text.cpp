/*
 * Builds the words of a figure from a Diagram: its title, caption lines, axis titles and column
 * names. figureNumber, withMinusSigns and superscript give the number forms that the title and
 * caption use. isAxis lets both leave out a temperature that lies on an axis and a solution total
 * whose element is a log-total axis. All text is UTF-8.
 */
#include "figure_text.h"

#include "chemical_name.h"
#include "number_text.h"

#include <cctype>
#include <cmath>
#include <set>
#include <utility>

namespace phpegen::results {

namespace {

// Indexed by a digit character minus '0', so entry 6 is "⁶".
constexpr const char* kSuperscript[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};

std::string fixed(double v) {
    return significantNumber(v, 4);
}

// Whether a name is a word, not a formula: a capital, then only small letters (Pyrochroite).
bool isWord(const std::string& name) {
    // Names under four characters never count as words, nor do ones with digits, brackets or a
    // second capital: "Pyrochroite" is a word, "Fe(OH)2" and "MnO2" are not.
    if (name.size() < 4 || !std::isupper(static_cast<unsigned char>(name[0])))
        return false;
    for (std::size_t k = 1; k < name.size(); ++k)
        if (!std::islower(static_cast<unsigned char>(name[k])))
            return false;
    return true;
}

// The element of a total as PHREEQC writes it: "C(4)" is C, "Fe" is Fe.
std::string elementOf(const std::string& total) {
    const std::size_t bracket = total.find('(');
    return bracket == std::string::npos ? total : total.substr(0, bracket);
}

// Whether an axis of the diagram carries the quantity (of the element, for a total): the title
// and caption then state no single value of it.
bool isAxis(const Diagram& d, Quantity quantity, const std::string& element = {}) {
    // An empty element matches any axis of the quantity; otherwise the axis's element is compared
    // without its valence, so an axis on "C(4)" matches "C".
    for (const AxisName& a : {d.axes.x, d.axes.y})
        if (a.quantity == quantity && (element.empty() || elementOf(a.element) == element))
            return true;
    return false;
}

// The temperature as the title writes it; none where the temperature is an axis.
std::string temperatureText(const Diagram& d) {
    if (isAxis(d, Quantity::Temp))
        return {};
    // A diagram whose rows differ in temperature gets "mean " before its axis temperature.
    return (d.temperatureVaries ? "mean " : "") + withMinusSigns(fixed(d.axisTemperature)) +
           " \u00B0C";
}

} // namespace

std::string withMinusSigns(const std::string& number) {
    std::string out;
    // Working byte by byte is enough here, because '-' never occurs inside a multibyte UTF-8
    // sequence.
    for (const char c : number) {
        if (c == '-')
            out += kMinus;
        else
            out += c;
    }
    return out;
}

std::string superscript(int n) {
    std::string out = n < 0 ? "⁻" : "";
    // The absolute value is taken in long long so that the smallest int does not overflow; -12
    // becomes "⁻" followed by "¹²".
    for (const char c : std::to_string(std::abs(static_cast<long long>(n))))
        out += kSuperscript[c - '0'];
    return out;
}

std::string figureNumber(double v) {
    if (!std::isfinite(v))
        return fixed(v);
    const double a = std::abs(v);
    // Zero and magnitudes from 0.001 up to below 10000 are written plainly; 25000 has exponent 4
    // and mantissa 2.5, giving "2.5 × 10⁴".
    if (a == 0.0 || (a >= 1e-3 && a < 1e4))
        return withMinusSigns(fixed(v));
    auto exponent = static_cast<int>(std::floor(std::log10(a)));
    double mantissa = v / std::pow(10.0, exponent);
    // 9.99995e-7 is written 1 × 10⁻⁶, not 10 × 10⁻⁷.
    if (std::abs(std::stod(fixed(mantissa))) >= 10.0) {
        mantissa /= 10.0;
        ++exponent;
    }
    return withMinusSigns(fixed(mantissa)) + " \u00D7 10" + superscript(exponent);
}

std::string columnTitle(const std::string& key, Scale scale) {
    std::string name;
    // Each prefix must have something after it, so a bare "m_" stays as it is; an la_ key is
    // rebuilt as the m_ key of the same species before it is named.
    if (key.starts_with("m_") && key.size() > 2) {
        name = "m(" + chemicalName(key) + ")";
    } else if (key.starts_with("la_") && key.size() > 3) {
        name = "log\u2081\u2080 a(" + chemicalName("m_" + key.substr(3)) + ")";
    } else if (key.starts_with("si_") && key.size() > 3) {
        const std::string mineral = key.substr(3);
        std::string shown = chemicalName(key);
        // Only the first byte of chemicalName's text is lowered, and only when the mineral's name
        // passes isWord; a formula keeps its capitals.
        if (isWord(mineral))
            shown[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(shown[0])));
        name = "SI " + shown;
    } else {
        name = key;
    }
    switch (scale) {
    case Scale::Linear:
        return name;
    case Scale::Log10:
        return "log\u2081\u2080 " + name;
    }
    // Reached only for a scale outside the enumerators.
    return name;
}

std::string figureTitle(const Diagram& d) {
    std::string system;
    if (!d.element.empty()) {
        // The set drops repeats while the vector keeps first-seen order, so element Fe with totals
        // Na, Cl and Fe(3) gives "Fe–O–H–Na–Cl".
        std::vector<std::string> elements{d.element, "O", "H"};
        std::set<std::string> seen(elements.begin(), elements.end());
        for (const SolutionTotal& t : d.solutionTotals) {
            const std::string e = elementOf(t.element);
            if (seen.insert(e).second)
                elements.push_back(e);
        }
        for (const std::string& e : elements)
            system += (system.empty() ? "" : "\u2013") + e;
    }
    const std::string temperature = temperatureText(d);
    // The comma appears only when both parts exist, so a diagram without an element and with
    // temperature on an axis has an empty system part.
    std::string title =
        system.empty() || temperature.empty() ? system + temperature : system + ", " + temperature;
    switch (d.map) {
    case DiagramRequest::Map::Predominance:
        break;
    case DiagramRequest::Map::Column:
        title += ": " + columnTitle(d.valueKey, d.scale);
        break;
    }
    return title;
}

std::vector<std::string> figureCaption(const Diagram& d) {
    std::vector<std::string> parts;
    const ConditionParts common = conditionParts(d, figureNumber);
    // Drawn at another total than the run's: that total first, and the run's.
    const bool atTotal = !common.drawnFrom.empty();
    if (atTotal)
        parts.push_back(d.element + " " + figureNumber(d.drawnTotal) + " mol/kgw, " +
                        common.drawnFrom);
    std::string totals;
    for (const SolutionTotal& t : d.solutionTotals) {
        // With a drawn total, the element's own solution total is left out because the drawn total
        // already leads the caption; a total whose element is a log-total axis varies across the
        // diagram and is left out too.
        if ((atTotal && elementOf(t.element) == d.element) ||
            isAxis(d, Quantity::LogTotal, elementOf(t.element)))
            continue;
        totals += (totals.empty() ? "" : ", ") + t.element + " " + figureNumber(t.amount);
    }
    // The range from totalMin to totalMax is written only when the diagram has no solution totals
    // at all and no drawn total; if totals exist but all are skipped, no total appears.
    if (!totals.empty())
        parts.push_back(totals + " " + d.solutionUnits);
    else if (!atTotal && d.solutionTotals.empty() && !d.element.empty() && !std::isnan(d.totalMin))
        parts.push_back(d.element + " " + figureNumber(d.totalMin) +
                        (d.totalMax > d.totalMin ? " to " + figureNumber(d.totalMax) : "") +
                        " mol/kgw");
    // The temperature as the title writes it.
    if (std::string temperature = temperatureText(d); !temperature.empty())
        parts.push_back(std::move(temperature));
    if (!common.database.empty())
        parts.push_back(common.database);
    // A single ionic strength is written when muMax does not exceed muMin; the whole part is
    // dropped when muMin is NaN.
    if (!std::isnan(d.muMin))
        parts.push_back("I = " + figureNumber(d.muMin) +
                        (d.muMax > d.muMin ? " to " + figureNumber(d.muMax) : "") + " mol/kgw");
    std::string conditions;
    for (const std::string& part : parts)
        conditions += (conditions.empty() ? "" : "; ") + part;
    // The conditions form the first line, joined by "; "; a line of conventions follows only for
    // maps for which showsFields holds.
    std::vector<std::string> lines{conditions};
    if (showsFields(d.map)) {
        const std::string atoms =
            d.element.empty() ? "equal molalities" : "equal " + d.element + " atoms in solution";
        std::string conventions = "Boundaries at " + atoms;
        if (!d.mineralKeys.empty())
            conventions += "; stable solid: largest SI per " +
                           (d.element.empty() ? std::string("formula") : d.element + " atom");
        lines.push_back(conventions);
    }
    return lines;
}

std::string axisTitle(const Diagram& d, const AxisName& axis) {
    switch (axis.quantity) {
    case Quantity::PH:
        return "pH";
    case Quantity::Pe:
        return "pe";
    case Quantity::Temp:
        return "T / \u00B0C";
    case Quantity::LogTotal:
        break;
    }
    // Only a log-total axis reaches here. The block's units give way to the first word of a
    // solution line for exactly the axis's element (no valence stripped) when that word holds '/'
    // or starts with "pp"; with several such lines the last wins, so a rest of "mg/l as Fe" gives
    // "log₁₀ Fe (mg/l)".
    std::string units = d.solutionUnits;
    for (const SolutionTotal& t : d.solutionTotals) {
        if (t.element != axis.element)
            continue;
        // A line's own units ("mg/l", "ppm") stand first in what follows its amount.
        const std::string word = t.rest.substr(0, t.rest.find_first_of(" \t"));
        if (word.find('/') != std::string::npos || word.rfind("pp", 0) == 0)
            units = word;
    }
    return "log\u2081\u2080 " + axis.element + (units.empty() ? "" : " (" + units + ")");
}

} // namespace phpegen::results
