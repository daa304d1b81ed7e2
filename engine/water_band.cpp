/*
 * Computes water's two stability lines on a pe-pH diagram, pe = a - pH for O2(g) and for H2(g),
 * from a PHREEQC database at the temperature of a template's last SOLUTION block. Rewriter turns
 * each aqueous species into a linear expression in log a(H+) and log a(e-) by recursing through
 * SOLUTION_SPECIES reactions. gasLine sums those expressions over a gas phase's reaction and
 * solves for the intercept, and waterLines does this for both gases. templateTemperature reads
 * temp from the template's head, and runBand chains template, database, temperature range and
 * lines, stopping at the first failure with a Problem kind and a sentence for the user.
 */
#include "water_band.h"

#include "number_text.h"
#include "phreeqc_input.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace phpegen {

namespace {

// Passed to temperatureRefusal as the what that begins its sentence, naming where the rejected
// temperature came from.
const char* const kTemplateTemperature = "The temperature of the template's SOLUTION block (temp)";

// log a of a species as constant + h log a(H+) + e log a(e-), water's activity being 1.
struct Linear {
    // H+ itself is {0, 1, 0}, e- is {0, 0, 1} and H2O is all zero.
    double constant = 0.0;
    double h = 0.0;
    double e = 0.0;

    // Adds factor times another expression, as when a term c X of a reaction enters the sum with
    // factor c or -c.
    void add(const Linear& other, double factor) {
        constant += factor * other.constant;
        h += factor * other.h;
        e += factor * other.e;
    }
};

// Holds the database and temperature for a chain of species() calls and keeps the message of the
// latest failure, which callers read only after a nullopt.
class Rewriter {
  public:
    Rewriter(const ThermoDatabase& db, double celsius) : db_(db), celsius_(celsius) {}

    // Resolves H+, e- and H2O directly; any other species is solved from its own reaction, with
    // every other term resolved recursively. depth counts nested lookups, and past 8 levels the
    // lookup gives up, which also ends cycles between species. Example: for H2O = OH- + H+ with
    // log K -14, out starts at {-14, 0, 0}, H+ on the right adds -1 times {0, 1, 0}, H2O adds
    // nothing, so log a(OH-) = -14 - log a(H+).
    std::optional<Linear> species(const std::string& name, int depth = 0) {
        if (name == "H+")
            return Linear{0.0, 1.0, 0.0};
        if (name == "e-")
            return Linear{0.0, 0.0, 1.0};
        if (name == "H2O")
            return Linear{};
        const AqueousSpecies* s = db_.aqueous(name);
        if (!s) {
            error_ = "it has no species " + name + " in SOLUTION_SPECIES";
            return std::nullopt;
        }
        if (s->addsLogK) {
            error_ = "the log K of species " + name + " (line " + std::to_string(s->line) +
                     ") adds named expressions, which are not read here";
            return std::nullopt;
        }
        // Its reaction: sum(right) - sum(left) of c log a = log K, the species first on the right.
        const double own = s->reaction.right.front().coefficient;
        // A zero coefficient would divide by zero below, and a species on both sides of its own
        // reaction cannot be solved this way.
        bool rewritable = own != 0.0 && depth < 8;
        for (const ReactionTerm& t : s->reaction.left)
            rewritable = rewritable && t.species != name;
        if (!rewritable) {
            error_ = "the reaction of species " + name + " (line " + std::to_string(s->line) +
                     ") cannot be written with H+, e- and H2O";
            return std::nullopt;
        }
        // log K starts the sum; the other right-side terms enter with their sign flipped and
        // left-side terms with their own sign, so out is own times log a of the species.
        Linear out{s->logK.at(celsius_), 0.0, 0.0};
        for (std::size_t i = 1; i < s->reaction.right.size(); ++i) {
            const auto other = species(s->reaction.right[i].species, depth + 1);
            if (!other)
                return std::nullopt;
            out.add(*other, -s->reaction.right[i].coefficient);
        }
        for (const ReactionTerm& t : s->reaction.left) {
            const auto other = species(t.species, depth + 1);
            if (!other)
                return std::nullopt;
            out.add(*other, t.coefficient);
        }
        return Linear{out.constant / own, out.h / own, out.e / own};
    }

    const std::string& error() const { return error_; }

