/*
 * Reads a PHREEQC database text into aqueous species and phases, each with its reaction and log K
 * data, plus the temperatures an LLNL_AQUEOUS_MODEL_PARAMETERS block lists, and counts the atoms
 * of a formula. parse walks the logical lines, and each keyword line picks the block for the lines
 * after it. In SOLUTION_SPECIES a reaction line starts a species that later option lines fill in;
 * in PHASES a name line is followed by its reaction line, then options. Numbers are read as sscanf
 * reads them. readThermoDatabase adds file reading and refusals; formulaAtoms drops labels and
 * charge before FormulaReader counts elements.
 */
#include "thermo_database.h"

#include "file_open.h"
#include "number_text.h"
#include "phreeqc_input.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

namespace phpegen {

// Any non-zero coefficient means the analytic expression is used instead of logK25 and deltaH; all
// six at 0 means none was given.
bool LogK::hasAnalytic() const {
    for (const double a : analytic)
        if (a != 0.0)
            return true;
    return false;
}

double LogK::at(double celsius) const {
    // t is in kelvin; the analytic form is A0 + A1·T + A2/T + A3·log10 T + A4/T² + A5·T².
    const double t = celsius + kZeroCelsius;
    if (hasAnalytic()) {
        const auto& a = analytic;
        return a[0] + a[1] * t + a[2] / t + a[3] * std::log10(t) + a[4] / (t * t) + a[5] * t * t;
    }
    // Otherwise deltaH is taken as constant: when t equals kReferenceKelvin the correction is 0
    // and logK25 comes back unchanged, and above that temperature a positive deltaH raises log K.
    return logK25 -
           deltaH * (kReferenceKelvin - t) / (std::log(10.0) * kGasConstant * t * kReferenceKelvin);
}

namespace {

std::optional<double> number(std::string_view word) {
    // from_chars reads no leading '+', so it is removed first; the whole word must be a finite
    // number: "+1.5" gives 1.5, "1.5x" none.
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), v);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

bool isDigitOrPoint(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
}

// A leading coefficient of digits and a point ("2", "0.5"); 1 when there is none.
std::optional<double> leadingCoefficient(std::string_view s, std::size_t& i) {
    const std::size_t b = i;
    while (i < s.size() && isDigitOrPoint(s[i]))
        ++i;
    // No digit or point at all means a coefficient of 1 with i left in place; a run that is no
    // number, as "1.2.3", gives none.
    if (i == b)
        return 1.0;
    return number(s.substr(b, i - b));
}

// A number as C's sscanf("%lf") reads it, which is how PHREEQC reads the numbers of its options:
// blanks first, then the longest beginning that is a number, in the C locale whatever the
// program's own ("-2,8983" is -2); the rest is left at pos. None where no number begins.
std::optional<double> scanNumber(std::string_view s, std::size_t& pos) {
    std::size_t i = pos;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    // The sign is taken here because from_chars reads no '+'; a second sign, as in "+-1", is no
    // number.
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        return std::nullopt;
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    double v = 0.0;
    std::from_chars_result r{};
    // from_chars reads hexadecimal without its "0x", so the prefix is skipped when a hex digit
    // follows; "0x" alone is read in the general form as 0, leaving the "x".
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(first[2]))) {
        r = std::from_chars(first + 2, last, v, std::chars_format::hex);
    } else {
        r = std::from_chars(first, last, v, std::chars_format::general);
    }
    if (r.ptr == first)
        return std::nullopt;
    // from_chars leaves v as it was when out of range, so the value is set as strtod would:
    // "1e-400" gives 0 and "1e400" infinity.
    if (r.ec == std::errc::result_out_of_range) {
        // As strtod: too large is infinite, too small 0.
        const char* e = std::find_if(first, r.ptr, [](char c) { return c == 'e' || c == 'E'; });
        v = e != r.ptr && e + 1 != r.ptr && e[1] == '-' ? 0.0
                                                        : std::numeric_limits<double>::infinity();
    }
    // pos moves just past the number, so the caller reads on from there.
    pos = static_cast<std::size_t>(r.ptr - s.data());
    return negative ? -v : v;
}

