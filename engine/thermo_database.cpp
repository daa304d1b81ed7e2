#include "thermo_database.h"

#include "file_open.h"
#include "phreeqc_input.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace phpegen {

bool LogK::hasAnalytic() const {
    for (const double a : analytic)
        if (a != 0.0)
            return true;
    return false;
}

double LogK::at(double celsius) const {
    const double t = celsius + kZeroCelsius;
    if (hasAnalytic()) {
        const auto& a = analytic;
        return a[0] + a[1] * t + a[2] / t + a[3] * std::log10(t) + a[4] / (t * t) + a[5] * t * t;
    }
    return logK25 -
           deltaH * (kReferenceKelvin - t) / (std::log(10.0) * kGasConstant * t * kReferenceKelvin);
}

namespace {

std::optional<double> number(std::string_view word) {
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
    if (i == b)
        return 1.0;
    return number(s.substr(b, i - b));
}

std::optional<Reaction> parseReaction(std::string_view line) {
    std::string spaced;
    for (const char c : line) {
        if (c == '=')
            spaced += " = ";
        else
            spaced += c;
    }
    Reaction reaction;
    bool right = false;
    double sign = 1.0;
    double coefficient = 1.0;
    bool haveCoefficient = false;
    for (const std::string_view w : words(spaced)) {
        if (w == "=") {
            if (right || haveCoefficient)
                return std::nullopt;
            right = true;
            sign = 1.0;
            continue;
        }
        if (w == "+" || w == "-") {
            if (haveCoefficient)
                return std::nullopt;
            sign = w == "+" ? 1.0 : -1.0;
            continue;
        }
        if (const auto n = number(w)) {
            if (haveCoefficient)
                return std::nullopt;
            coefficient = *n;
            haveCoefficient = true;
            continue;
        }
        std::size_t i = 0;
        const auto glued = leadingCoefficient(w, i); // "2H2O"
        if (!glued || i == w.size())
            return std::nullopt;
        const double c = sign * coefficient * *glued;
        (right ? reaction.right : reaction.left).push_back({c, std::string(w.substr(i))});
        sign = 1.0;
        coefficient = 1.0;
        haveCoefficient = false;
    }
    if (!right || haveCoefficient || reaction.left.empty() || reaction.right.empty())
        return std::nullopt;
    return reaction;
}

// delta_h's value in kJ/mol, with its unit as PHREEQC reads it: kJ when none is given; a unit
// not beginning with k is a thousandth, one with a c is in calories.
std::optional<double> deltaHValue(std::string_view rest) {
    std::string text(rest);
    for (char& c : text)
        if (c == '=')
            c = ' ';
    const auto w = words(text);
    if (w.empty())
        return std::nullopt;
    auto v = number(w[0]);
    if (!v)
        return std::nullopt;
    if (w.size() > 1 && std::isalpha(static_cast<unsigned char>(w[1][0]))) {
        const std::string unit = lowerCase(w[1]);
        if (unit[0] != 'k')
            *v /= 1000.0;
        if (unit.find('c') != std::string::npos)
            *v *= 4.184;
    }
    return v;
}

// Up to six numbers; the ones not given are 0, and reading stops at the first word that is none.
std::optional<std::array<double, 6>> analyticValues(std::string_view rest) {
    std::array<double, 6> a{};
    std::size_t n = 0;
    for (const std::string_view w : words(rest)) {
        const auto v = number(w);
        if (!v || n == a.size())
            break;
        a[n++] = *v;
    }
    if (n == 0)
        return std::nullopt;
    return a;
}

enum class Block { Other, Species, Phases };

// The options both blocks share, as PHREEQC lists them for each (the order decides what an
// abbreviation names).
enum class Option { LogK, DeltaH, Analytic, AddLogK, Other, None };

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
    switch (option) {
    case Option::LogK: {
        const auto w = words(rest);
        const auto v = w.empty() ? std::nullopt : number(w[0]);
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
    std::map<std::string, std::size_t> speciesIndex;
    std::map<std::string, std::size_t> phaseIndex; // by lower-case name
    Block block = Block::Other;
    AqueousSpecies* currentSpecies = nullptr;
    Phase* currentPhase = nullptr;
    bool awaitingReaction = false; // a phase's name was read, its reaction comes next
    auto problem = [&](int line, const std::string& what) {
        db.problems_.push_back("line " + std::to_string(line) + ": " + what);
    };

    for (const LogicalLine& logical : logicalLines(text)) {
        const std::string_view line = logical.text;
        const auto w = words(line);
        if (isPhreeqcKeyword(w[0])) {
            const std::string key = lowerCase(w[0]);
            block = key == "solution_species" ? Block::Species
                    : key == "phases"         ? Block::Phases
                                              : Block::Other;
            currentSpecies = nullptr;
            currentPhase = nullptr;
            awaitingReaction = false;
            continue;
        }
        const std::string_view rest =
            line.substr(static_cast<std::size_t>(w[0].data() + w[0].size() - line.data()));
        if (block == Block::Species) {
            const Option option = speciesOption(w[0]);
            if (option != Option::None) {
                if (!currentSpecies) {
                    if (option != Option::Other)
                        problem(logical.line, "an option before any reaction: " + logical.text);
                    continue;
                }
                if (!applyOption(option, rest, currentSpecies->logK, currentSpecies->addsLogK))
                    problem(logical.line, "a value that is no number: " + logical.text);
                continue;
            }
            const auto reaction = parseReaction(line);
            if (!reaction) {
                problem(logical.line, "not a reaction: " + logical.text);
                currentSpecies = nullptr;
                continue;
            }
            AqueousSpecies s;
            s.name = reaction->right.front().species;
            s.reaction = *reaction;
            s.line = logical.line;
            const auto [it, added] = speciesIndex.try_emplace(s.name, db.species_.size());
            if (added)
                db.species_.push_back(std::move(s));
            else
                db.species_[it->second] = std::move(s);
            currentSpecies = &db.species_[it->second];
        } else if (block == Block::Phases) {
            const Option option = phaseOption(w[0]);
            if (option != Option::None && !awaitingReaction) {
                if (!currentPhase) {
                    if (option != Option::Other)
                        problem(logical.line, "an option before any phase: " + logical.text);
                    continue;
                }
                if (!applyOption(option, rest, currentPhase->logK, currentPhase->addsLogK))
                    problem(logical.line, "a value that is no number: " + logical.text);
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
            awaitingReaction = false;
            const auto reaction = parseReaction(line);
            if (!reaction) {
                problem(logical.line,
                        "not the reaction of phase " + currentPhase->name + ": " + logical.text);
                continue;
            }
            currentPhase->reaction = *reaction;
            currentPhase->formula = reaction->left.front().species;
        }
    }
    // A phase whose reaction never came is no phase.
    std::vector<Phase> phases;
    for (Phase& p : db.phases_) {
        if (p.formula.empty())
            problem(p.line, "phase " + p.name + " has no reaction");
        else
            phases.push_back(std::move(p));
    }
    db.phases_ = std::move(phases);
    return db;
}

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
        std::error_code ec(errno, std::generic_category());
        read.error = "Cannot read the PHREEQC database \"" + path + "\": " + ec.message() + ".";
        return read;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        read.error = "Cannot read the PHREEQC database \"" + path + "\".";
        return read;
    }
    ThermoDatabase db = ThermoDatabase::parse(bytes.str(), path);
    if (db.species().empty() && db.phases().empty()) {
        read.error = "The file \"" + path +
                     "\" is no PHREEQC database: it has no SOLUTION_SPECIES and no PHASES block.";
        return read;
    }
    read.database = std::move(db);
    return read;
}

namespace {

class FormulaReader {
  public:
    explicit FormulaReader(std::string_view s) : s_(s) {}

