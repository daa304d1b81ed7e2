// Water's stability lines on the pe-pH plane at a temperature, from a PHREEQC database, and the
// band of a run: the fixed band or the band between water's lines at the template's temperature.
#pragma once

#include "grid.h"
#include "template_table.h"
#include "thermo_database.h"

#include <optional>
#include <string>

namespace phpegen {

// Water's two stability lines with 1 atm of the gas, each pe = intercept - pH:
//   oxygen:   O2(g) + 4 H+ + 4 e- = 2 H2O, above it water gives off oxygen;
//   hydrogen: 2 H+ + 2 e- = H2(g), below it water gives off hydrogen.
// With phreeqc.dat at 25 °C: pe = 20.79 - pH and pe = -0.03 - pH.
struct WaterLines {
    double celsius = 25.0;
    double oxygen = 0.0;   // pe = oxygen - pH
    double hydrogen = 0.0; // pe = hydrogen - pH
    // The band between them: slope -1, upper oxygen, lower hydrogen.
    Band band() const { return Band{-1.0, oxygen, hydrogen}; }
};

struct WaterLinesResult {
    std::optional<WaterLines> lines;
    std::string error; // when there are none: what the database lacks, naming it
};

// The lines from the phases O2(g) and H2(g) of the database's PHASES block and the aqueous species
// their reactions name, each rewritten through its SOLUTION_SPECIES reaction until only H+, e-
// and H2O are left (water's activity 1, the gas at 1 atm), with every log K at the temperature as
// PHREEQC computes it (LogK::at). An error names the phase or species that is missing, whose
// reaction cannot be rewritten so, or whose line is not of slope -1.
WaterLinesResult waterLines(const ThermoDatabase& database, double celsius);

// The temperature of the template's SOLUTION block that the grid's solutions are made from (the
// last one of the head, before the last SELECTED_OUTPUT line; a SOLUTION of the tail does not
// count): its temp (or -temperature, -t) option. 25 °C when it has none.
struct TemplateTemperature {
    double celsius = 25.0;
    bool given = false; // false: no temp line, 25 °C
    std::string error;  // a temp that is no number, or one at or below absolute zero
};
TemplateTemperature templateTemperature(const TemplateTable& table, int recordCount);
// The same for a template file, read here; a file that cannot be read gives an error naming it.
TemplateTemperature templateTemperature(const std::string& templatePath);

// Where PHREEQC stops with the database at databasePath at the template's temperature
// (temperatureRefusal): the sentence that says so; empty where it computes, and where the
// template or the database cannot be read (their own checks tell that).
std::string templateTemperatureRefusal(const std::string& templatePath,
                                       const std::string& databasePath);

enum class BandChoice { Fixed, Water };

struct RunBand {
    enum class Problem { None, NoDatabase, Database, Template, Temperature, Lines };
    Band band{}; // the fixed band unless the water band was made
    Problem problem = Problem::None;
    std::string error;               // a whole sentence naming what to change
    std::optional<WaterLines> lines; // the water band's lines
    bool ok() const { return problem == Problem::None; }
};

// The band of a run. Fixed: the fixed band, nothing read. Water: water's lines at the template's
// temperature from the database at databasePath; an empty databasePath is NoDatabase, a database
// that cannot be read is Database, a bad temp in the template is Template, a temp at which PHREEQC
// stops with this database (temperatureRefusal) is Temperature, and a database without the
// reactions is Lines, each with its error.
RunBand runBand(BandChoice choice, const TemplateTable& table, int recordCount,
                const std::string& databasePath);

// The same for a template file, read here (for the preview before a run); a template that cannot
// be read is Template.
RunBand runBand(BandChoice choice, const std::string& templatePath,
                const std::string& databasePath);

} // namespace phpegen