std::string equalsAsBlanks(std::string_view rest) {
    // After "log_k = -2.3" the rest is " = -2.3", and the '=' would stop the number, since only
    // blanks are skipped before it.
    std::string text(rest);
    for (char& c : text)
        if (c == '=')
            c = ' ';
    return text;
}

// log_k's value: the number at the start of the text, '=' read as a blank.
std::optional<double> logKValue(std::string_view rest) {
    const std::string text = equalsAsBlanks(rest);
    std::size_t pos = 0;
    return scanNumber(text, pos);
}

// delta_h's value in kJ/mol, with its unit as PHREEQC reads it: the number at the start of the
// first word, and kJ when no word beginning with a letter follows; a unit not beginning with k is
// a thousandth, one with a c is in calories.
std::optional<double> deltaHValue(std::string_view rest) {
    const std::string text = equalsAsBlanks(rest);
    // Example: "-3.5 kcal" gives -3.5 × 4.184 = -14.644 kJ/mol, "-3500 cal" is divided by 1000 and
    // then multiplied the same, and "-3.5" alone stays -3.5. Only the first word's leading number
    // counts, so in "-3.5kcal" no unit is seen.
    const auto w = words(text);
    if (w.empty())
        return std::nullopt;
    std::size_t pos = 0;
    auto v = scanNumber(w[0], pos);
    if (!v)
        return std::nullopt;
    // A second word that does not begin with a letter is no unit and is ignored.
    if (w.size() > 1 && std::isalpha(static_cast<unsigned char>(w[1][0]))) {
        const std::string unit = lowerCase(w[1]);
        if (unit[0] != 'k')
            *v /= 1000.0;
        if (unit.find('c') != std::string::npos)
            *v *= 4.184;
    }
    return v;
}

// Up to six numbers, one after the other as sscanf reads them; the ones not given are 0, and
// reading stops where no number begins.
std::optional<std::array<double, 6>> analyticValues(std::string_view rest) {
    // "1.2 3.4" gives {1.2, 3.4, 0, 0, 0, 0}; a rest whose first word is no number gives none,
    // which applyOption reports as unreadable.
    std::array<double, 6> a{};
    std::size_t n = 0;
    std::size_t pos = 0;
    while (n < a.size()) {
        const auto v = scanNumber(rest, pos);
        if (!v)
            break;
        a[n++] = *v;
    }
    if (n == 0)
        return std::nullopt;
    return a;
}