    // Elements and groups up to the end or the closing parenthesis; false on anything else.
    bool sequence(std::map<std::string, double>& out, double factor, bool inGroup) {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ')') {
                return inGroup;
            }
            if (std::isupper(static_cast<unsigned char>(c))) {
                const std::size_t b = i_++;
                while (i_ < s_.size() && std::islower(static_cast<unsigned char>(s_[i_])))
                    ++i_;
                const std::string element(s_.substr(b, i_ - b));
                const auto n = leadingCoefficient(s_, i_);
                if (!n)
                    return false;
                out[element] += factor * *n;
            } else if (c == '[') {
                const std::size_t close = s_.find(']', i_);
                if (close == std::string_view::npos || close == i_ + 1)
                    return false;
                const std::string element(s_.substr(i_, close + 1 - i_));
                i_ = close + 1;
                const auto n = leadingCoefficient(s_, i_);
                if (!n)
                    return false;
                out[element] += factor * *n;
            } else if (c == '(') {
                ++i_;
                std::map<std::string, double> inner;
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
        return !inGroup;
    }

    std::size_t& position() { return i_; }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// Whether a parenthesised group names no element: "(aq)", "(s)", "(3)", "(+2)".
bool holdsNoElement(std::string_view group) {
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
        if (j == s.size())
            return std::nullopt;
        const std::string_view group = s.substr(i + 1, j - i - 1);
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
    if (formula == "e-" || formula == "e")
        return std::map<std::string, double>{{"e", 1.0}};
    const auto cleaned = withoutLabels(formula);
    if (!cleaned)
        return std::nullopt;
    std::string_view s = *cleaned;
    // The charge: from the first sign on, signs, digits and a point only.
    const std::size_t sign = s.find_first_of("+-");
    if (sign != std::string_view::npos) {
        for (const char c : s.substr(sign))
            if (c != '+' && c != '-' && !isDigitOrPoint(c))
                return std::nullopt;
        s = s.substr(0, sign);
    }
    std::map<std::string, double> atoms;
    std::size_t partStart = 0;
    bool first = true;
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
        if (reader.position() == part.size() || !reader.sequence(atoms, factor, false))
            return std::nullopt;
        first = false;
        if (colon == std::string_view::npos)
            break;
        partStart = colon + 1;
    }
    if (atoms.empty())
        return std::nullopt;
    return atoms;
}

std::optional<double> atomsOf(std::string_view formula, std::string_view element) {
    const auto atoms = formulaAtoms(formula);
    if (!atoms)
        return std::nullopt;
    const auto it = atoms->find(std::string(element));
    return it == atoms->end() ? 0.0 : it->second;
}

} // namespace phpegen