  private:
    const ThermoDatabase& db_;
    double celsius_;
    std::string error_;
};

// The intercept a of the gas's line pe = a - pH at 1 atm.
std::optional<double> gasLine(const ThermoDatabase& db, const char* phaseName, double celsius,
                              std::string& error) {
    const Phase* phase = db.phase(phaseName);
    const std::string where = "The PHREEQC database \"" + db.source() + "\"";
    if (!phase) {
        error = where + " has no phase " + phaseName +
                " in PHASES, which water's stability lines are computed from. Choose a database "
                "with the gases O2(g) and H2(g).";
        return std::nullopt;
    }
    if (phase->addsLogK) {
        error = where + ": the log K of phase " + phase->name + " (line " +
                std::to_string(phase->line) + ") adds named expressions, which are not read here.";
        return std::nullopt;
    }
    Rewriter rewriter(db, celsius);
    // sum(right) - sum(left) of c log a = log K, the gas first on the left with log P = 0.
    Linear sum;
    for (const ReactionTerm& t : phase->reaction.right) {
        const auto term = rewriter.species(t.species);
        if (!term) {
            error = where + ": " + rewriter.error() + ", which phase " + phase->name +
                    " needs for water's stability line.";
            return std::nullopt;
        }
        sum.add(*term, t.coefficient);
    }
    // Starts at 1 to skip the gas itself.
    for (std::size_t i = 1; i < phase->reaction.left.size(); ++i) {
        const auto term = rewriter.species(phase->reaction.left[i].species);
        if (!term) {
            error = where + ": " + rewriter.error() + ", which phase " + phase->name +
                    " needs for water's stability line.";
            return std::nullopt;
        }
        sum.add(*term, -phase->reaction.left[i].coefficient);
    }
    // constant - h pH - e pe = log K(gas)  =>  pe = (constant - log K) / e - (h / e) pH.
    const double logK = phase->logK.at(celsius);
    // Only equal H+ and e- coefficients give a slope of -1, and a zero e- coefficient gives no pe
    // at all. Example: terms summing to {-86, -4, -4} with a log K of -3 give a = (-86 + 3) / -4 =
    // 20.75.
    if (sum.e == 0.0 || std::fabs(sum.h / sum.e - 1.0) > 1e-9) {
        error = where + ": the reaction of phase " + phase->name + " (line " +
                std::to_string(phase->line) +
                ") does not give a line pe = a - pH, as water's stability lines are.";
        return std::nullopt;
    }
    const double a = (sum.constant - logK) / sum.e;
    if (!std::isfinite(a)) {
        error = where + ": the log K of phase " + phase->name + " at " + plainNumber(celsius) +
                " \u00B0C is not a number.";
        return std::nullopt;
    }
    return a;
}

// Reads one whole word as a finite number. The leading '+' is dropped because from_chars does not
// take it; trailing characters such as "25C", inf and nan give none.
std::optional<double> numberWord(std::string_view w) {
    if (!w.empty() && w.front() == '+')
        w.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace

// Stops at the first gas that fails, leaving its message in result.error. The O2(g) intercept must
// lie strictly above the H2(g) intercept.
WaterLinesResult waterLines(const ThermoDatabase& database, double celsius) {
    WaterLinesResult result;
    WaterLines lines;
    lines.celsius = celsius;
    const auto oxygen = gasLine(database, "O2(g)", celsius, result.error);
    if (!oxygen)
        return result;
    const auto hydrogen = gasLine(database, "H2(g)", celsius, result.error);
    if (!hydrogen)
        return result;
    if (!(*oxygen > *hydrogen)) {
        result.error = "The PHREEQC database \"" + database.source() +
                       "\" puts water's O2(g) line below its H2(g) line at " +
                       plainNumber(celsius) + " \u00B0C; its gas reactions are wrong.";
        return result;
    }
    lines.oxygen = *oxygen;
    lines.hydrogen = *hydrogen;
    result.lines = lines;
    return result;
}

// Rejoins records 1 through last into text so that logicalLines applies PHREEQC's line rules, then
// walks the keyword blocks. When the SELECTED_OUTPUT marker is below 2, every record is read.
TemplateTemperature templateTemperature(const TemplateTable& table, int recordCount) {
    // The grid's solutions are made from the head's last SOLUTION block: a SOLUTION of the tail
    // (after the last SELECTED_OUTPUT line) is computed once with its own temperature.
    HeadEnd headEnd = 0;
    const TemplateMarkers markers = scanMarkers(table, recordCount, headEnd);
    const int last = markers.selectedOutputLine >= 2 ? markers.selectedOutputLine - 1 : recordCount;
    std::string text;
    for (int p = 1; p <= last; ++p) {
        text += table[p];
        text += '\n';
    }
    TemplateTemperature found;
    bool inSolution = false;
    for (const LogicalLine& logical : logicalLines(text)) {
        const auto w = words(logical.text);
        // Any keyword ends the current block. Only "solution" in any letter case opens a new one,
        // and each new SOLUTION discards what an earlier one found.
        if (isPhreeqcKeyword(w[0])) {
            inSolution = lowerCase(w[0]) == "solution";
            if (inSolution)
                found = TemplateTemperature{}; // the last SOLUTION block decides
            continue;
        }
        if (!inSolution)
            continue;
        const int option =
            matchOption(w[0], {"temp", "temperature", "dens", "density", "units", "redox", "ph",
                               "pe", "unit", "isotope", "water", "press", "pressure", "potential"});
        // Only indices 0 and 1, temp and temperature, are taken; every other option of the block
        // is passed over.
        if (option != 0 && option != 1)
            continue;
        const auto value = w.size() > 1 ? numberWord(w[1]) : std::nullopt;
        // A missing or non-numeric value, or one at or below -273.15 °C, records an error. A later
        // valid temp line in the same block clears that error, so the last line decides.
        if (!value || *value <= -kZeroCelsius) {
            found.error =
                "The template's SOLUTION block gives its temperature as \"" + logical.text +
                "\" (line " + std::to_string(logical.line) +
                "), which is no temperature in \u00B0C. Write it as, for example, temp 25.";
        } else {
            found.celsius = *value;
            found.given = true;
            found.error.clear();
        }
    }
    return found;
}

// Checks run in a fixed order, and the first failure sets problem and error: the template's
// temperature, a named database, a readable database, the database's temperature range, then the
// lines. Fixed returns an empty RunBand without reading anything.
RunBand runBand(BandChoice choice, const TemplateTable& table, int recordCount,
                const std::string& databasePath) {
    RunBand out;
    if (choice == BandChoice::Fixed)
        return out;
    const TemplateTemperature t = templateTemperature(table, recordCount);
    if (!t.error.empty()) {
        out.problem = RunBand::Problem::Template;
        out.error = t.error;
        return out;
    }
    if (databasePath.empty()) {
        out.problem = RunBand::Problem::NoDatabase;
        out.error = "The band of water's stability lines is computed from a PHREEQC database, "
                    "and none was named. Name the database the run's PHREEQC will use.";
        return out;
    }
    DatabaseRead read = readThermoDatabase(databasePath);
    if (!read.database) {
        out.problem = RunBand::Problem::Database;
        out.error = read.error + " Name a readable PHREEQC database for the band of water's "
                                 "stability lines.";
        return out;
    }
    if (std::string refusal = temperatureRefusal(*read.database, t.celsius, kTemplateTemperature);
        !refusal.empty()) {
        out.problem = RunBand::Problem::Temperature;
        out.error = std::move(refusal);
        return out;
    }
    const WaterLinesResult lines = waterLines(*read.database, t.celsius);
    if (!lines.lines) {
        out.problem = RunBand::Problem::Lines;
        out.error = lines.error;
        return out;
    }
    out.lines = lines.lines;
    out.band = lines.lines->band();
    return out;
}

namespace {

// Reads a template file for its temperature; false with the error, naming it, when it cannot be.
bool readForTemperature(const std::string& templatePath, TemplateTable& table, int& recordCount,
                        std::string& error) {
    // A directory or a missing path becomes CannotOpen here instead of being handed to
    // readTemplate.
    std::error_code ec;
    const ReadResult read = std::filesystem::is_regular_file(templatePath, ec)
                                ? readTemplate(templatePath, table)
                                : ReadResult{ReadStatus::CannotOpen, 0, "not a regular file"};
    if (read.status == ReadStatus::Ok) {
        recordCount = read.recordCount;
        return true;
    }
    error = "Cannot read the template file \"" + templatePath + "\" for its temperature" +
            (read.reason.empty() ? "" : ": " + read.reason) +
            ". Choose an existing, readable PHREEQC input file.";
    return false;
}

} // namespace

// A file that cannot be read reports its message in the same error field that a bad temp line
// sets.
TemplateTemperature templateTemperature(const std::string& templatePath) {
    TemplateTable table;
    int recordCount = 0;
    TemplateTemperature out;
    if (!readForTemperature(templatePath, table, recordCount, out.error))
        return out;
    return templateTemperature(table, recordCount);
}

// Returns empty whenever the template's temperature or the database cannot be read, so a non-empty
// result only reports a temperature outside the database's range.
std::string templateTemperatureRefusal(const std::string& templatePath,
                                       const std::string& databasePath) {
    const TemplateTemperature t = templateTemperature(templatePath);
    if (!t.error.empty() || databasePath.empty())
        return {};
    const DatabaseRead read = readThermoDatabase(databasePath);
    if (!read.database)
        return {};
    return temperatureRefusal(*read.database, t.celsius, kTemplateTemperature);
}

// Works like the table form, but an unreadable template is a Template problem; Fixed returns
// before the file is touched.
RunBand runBand(BandChoice choice, const std::string& templatePath,
                const std::string& databasePath) {
    if (choice == BandChoice::Fixed)
        return RunBand{};
    TemplateTable table;
    int recordCount = 0;
    RunBand out;
    if (!readForTemperature(templatePath, table, recordCount, out.error)) {
        out.problem = RunBand::Problem::Template;
        return out;
    }
    return runBand(choice, table, recordCount, databasePath);
}

} // namespace phpegen