bool isAlpha(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Whether a character may begin a species' name after its coefficient.
bool beginsName(char c) {
    return isAlpha(c) || c == '(' || c == ')' || c == '[' || c == ']';
}

// A species' charge as PHREEQC writes it into the name: "+" and "-" for one, "+2" for "++" or
// "+2.0", a charge with a fraction ("-0.01") as written, nothing for "+0"; none for a charge
// PHREEQC refuses ("++2", "+2x").
std::optional<std::string> chargeText(const std::string& charge) {
    // An empty charge stays empty, so a species without one keeps its bare name.
    if (charge.empty())
        return charge;
    const char sign = charge[0];
    std::size_t run = 0;
    // A charge of one sign repeated counts its length: "++" is +2, "---" is -3.
    while (run < charge.size() && charge[run] == sign)
        ++run;
    long z = 0;
    if (run == charge.size()) {
        z = sign == '-' ? -static_cast<long>(run) : static_cast<long>(run);
    } else {
        char* end = nullptr;
        // strtol stops at the point of "+2.0", whose fraction of zeros still gives +2, while
        // "-0.01" has a non-zero fraction and is kept as written. In "++2" strtol reads nothing,
        // so the '+' left at end refuses it.
        z = std::strtol(charge.c_str(), &end, 0);
        if (*end != '\0') {
            if (*end != '.')
                return std::nullopt;
            for (const char* p = end + 1; *p != '\0'; ++p)
                if (*p != '0')
                    return charge; // a fraction: kept as written
        }
    }
    // A charge of 0 ("+0") leaves nothing in the name; ±1 is written as the bare sign, any other
    // charge with sign and digits: "+2", "-3".
    if (z == 0)
        return std::string();
    if (z == 1 || z == -1)
        return std::string(1, z > 0 ? '+' : '-');
    return (z > 0 ? "+" : "") + std::to_string(z);
}

// One species of a reaction as PHREEQC reads it (get_coef, get_token): its coefficient, then its
// name up to a '+', '-' or '=' outside brackets, then its charge up to the sign that begins the
// next species.
std::optional<ReactionTerm> reactionTerm(const std::string& eq, std::size_t& i) {
    ReactionTerm term;
    const char c = eq[i];
    const char next = i + 1 < eq.size() ? eq[i + 1] : '\0';
    // A species starts with its name (coefficient 1), with a sign right before its name (±1, the
    // sign consumed), or with a run of digits, signs and points that scanNumber must read whole:
    // in "A+2B" the "+2" before B gives coefficient 2.
    if (beginsName(c)) {
        term.coefficient = 1.0;
    } else if ((c == '+' || c == '-') && beginsName(next)) {
        term.coefficient = c == '-' ? -1.0 : 1.0;
        ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
        const std::size_t b = i;
        while (i < eq.size() && (std::isdigit(static_cast<unsigned char>(eq[i])) || eq[i] == '+' ||
                                 eq[i] == '-' || eq[i] == '.'))
            ++i;
        const std::string_view text(eq.data() + b, i - b);
        std::size_t pos = 0;
        const auto v = scanNumber(text, pos);
        if (!v || pos != text.size() || !std::isfinite(*v))
            return std::nullopt;
        term.coefficient = *v;
    } else {
        return std::nullopt;
    }
    std::string name;
    // The name runs to the next sign or '=', a bracketed part being copied whole so that a sign
    // inside "[N-3]" does not end it; the jump leaves i on the ']', which the next step adds.
    while (i < eq.size() && eq[i] != '+' && eq[i] != '-' && eq[i] != '=') {
        if (eq[i] == '[') {
            const std::size_t close = eq.find(']', i);
            if (close == std::string::npos)
                return std::nullopt;
            name.append(eq, i, close - i);
            i = close;
        }
        name += eq[i++];
    }
    if (name.empty())
        return std::nullopt;
    // Example "Fe+3+e-=Fe+2": after the name "Fe" the scan runs over "+3+" to the letter e, then
    // steps back to the '+' before it, as that sign begins the next species; the charge "+3" gives
    // "Fe+3". The next term takes that '+' as coefficient 1 and reads "e" with charge "-".
    if (i < eq.size() && eq[i] != '=') {
        std::size_t end = i;
        while (end < eq.size() && !beginsName(eq[end]) && eq[end] != '=')
            ++end;
        // When the scan stopped at '=' or at the end, the whole run is the charge.
        if (end < eq.size() && eq[end] != '=') // back to the sign that begins the next species
            while (eq[end] != '+' && eq[end] != '-')
                --end;
        const auto charge = chargeText(eq.substr(i, end - i));
        if (!charge)
            return std::nullopt;
        name += *charge;
        i = end;
    }
    term.species = std::move(name);
    return term;
}

// A reaction as PHREEQC reads it (parse_eq): blanks removed, only letters, digits and "+-=().:_[]",
// species on either side of one '='.
std::optional<Reaction> parseReaction(std::string_view line) {
    std::string eq;
    // Blanks are dropped everywhere, so "Ca+2 + CO3-2" reads as "Ca+2+CO3-2"; any other character
    // refuses the whole line.
    for (const char c : line) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (!isAlpha(c) && !std::isdigit(static_cast<unsigned char>(c)) &&
            std::string_view("+-=().:_[]").find(c) == std::string_view::npos)
            return std::nullopt;
        eq += c;
    }
    Reaction reaction;
    bool right = false;
    std::size_t i = 0;
    while (i < eq.size()) {
        // Only the first '=' switches sides; a second one reaches reactionTerm, which refuses it
        // and with it the line.
        if (eq[i] == '=' && !right) {
            right = true;
            ++i;
            continue;
        }
        auto term = reactionTerm(eq, i);
        if (!term)
            return std::nullopt;
        (right ? reaction.right : reaction.left).push_back(std::move(*term));
    }
    // A line without '=' or with an empty side is no reaction.
    if (!right || reaction.left.empty() || reaction.right.empty())
        return std::nullopt;
    return reaction;
}

