#include "chemical_name.h"

#include <cctype>
#include <string_view>

namespace phpegen::results {

namespace {

constexpr const char* kSubscript[] = {"₀", "₁", "₂", "₃", "₄", "₅", "₆", "₇", "₈", "₉"};
constexpr const char* kSuperscript[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Only letters, digits, brackets and a hydrate's colon: a formula that can be rewritten.
bool plainFormula(std::string_view f) {
    if (f.empty() || (!isLetter(f.front()) && f.front() != '('))
        return false;
    for (const char c : f)
        if (!isLetter(c) && !isDigit(c) && c != '(' && c != ')' && c != ':' && c != '.')
            return false;
    return true;
}

// The counts of a formula as subscripts: digits after a letter or a closing bracket. Digits at
// the start of a hydrate's part (after the colon) count molecules and stay.
std::string subscripted(std::string_view f) {
    std::string out;
    char before = ':';
    bool counting = false; // within digits that follow a letter or bracket
    for (const char c : f) {
        if (isDigit(c)) {
            if (!counting)
                counting = isLetter(before) || before == ')';
            out += counting ? kSubscript[c - '0'] : std::string(1, c);
        } else {
            counting = false;
            if (c == ':')
                out += "·";
            else
                out += c;
        }
        before = c;
    }
    return out;
}

} // namespace

std::string chemicalName(const std::string& key) {
    const bool species = key.rfind("m_", 0) == 0;
    const bool mineral = key.rfind("si_", 0) == 0;
    if (!species && !mineral)
        return key;
    std::string_view name(key);
    name.remove_prefix(species ? 2 : 3);
    if (name.empty())
        return key;

    if (mineral) {
        // A mineral's or gas's own marks, (a), (g), (d), stay as they are.
        return plainFormula(name) ? subscripted(name) : std::string(name);
    }

    // The charge at the end: +, -, +N, -N, or the sign repeated (Fe++).
    std::string_view formula = name;
    std::string charge;
    std::size_t end = formula.size();
    while (end > 0 && isDigit(formula[end - 1]))
        --end;
    if (end > 0 && (formula[end - 1] == '+' || formula[end - 1] == '-')) {
        const char sign = formula[end - 1];
        std::string_view digits = formula.substr(end);
        std::size_t start = end - 1;
        int repeated = 1;
        if (digits.empty())
            while (start > 0 && formula[start - 1] == sign) {
                --start;
                ++repeated;
            }
        // Fe++ is Fe²⁺; +1 is written as the sign alone.
        std::string number(digits);
        if (digits.empty() && repeated > 1)
            number = std::to_string(repeated);
        if (number == "1")
            number.clear();
        for (const char d : number)
            charge += kSuperscript[d - '0'];
        charge += sign == '+' ? "⁺" : "⁻";
        formula = formula.substr(0, start);
    }
    if (!plainFormula(formula))
        return std::string(name);
    // Water is the solvent, not a dissolved species.
    const bool water = formula == "H2O";
    return subscripted(formula) + (charge.empty() && !water ? "(aq)" : charge);
}

} // namespace phpegen::results
