// A PHREEQC database, the parts a pe-pH diagram needs: the reactions of SOLUTION_SPECIES and
// PHASES with their log K and its change with temperature, and the atoms in a formula.
//
// Read as PHREEQC reads it: keywords and options in any letter case, options abbreviated ("-a"
// for -analytical_expression), '#' comments, ';' between logical lines, '\' continuing a line.
// Blocks other than SOLUTION_SPECIES and PHASES are passed over; a later definition of a species
// or phase replaces an earlier one, as in PHREEQC.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phpegen {

// PHREEQC's gas constant, kJ/(mol K), and the kelvin of 0 °C and of the reference 25 °C.
inline constexpr double kGasConstant = 0.0083147;
inline constexpr double kZeroCelsius = 273.15;
inline constexpr double kReferenceKelvin = 298.15;

// A reaction's log K as a function of temperature, as PHREEQC computes it: when any coefficient
// of the analytical expression is not zero, log K = A1 + A2 T + A3 / T + A4 log10(T) + A5 / T^2 +
// A6 T^2 (T in kelvin) and log_k and delta_h are not used; otherwise van 't Hoff from log_k at
// 25 °C with delta_h: log K = log_k - delta_h (298.15 - T) / (ln(10) R T 298.15).
struct LogK {
    double logK25 = 0.0; // log_k
    double deltaH = 0.0; // kJ/mol; delta_h given in kcal, cal or J is converted
    std::array<double, 6> analytic{};

    bool hasAnalytic() const;
    double at(double celsius) const;
};

struct ReactionTerm {
    double coefficient = 1.0;
    std::string species; // as written: "H+", "CO3-2", "e-", "CaSO4:2H2O"
};

// left = right, each side as written.
struct Reaction {
    std::vector<ReactionTerm> left;
    std::vector<ReactionTerm> right;
};

// A phase of the PHASES block. Its formula is the first species on the left of its reaction
// ("Fe2O3" for Hematite, "CaSO4:2H2O" for Gypsum, "O2" for O2(g)).
struct Phase {
    std::string name; // as the database spells it
    std::string formula;
    Reaction reaction;
    LogK logK;
    bool addsLogK = false; // -add_logk or -add_constant: its log K takes terms this reader leaves
    int line = 0;          // where its name stands in the database
};

// A species of SOLUTION_SPECIES: the first species on the right of its reaction.
struct AqueousSpecies {
    std::string name;
    Reaction reaction;
    LogK logK;
    bool addsLogK = false;
    int line = 0;
};

class ThermoDatabase {
  public:
    // Reads the text; source names it in messages. Never fails: what it cannot read as a reaction
    // it leaves out, and problems() says which lines those were.
    static ThermoDatabase parse(std::string_view text, std::string source = "the database");

    const std::string& source() const { return source_; }
    const std::vector<Phase>& phases() const { return phases_; }
    const std::vector<AqueousSpecies>& species() const { return species_; }
    // A phase by name in any letter case, as PHREEQC names phases; null when there is none.
    const Phase* phase(std::string_view name) const;
    // A species by its exact name (species names tell elements apart by case); null when none.
    const AqueousSpecies* aqueous(std::string_view name) const;
    // "line 12: ..." for each line of a SOLUTION_SPECIES or PHASES block that was not understood.
    const std::vector<std::string>& problems() const { return problems_; }
    // "line 12 ("-log_k abc")" for each option whose value PHREEQC cannot read as a number (as C's
    // sscanf reads one, so "-2,8983" is -2 and "abc" none): PHREEQC stops at such a database.
    const std::vector<std::string>& errors() const { return errors_; }
    // The first and the last temperature (°C) of LLNL_AQUEOUS_MODEL_PARAMETERS' -temperatures:
    // PHREEQC stops a calculation at a temperature outside them. None where the database has none.
    std::optional<std::array<double, 2>> temperatureRange() const;

  private:
    std::string source_;
    std::vector<Phase> phases_;
    std::vector<AqueousSpecies> species_;
    std::vector<std::string> problems_;
    std::vector<std::string> errors_;
    std::vector<double> llnlTemperatures_;
};

struct DatabaseRead {
    std::optional<ThermoDatabase> database;
    std::string error; // when there is none: the file, and what the system said
};

// Where PHREEQC stops a calculation at this temperature with this database (outside its
// temperatureRange()): the sentence that says so, beginning with what (the field that gives the
// temperature) and naming the database and its range; empty where PHREEQC computes.
std::string temperatureRefusal(const ThermoDatabase& database, double celsius,
                               const std::string& what);

// PHREEQC's fits of water's dielectric constant and density hold up to 350 °C; above it PHREEQC
// warns and takes them at 350 °C, while every log K expression is still evaluated at the
// temperature itself.
inline constexpr double kWaterFitMaxCelsius = 350.0;

// Reads a database file. An empty path, a missing file or one that cannot be read is an error
// naming the path; a file that is no PHREEQC database at all (neither SOLUTION_SPECIES nor PHASES)
// is one too, and so is a database PHREEQC stops at (errors()), naming the line.
DatabaseRead readThermoDatabase(const std::string& path);

// The atoms of each element in a formula or species name as PHREEQC writes them: elements are an
// upper-case letter and the lower-case letters after it (Fe, Mn, and Hdg of a redox-uncoupled
// gas), or a name in brackets ([13C]); a number after an element or a parenthesised group
// multiplies it; ':' starts a hydrate part whose leading number multiplies that part
// (CaSO4:2H2O); the charge (+, -2, +3, -0.01) from the first '+' or '-' is no atom. Parentheses
// holding no element, as "(aq)", "(s)", "(g)" or a valence "(3)", are passed over. "e-" is the
// electron, element "e". None for a text that is no formula (unbalanced parentheses, a stray
// character, no element).
std::optional<std::map<std::string, double>> formulaAtoms(std::string_view formula);

// The atoms of one element in a formula: 0 when the formula has none, and none when the formula
// cannot be read.
std::optional<double> atomsOf(std::string_view formula, std::string_view element);

} // namespace phpegen