// LlnlModel is read only for its temperatures; Other blocks are passed over.
enum class Block { Other, Species, Phases, LlnlModel };

// The options both blocks share, as PHREEQC lists them for each (the order decides what an
// abbreviation names).
enum class Option { LogK, DeltaH, Analytic, AddLogK, Other, None };

// matchOption gives the index of the word's name in this list, or -1, so each case follows the
// list's order: 5 and 6 are log_k and logk, 16 to 18 the add_ forms. The enum's Other is an option
// that leaves log K alone and is skipped; None is no option, so the line is read as a reaction.
Option speciesOption(std::string_view word) {
    switch (matchOption(word, {"no_check",
                               "check",
                               "gamma",
                               "mb",
                               "mass_balance",
                               "log_k",
                               "logk",
                               "delta_h",
                               "deltah",
                               "analytical_expression",
                               "a_e",
                               "ae",
                               "mole_balance",
                               "llnl_gamma",
                               "co2_llnl_gamma",
                               "activity_water",
                               "add_logk",
                               "add_log_k",
                               "add_constant",
                               "dw",
                               "erm_ddl",
                               "millero",
                               "vm",
                               "viscosity"})) {
    case -1:
        return isOptionWord(word) ? Option::Other : Option::None;
    case 5:
    case 6:
        return Option::LogK;
    case 7:
    case 8:
        return Option::DeltaH;
    case 9:
    case 10:
    case 11:
        return Option::Analytic;
    case 16:
    case 17:
    case 18:
        return Option::AddLogK;
    default:
        return Option::Other;
    }
}

// The same for PHASES, whose shorter list puts the same names at other indices.
Option phaseOption(std::string_view word) {
    switch (matchOption(word, {"no_check", "check", "log_k", "logk", "delta_h", "deltah",
                               "analytical_expression", "a_e", "ae", "add_logk", "add_log_k",
                               "add_constant", "t_c", "p_c", "omega", "vm"})) {
    case -1:
        return isOptionWord(word) ? Option::Other : Option::None;
    case 2:
    case 3:
        return Option::LogK;
    case 4:
    case 5:
        return Option::DeltaH;
    case 6:
    case 7:
    case 8:
        return Option::Analytic;
    case 9:
    case 10:
    case 11:
        return Option::AddLogK;
    default:
        return Option::Other;
    }
}

// Applies one option's value to a reaction's log K; false when its value cannot be read.
bool applyOption(Option option, std::string_view rest, LogK& logK, bool& addsLogK) {
    // Only LogK, DeltaH and Analytic read a value; add_logk just sets the flag without reading its
    // value, and other options change nothing.
    switch (option) {
    case Option::LogK: {
        const auto v = logKValue(rest);
        if (!v)
            return false;
        logK.logK25 = *v;
        return true;
    }
    case Option::DeltaH: {
        const auto v = deltaHValue(rest);
        if (!v)
            return false;
        logK.deltaH = *v;
        return true;
    }
    case Option::Analytic: {
        const auto a = analyticValues(rest);
        if (!a)
            return false;
        logK.analytic = *a;
        return true;
    }
    case Option::AddLogK:
        addsLogK = true;
        return true;
    case Option::Other:
    case Option::None:
        return true;
    }
    return true;
}

} // namespace

ThermoDatabase ThermoDatabase::parse(std::string_view text, std::string source) {
    ThermoDatabase db;
    db.source_ = std::move(source);
    // Species are keyed by exact name, phases by lower-case name, each mapping to a position in
    // its vector.
    std::map<std::string, std::size_t> speciesIndex;
    std::map<std::string, std::size_t> phaseIndex; // by lower-case name
    Block block = Block::Other;
    AqueousSpecies* currentSpecies = nullptr;
    Phase* currentPhase = nullptr;
    bool awaitingReaction = false; // a phase's name was read, its reaction comes next
    // problem notes a line the parse skipped; unreadable notes a value PHREEQC stops at, which
    // readThermoDatabase turns into a refusal.
    auto problem = [&](int line, const std::string& what) {
        db.problems_.push_back("line " + std::to_string(line) + ": " + what);
    };
    // A value PHREEQC cannot read: it stops there.
    auto unreadable = [&](const LogicalLine& logical) {
        db.errors_.push_back("line " + std::to_string(logical.line) + " (\"" + logical.text +
                             "\")");
    };
    bool llnlTemperatures = false; // the numbers of -temperatures go on over the next lines

    for (const LogicalLine& logical : logicalLines(text)) {
        const std::string_view line = logical.text;
        const auto w = words(line);
        // A keyword ends the block before it: the current species and phase, a pending reaction
        // and a temperatures run are dropped, so no option after it reaches an earlier entry.
        if (isPhreeqcKeyword(w[0])) {
            const std::string key = lowerCase(w[0]);
            block = key == "solution_species"                ? Block::Species
                    : key == "phases"                        ? Block::Phases
                    : key == "llnl_aqueous_model_parameters" ? Block::LlnlModel
                                                             : Block::Other;
            llnlTemperatures = false;
            currentSpecies = nullptr;
            currentPhase = nullptr;
            awaitingReaction = false;
            continue;
        }
        // rest is the text after the first word, found from where that word lies in the line.
        const std::string_view rest =
            line.substr(static_cast<std::size_t>(w[0].data() + w[0].size() - line.data()));
        if (block == Block::LlnlModel) {
            // PHREEQC stops a calculation whose temperature lies outside the first and the last
            // of these temperatures.
            const int option =
                matchOption(w[0], {"temperatures", "temperature", "temp", "adh", "debye_huckel_a",
                                   "dh_a", "bdh", "debye_huckel_b", "dh_b", "bdot", "b_dot",
                                   "c_co2", "co2_coefs", "use_phreeqc_dha_dhb"});
            // Indices 0 to 2 are the temperature words and start a run; any other option ends it,
            // while a line that is no option keeps it and has its numbers read from its start. All
            // values go into one list, so a second temperatures option adds to it.
            if (option >= 0)
                llnlTemperatures = option <= 2;
            if (!llnlTemperatures)
                continue;
            const std::string_view numbers = option >= 0 ? rest : line;
            std::size_t pos = 0;
            // Reading stops at the first word that is no number.
            while (const auto t = scanNumber(numbers, pos))
                db.llnlTemperatures_.push_back(*t);
            continue;
        }
        if (block == Block::Species) {
            const Option option = speciesOption(w[0]);
            if (option != Option::None) {
                // Before the first reaction, options that leave log K alone are passed over
                // silently and the others noted.
                if (!currentSpecies) {
                    if (option != Option::Other)
                        problem(logical.line, "an option before any reaction: " + logical.text);
                    continue;
                }
                if (!applyOption(option, rest, currentSpecies->logK, currentSpecies->addsLogK))
                    unreadable(logical);
                continue;
            }
            const auto reaction = parseReaction(line);
            if (!reaction) {
                problem(logical.line, "not a reaction: " + logical.text);
                // Cleared so that the options after an unreadable reaction do not reach the
                // species before it.
                currentSpecies = nullptr;
                continue;
            }
            AqueousSpecies s;
            // The species is named by the first term on the right: "CO3-2 + H+ = HCO3-" defines
            // "HCO3-".
            s.name = reaction->right.front().species;
            s.reaction = *reaction;
            s.line = logical.line;
            // A species defined again replaces the earlier entry at its first position. The
            // pointer is taken after push_back, as growing the vector may move its elements.
            const auto [it, added] = speciesIndex.try_emplace(s.name, db.species_.size());
            if (added)
                db.species_.push_back(std::move(s));
            else
                db.species_[it->second] = std::move(s);
            currentSpecies = &db.species_[it->second];
        } else if (block == Block::Phases) {
            const Option option = phaseOption(w[0]);
            // While a reaction is awaited, the next line is read as that reaction even if it looks
            // like an option.
            if (option != Option::None && !awaitingReaction) {
                if (!currentPhase) {
                    if (option != Option::Other)
                        problem(logical.line, "an option before any phase: " + logical.text);
                    continue;
                }
                if (!applyOption(option, rest, currentPhase->logK, currentPhase->addsLogK))
                    unreadable(logical);
                continue;
            }
            if (!awaitingReaction) {
                Phase p;
                p.name = std::string(w[0]);
                p.line = logical.line;
                const auto [it, added] =
                    phaseIndex.try_emplace(lowerCase(p.name), db.phases_.size());
                if (added)
                    db.phases_.push_back(std::move(p));
                else
                    db.phases_[it->second] = std::move(p);
                currentPhase = &db.phases_[it->second];
                awaitingReaction = true;
                continue;
            }
            // The reaction must be the very next logical line; when it cannot be read the phase
            // keeps an empty formula and is dropped at the end.
            awaitingReaction = false;
            const auto reaction = parseReaction(line);
            if (!reaction) {
                problem(logical.line,
                        "not the reaction of phase " + currentPhase->name + ": " + logical.text);
                continue;
            }
            currentPhase->reaction = *reaction;
            // The formula is the first term on the left: "CaCO3 = CO3-2 + Ca+2" gives "CaCO3".
            currentPhase->formula = reaction->left.front().species;
        }
    }
    // A phase whose reaction never came is no phase.
    std::vector<Phase> phases;
    // Phases without a formula are noted and left out; the others keep their order.
    for (Phase& p : db.phases_) {
        if (p.formula.empty())
            problem(p.line, "phase " + p.name + " has no reaction");
        else
            phases.push_back(std::move(p));
    }
    db.phases_ = std::move(phases);
    return db;
}

// The first and the last temperature as listed, not the smallest and the largest.
std::optional<std::array<double, 2>> ThermoDatabase::temperatureRange() const {
    if (llnlTemperatures_.empty())
        return std::nullopt;
    return std::array<double, 2>{llnlTemperatures_.front(), llnlTemperatures_.back()};
}

std::string temperatureRefusal(const ThermoDatabase& database, double celsius,
                               const std::string& what) {
    const auto range = database.temperatureRange();
    // Inside the range, both ends included, or without a range, there is nothing to refuse and the
    // text is empty; otherwise the message names the database and its range.
    if (!range || (celsius >= (*range)[0] && celsius <= (*range)[1]))
        return {};
    const std::string from = plainNumber((*range)[0]);
    const std::string to = plainNumber((*range)[1]);
    return what + " is " + plainNumber(celsius) + " \u00B0C, outside the temperatures of the " +
           "PHREEQC database \"" + database.source() + "\" (" + from + " to " + to +
           " \u00B0C, its LLNL_AQUEOUS_MODEL_PARAMETERS), where PHREEQC stops with an error. "
           "Give a temperature from " +
           from + " to " + to + " \u00B0C, or choose another database.";
}

// Phases are found by name in any letter case with a linear search; aqueous species need the exact
// name.
const Phase* ThermoDatabase::phase(std::string_view name) const {
    const std::string key = lowerCase(name);
    for (const Phase& p : phases_)
        if (lowerCase(p.name) == key)
            return &p;
    return nullptr;
}

const AqueousSpecies* ThermoDatabase::aqueous(std::string_view name) const {
    for (const AqueousSpecies& s : species_)
        if (s.name == name)
            return &s;
    return nullptr;
}

DatabaseRead readThermoDatabase(const std::string& path) {
    DatabaseRead read;
    if (path.empty()) {
        read.error = "No PHREEQC database was named.";
        return read;
    }
    std::ifstream in = openInput(path);
    if (!in) {
        // The reason is errno as the failed open left it.
        std::error_code ec(errno, std::generic_category());
        read.error = "Cannot read the PHREEQC database \"" + path + "\": " + ec.message() + ".";
        return read;
    }
    std::ostringstream bytes;
    // The whole file is copied through its buffer; bad() afterwards means the read failed partway.
    bytes << in.rdbuf();
    if (in.bad()) {
        read.error = "Cannot read the PHREEQC database \"" + path + "\".";
        return read;
    }
    ThermoDatabase db = ThermoDatabase::parse(bytes.str(), path);
    // An unreadable value refuses the database before its content is checked, and only the first
    // such line is named.
    if (!db.errors().empty()) {
        read.error = "The PHREEQC database \"" + path + "\" holds a value that is no number, at " +
                     db.errors().front() +
                     ": PHREEQC stops at it. Correct that line or choose another database.";
        return read;
    }
    // A text with neither block is taken for some other file.
    if (db.species().empty() && db.phases().empty()) {
        read.error = "The file \"" + path +
                     "\" is no PHREEQC database: it has no SOLUTION_SPECIES and no PHASES block.";
        return read;
    }
    read.database = std::move(db);
    return read;
}

namespace {

// Reads a formula part from its position: each element, bracketed name or parenthesised group with
// the coefficient after it, adding count times factor into a map. position() lets a caller read a
// leading coefficient before sequence starts.
class FormulaReader {
  public:
    explicit FormulaReader(std::string_view s) : s_(s) {}

    // Elements and groups up to the end or the closing parenthesis; false on anything else.
    bool sequence(std::map<std::string, double>& out, double factor, bool inGroup) {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            // At the top level a ')' has no '(' and fails the formula.
            if (c == ')') {
                return inGroup;
            }
            // "Fe2O3" gives Fe 2 and O 3; an element met twice adds up, as in "CH3COOH".
            if (std::isupper(static_cast<unsigned char>(c))) {
                const std::size_t b = i_++;
                nameRest();
                const std::string element(s_.substr(b, i_ - b));
                const auto n = leadingCoefficient(s_, i_);
                if (!n)
                    return false;
                out[element] += factor * *n;
            } else if (c == '[') {
                const std::size_t close = s_.find(']', i_);
                // A bracketed name such as "[13C]" keeps its brackets and any lower-case letters
                // after them; "[]" or a missing ']' fails.
                if (close == std::string_view::npos || close == i_ + 1)
                    return false;
                const std::size_t b = i_;
                i_ = close + 1;
                nameRest();
                const std::string element(s_.substr(b, i_ - b));
                const auto n = leadingCoefficient(s_, i_);
                if (!n)
                    return false;
                out[element] += factor * *n;
            } else if (c == '(') {
                ++i_;
                std::map<std::string, double> inner;
                // The group is read with factor 1, then multiplied by its coefficient and the
                // outer factor: "Ca(OH)2" gives Ca 1, O 2, H 2. Text ending before its ')' fails.
                if (!sequence(inner, 1.0, true) || i_ >= s_.size())
                    return false;
                ++i_; // ')'
                const auto n = leadingCoefficient(s_, i_);
                if (!n)
                    return false;
                for (const auto& [element, count] : inner)
                    out[element] += factor * *n * count;
            } else {
                return false;
            }
        }
        // Text that ends inside a group fails.
        return !inGroup;
    }

    std::size_t& position() { return i_; }

  private:
    // The rest of an element's name: lower-case letters and underscores (Fe, Hdg, Fe_di).
    void nameRest() {
        while (i_ < s_.size() &&
               (std::islower(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
            ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Whether a parenthesised group names no element: "(aq)", "(s)", "(3)", "(+2)".
bool holdsNoElement(std::string_view group) {
    // Without a capital or '[', a group names no element and is a label.
    for (const char c : group)
        if (std::isupper(static_cast<unsigned char>(c)) || c == '[')
            return false;
    return true;
}

// The formula without its parenthesised groups that name no element, or none when the
// parentheses do not pair up.
std::optional<std::string> withoutLabels(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '(') {
            out += s[i++];
            continue;
        }
        int depth = 0;
        std::size_t j = i;
        for (; j < s.size(); ++j) {
            if (s[j] == '(')
                ++depth;
            else if (s[j] == ')' && --depth == 0)
                break;
        }
        // An unclosed '(' makes the formula unreadable.
        if (j == s.size())
            return std::nullopt;
        const std::string_view group = s.substr(i + 1, j - i - 1);
        // A label is dropped with the digits and points after it, so "CaCO3(aq)" becomes "CaCO3".
        // A group with an element keeps only its '(' here and its inside is copied a character at
        // a time, so a label nested in it is still found.
        if (holdsNoElement(group)) {
            i = j + 1;
            while (i < s.size() && isDigitOrPoint(s[i]))
                ++i;
        } else {
            out += '(';
            i = i + 1;
        }
    }
    return out;
}

} // namespace

std::optional<std::map<std::string, double>> formulaAtoms(std::string_view formula) {
    while (!formula.empty() && std::isspace(static_cast<unsigned char>(formula.front())))
        formula.remove_prefix(1);
    while (!formula.empty() && std::isspace(static_cast<unsigned char>(formula.back())))
        formula.remove_suffix(1);
    // The electron is the one species named without a capital; it counts as e 1.
    if (formula == "e-" || formula == "e")
        return std::map<std::string, double>{{"e", 1.0}};
    const auto cleaned = withoutLabels(formula);
    if (!cleaned)
        return std::nullopt;
    std::string_view s = *cleaned;
    // The charge: from the first sign outside brackets ("[N-3]H3+") on, signs, digits and a
    // point only.
    std::size_t sign = 0;
    // The charge begins at the first '+' or '-' outside brackets: "[N-3]H3+" keeps its "-3" and
    // loses the "+", "SO4-2" becomes "SO4"; anything but signs, digits and points after it fails.
    for (; sign < s.size() && s[sign] != '+' && s[sign] != '-'; ++sign)
        if (s[sign] == '[') {
            sign = s.find(']', sign);
            if (sign == std::string_view::npos)
                return std::nullopt;
        }
    if (sign == s.size())
        sign = std::string_view::npos;
    if (sign != std::string_view::npos) {
        for (const char c : s.substr(sign))
            if (c != '+' && c != '-' && !isDigitOrPoint(c))
                return std::nullopt;
        s = s.substr(0, sign);
    }
    std::map<std::string, double> atoms;
    std::size_t partStart = 0;
    bool first = true;
    // Parts split at ':' add into one map: "CaSO4:2H2O" gives Ca 1, S 1, O 6, H 4, the 2
    // multiplying the second part. Only parts after the first may start with a coefficient.
    for (;;) {
        const std::size_t colon = s.find(':', partStart);
        const std::string_view part =
            s.substr(partStart,
                     colon == std::string_view::npos ? std::string_view::npos : colon - partStart);
        FormulaReader reader(part);
        double factor = 1.0;
        if (!first) {
            const auto n = leadingCoefficient(part, reader.position());
            if (!n)
                return std::nullopt;
            factor = *n;
        }
        // A part that is empty, or nothing but a coefficient, fails the whole formula.
        if (reader.position() == part.size() || !reader.sequence(atoms, factor, false))
            return std::nullopt;
        first = false;
        if (colon == std::string_view::npos)
            break;
        partStart = colon + 1;
    }
    // A formula naming no element is refused.
    if (atoms.empty())
        return std::nullopt;
    return atoms;
}

std::optional<double> atomsOf(std::string_view formula, std::string_view element) {
    const auto atoms = formulaAtoms(formula);
    if (!atoms)
        return std::nullopt;
    const auto it = atoms->find(std::string(element));
    // An element absent from a readable formula counts 0; none only when the formula cannot be
    // read.
    return it == atoms->end() ? 0.0 : it->second;
}

} // namespace phpegen
